#include "thread_setting.h"

#include <algorithm>
#include <cstdlib>
#include <thread>

namespace thread_setting {

bool parseThreadCount(const char* text, int& threads) {
    if (!text || !*text) return false;
    long value = 0;
    for (const char* c = text; *c; ++c) {
        if (*c < '0' || *c > '9') return false;
        value = value * 10 + (*c - '0');
        if (value > 1000000) return false;
    }
    threads = static_cast<int>(value);
    return true;
}

int onlineProcessors() {
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : static_cast<int>(std::min<unsigned>(n, MaxThreads));
}

int defaultThreadCount(std::string* problem) {
    const char* setting = std::getenv("TARNWICK_THREADS");
    int threads = 0;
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
    return threads <= AllProcessors ? onlineProcessors() : std::min(threads, MaxThreads);
}

}  // namespace thread_setting
