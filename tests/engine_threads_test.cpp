// The threads of a threaded engine: started by its first threaded run, reused by every later run
// whatever way it ended, and joined when the engine goes.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <thread>

#include "files.h"
#include "lzss_encoder.h"
#include "observers.h"
#include "stream_helpers.h"

namespace {

int threadsOfThisProcess() { return static_cast<int>(entryNames("/proc/self/task").size()); }

TEST(EngineThreads, StartedOnceReusedAndJoined) {
    // A sanitizer may start a thread of its own with the first thread of the process; let it do so
    // before counting.
    std::thread([] {}).join();
    const int before = threadsOfThisProcess();
    ASSERT_GT(before, 0);
    const Bytes input = sampleText(3 * LzssEncoder::IoBufferSize);
    {
        auto engine = std::make_unique<LzssEncoder>(5);
        EXPECT_EQ(threadsOfThisProcess(), before) << "threads started before they were needed";
        encodeBytes(*engine, bytesOf("short inputs take the single-thread path"));
        EXPECT_EQ(threadsOfThisProcess(), before);

        const Bytes first = encodeBytes(*engine, input);
        EXPECT_EQ(threadsOfThisProcess(), before + 4) << "four workers beside the calling thread";

        // A cancelled run, a failed write and a read error, then a complete run again.
        RecordingObserver stop(2);
        Capture cancelled;
        EXPECT_EQ(engine->encode(streamOf(input), cancelled.stream(), &stop).status, StreamStatus::Cancelled);
        EXPECT_EQ(engine->encode(streamOf(input), std::fopen("/dev/full", "wb")).status,
                  StreamStatus::WriteFailed);
        Capture none;
        EXPECT_EQ(engine->encode(std::fopen("/tmp", "rb"), none.stream()).status, StreamStatus::ReadFailed);
        EXPECT_EQ(encodeBytes(*engine, input), first);
        EXPECT_EQ(threadsOfThisProcess(), before + 4) << "runs started threads of their own";
    }
    EXPECT_EQ(threadsOfThisProcess(), before) << "the engine left threads behind";
}

TEST(EngineThreads, OneThreadNeverStartsAny) {
    const int before = threadsOfThisProcess();
    auto engine = std::make_unique<LzssEncoder>(1);
    encodeBytes(*engine, sampleBinary(4 * LzssEncoder::IoBufferSize));
    EXPECT_EQ(threadsOfThisProcess(), before);
}

}  // namespace
