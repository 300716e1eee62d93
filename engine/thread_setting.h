// How many threads an engine uses: the counts users write (qovex -T, TARNWICK_THREADS) and the
// machine's processors; and how its workers stand beside the thread that calls it. The engine
// itself reads no environment; this file does it for it.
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

// How many nice levels an engine's worker threads stand below the thread that started them.
constexpr int WorkerNiceness = 10;

// Lowers the calling thread's priority by `steps` nice levels (to 19 at most), where each thread
// has a nice value of its own (Linux): where it then shares a processor with a thread of the
// process that it was not lowered below, that thread runs first (at 10 levels, some nine tenths
// of the time rather than half). Elsewhere, and where the platform refuses, nothing changes; the
// thread runs on either way.
void lowerThisThreadsPriority(int steps);

}  // namespace thread_setting

#endif
