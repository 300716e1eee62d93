/*
 * Settles how many threads run and lowers a worker's priority. A requested count passes through
 * resolveThreadCount(), which turns to the environment variable for DefaultThreads and to the
 * processor count for 0 or other negatives; both paths end between 1 and MaxThreads.
 */
#include "thread_setting.h"

#include <algorithm>
#include <cstdlib>
#include <thread>
#ifdef __linux__
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace thread_setting {

bool parseThreadCount(const char* text, int& threads) {
    if (!text || !*text) return false;
    long value = 0;
    for (const char* c = text; *c; ++c) {
        if (*c < '0' || *c > '9') return false;
        value = value * 10 + (*c - '0');
        // Checked after each digit, so the next multiplication starts from at most 1000000 and
        // cannot overflow a long, however many digits follow.
        if (value > 1000000) return false;
    }
    threads = static_cast<int>(value);
    return true;
}

int onlineProcessors() {
    unsigned n = std::thread::hardware_concurrency();
#ifdef __linux__
    // The processors this process may run on (taskset, cgroups' cpusets), where fewer.
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        const int count = CPU_COUNT(&allowed);
        // hardware_concurrency() may give 0 for unknown; the affinity count then stands in, and 1
        // if that fails too.
        if (count > 0 && (n == 0 || static_cast<unsigned>(count) < n)) n = static_cast<unsigned>(count);
    }
#endif
    return n == 0 ? 1 : static_cast<int>(std::min<unsigned>(n, MaxThreads));
}

int defaultThreadCount(std::string* problem) {
    const char* setting = std::getenv("TARNWICK_THREADS");
    int threads = 0;
    // A variable set to empty text lands here as well, since parseThreadCount() refuses it.
    if (setting && !parseThreadCount(setting, threads)) {
        if (problem)
            *problem = std::string("TARNWICK_THREADS=\"") + setting +
                       "\" is not a thread count (a whole number, 0 for all processors); using " +
                       std::to_string(onlineProcessors());
        return onlineProcessors();
    }
    if (!setting || threads == AllProcessors) return onlineProcessors();
    return std::min(threads, MaxThreads);
}

int resolveThreadCount(int threads) {
    if (threads == DefaultThreads) threads = defaultThreadCount();
    // A count from defaultThreadCount() is already in range and passes unchanged; 40 becomes 16,
    // and -5 the processor count.
    return threads <= AllProcessors ? onlineProcessors() : std::min(threads, MaxThreads);
}

void lowerThisThreadsPriority(int steps) {
#ifdef __linux__
    // (On Linux the "process" of PRIO_PROCESS is a thread: its id names this thread alone.)
    const id_t self = static_cast<id_t>(syscall(SYS_gettid));
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, self);  // (-1 is a nice value too)
    // Nice 15 with 10 steps gives 19, not 25.
    if (errno == 0 && steps > 0) setpriority(PRIO_PROCESS, self, std::min(nice + steps, 19));
#else
    (void)steps;
#endif
}

}  // namespace thread_setting
