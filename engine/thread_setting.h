// How many threads an engine uses: the counts users write (qovex -T, TARNWICK_THREADS) and the
// machine's processors. The engine itself reads no environment; this file does it for it.
#ifndef TARNWICK_THREAD_SETTING_H
#define TARNWICK_THREAD_SETTING_H

#include <string>

namespace thread_setting {

constexpr int MaxThreads = 16;       // the most threads one engine uses
constexpr int DefaultThreads = -1;   // TARNWICK_THREADS, else every online processor
constexpr int AllProcessors = 0;     // every online processor, at most MaxThreads

// Reads a thread count as users write it: a decimal number from 0 (AllProcessors) up, with
// nothing around it. Returns false, leaving `threads` alone, for anything else (also for
// numbers above a million).
bool parseThreadCount(const char* text, int& threads);

// The number of online processors that this process may run on, 1 to MaxThreads.
int onlineProcessors();

// The count that DefaultThreads stands for: TARNWICK_THREADS when it is set and valid
// (0 = all processors), otherwise the number of online processors; at most MaxThreads. When the
// variable is set but invalid, `problem` (if given) receives a one-line description of it and
// the processor count is used.
int defaultThreadCount(std::string* problem = nullptr);

// The count an engine asked for `threads` uses, 1 to MaxThreads: counts from 1 up clamped to
// MaxThreads, AllProcessors (or any count below 1 but DefaultThreads) the processors,
// DefaultThreads defaultThreadCount().
int resolveThreadCount(int threads);

}  // namespace thread_setting

#endif
