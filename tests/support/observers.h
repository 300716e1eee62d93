// A progress observer for tests and benchmarks: it records every call and stops the run on a
// chosen call.
#ifndef TARNWICK_TEST_OBSERVERS_H
#define TARNWICK_TEST_OBSERVERS_H

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "stream_result.h"

// Records every call (bytes read, bytes written) and stops the run on call number `stopAfter`
// (0: never), so that exactly `stopAfter` calls are made.
struct RecordingObserver final : ProgressObserver {
    explicit RecordingObserver(std::size_t stopAfter = 0) : stopAfter(stopAfter) {}
    bool progress(std::uint64_t bytesRead, std::uint64_t bytesWritten) override {
        calls.push_back({bytesRead, bytesWritten});
        return stopAfter == 0 || calls.size() < stopAfter;
    }
    std::size_t stopAfter;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> calls;
};

#endif
