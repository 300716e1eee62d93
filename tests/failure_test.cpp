// Failures of the encoder and the decoder are reported, never taken for success, and both streams
// are closed on every path.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "files.h"
#include "lzss_decoder.h"
#include "lzss_encoder.h"
#include "observers.h"
#include "stream_helpers.h"

namespace {

struct Streams {
    std::FILE* in;
    std::FILE* out;
    int inFd, outFd;
};

Streams open(std::FILE* in, std::FILE* out) {
    if (!in || !out) throw std::runtime_error("cannot open test streams");
    return {in, out, fileno(in), fileno(out)};
}

template <class Coder>
StreamResult run(Coder& coder, const Streams& s, ProgressObserver* observer = nullptr) {
    StreamResult r;
    if constexpr (std::is_same_v<Coder, LzssEncoder>)
        r = coder.encode(s.in, s.out, observer);
    else
        r = coder.decode(s.in, s.out, observer);
    EXPECT_TRUE(descriptorClosed(s.inFd)) << "input left open";
    EXPECT_TRUE(descriptorClosed(s.outFd)) << "output left open";
    return r;
}

TEST(Failures, ReadErrorIsReported) {
    // A directory opens for reading on Linux, but reading it fails with EISDIR.
    auto engine = std::make_unique<LzssEncoder>();
    auto decoder = std::make_unique<LzssDecoder>();
    StreamResult e = run(*engine, open(std::fopen("/tmp", "rb"), std::fopen("/dev/null", "wb")));
    EXPECT_EQ(e.status, StreamStatus::ReadFailed);
    EXPECT_EQ(e.systemError, EISDIR);
    StreamResult d = run(*decoder, open(std::fopen("/tmp", "rb"), std::fopen("/dev/null", "wb")));
    EXPECT_EQ(d.status, StreamStatus::ReadFailed);
    EXPECT_EQ(d.systemError, EISDIR);
}

TEST(Failures, FullDeviceIsAWriteError) {
    auto engine = std::make_unique<LzssEncoder>();
    auto decoder = std::make_unique<LzssDecoder>();
    for (std::size_t size : {1u, 100u, 1000000u}) {
        SCOPED_TRACE(size);
        const Bytes input = randomBytes(size, 1);
        StreamResult e = run(*engine, open(streamOf(input), std::fopen("/dev/full", "wb")));
        EXPECT_EQ(e.status, StreamStatus::WriteFailed);
        EXPECT_EQ(e.systemError, ENOSPC);

        Capture stream;
        engine->encode(streamOf(input), stream.stream());
        StreamResult d = run(*decoder, open(streamOf(stream.bytes()), std::fopen("/dev/full", "wb")));
        EXPECT_EQ(d.status, StreamStatus::WriteFailed);
        EXPECT_EQ(d.systemError, ENOSPC);
    }
}

TEST(Failures, EmptyInputStillClosesBoth) {
    auto engine = std::make_unique<LzssEncoder>();
    Capture out;
    StreamResult r = run(*engine, open(streamOf({}), out.stream()));
    EXPECT_TRUE(r.ok());
    EXPECT_TRUE(out.bytes().empty());
}

TEST(Failures, TruncatedStreamsAreReportedWithTheirPrefix) {
    auto engine = std::make_unique<LzssEncoder>();
    const Bytes input = bytesOf("hello hello hello world\n");  // DF 68 65 6C 6C 6F ED FA 77 ...
    const Bytes stream = encodeBytes(*engine, input);
    auto decoder = std::make_unique<LzssDecoder>();
    struct Cut {
        std::size_t keep;
        bool truncated;
        std::size_t outputBytes;
    } cuts[] = {
        {0, false, 0},   // empty stream: empty output
        {1, true, 0},    // a flag byte alone
        {3, true, 2},    // whole units, but the flag byte still announces literals
        {7, true, 5},    // the pair's second byte is missing
        {8, true, 18},   // the pair is complete, two literals still announced
    };
    for (const auto& cut : cuts) {
        SCOPED_TRACE(cut.keep);
        StreamResult r;
        Capture out;
        r = run(*decoder, open(streamOf(Bytes(stream.begin(), stream.begin() + cut.keep)), out.stream()));
        EXPECT_EQ(r.status, cut.truncated ? StreamStatus::Truncated : StreamStatus::Ok);
        EXPECT_EQ(out.bytes(), Bytes(input.begin(), input.begin() + cut.outputBytes));
    }
}

// Cuts a stream at every length and checks what the reader makes of each: a cut that leaves a
// literal of the last flag byte unread, or that falls inside a pair or right after a flag byte, is
// Truncated; only a cut after a whole group, or one that leaves nothing but pairs of its group
// unread, reads as a complete (shorter) stream. Either way the output is the input up to the last
// whole unit before the cut.
TEST(Failures, EveryCutOfAStreamIsJudgedByItsFlagByte) {
    auto engine = std::make_unique<LzssEncoder>();
    auto decoder = std::make_unique<LzssDecoder>();
    Bytes allValues(256);
    for (int i = 0; i < 256; ++i) allValues[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
    const Bytes inputs[] = {sampleText(400), sampleBinary(300), repeated(0x20, 100), allValues,
                            bytesOf("hello hello hello world\n")};
    for (const Bytes& input : inputs) {
        const Bytes stream = encodeBytes(*engine, input);
        SCOPED_TRACE(hexString(stream));
        // The stream's own layout: for each length that ends a whole unit, the bytes it decodes to
        // and whether the flag byte of its group still has a 1 for a later unit.
        std::vector<int> wholeUnitOutput(stream.size() + 1, -1);
        std::vector<bool> literalStillAnnounced(stream.size() + 1, false);
        wholeUnitOutput[0] = 0;
        std::size_t at = 0, produced = 0;
        while (at < stream.size()) {
            const unsigned flags = stream[at++];
            for (int unit = 0; unit < 8 && at < stream.size(); ++unit) {
                const bool literal = (flags >> unit) & 1;
                produced += literal ? 1 : (stream[at + 1] & 0x0F) + 3;
                at += literal ? 1 : 2;
                wholeUnitOutput[at] = static_cast<int>(produced);
                literalStillAnnounced[at] = unit < 7 && (flags >> (unit + 1)) != 0;
            }
        }
        ASSERT_EQ(produced, input.size());
        int lastWhole = 0;
        for (std::size_t keep = 0; keep <= stream.size(); ++keep) {
            SCOPED_TRACE(keep);
            if (wholeUnitOutput[keep] >= 0) lastWhole = wholeUnitOutput[keep];
            const bool complete = wholeUnitOutput[keep] >= 0 && !literalStillAnnounced[keep];
            StreamResult r;
            const Bytes out = decodeBytes(*decoder, Bytes(stream.begin(), stream.begin() + keep), &r);
            EXPECT_EQ(r.status, complete ? StreamStatus::Ok : StreamStatus::Truncated);
            EXPECT_EQ(out, Bytes(input.begin(), input.begin() + lastWhole));
        }
    }
}

// One call per block of input with rising counts; a run that is never told to stop writes the
// same stream as one without an observer.
TEST(Progress, ObserverSeesEveryBlockAndChangesNothing) {
    auto engine = std::make_unique<LzssEncoder>();
    auto decoder = std::make_unique<LzssDecoder>();
    const std::size_t block = LzssEncoder::IoBufferSize;
    const Bytes input = sampleText(5 * block + 123);
    const Bytes expected = encodeBytes(*engine, input);

    RecordingObserver watchEncode(0);
    Capture stream;
    StreamResult e = run(*engine, open(streamOf(input), stream.stream()), &watchEncode);
    ASSERT_TRUE(e.ok());
    EXPECT_EQ(stream.bytes(), expected);
    ASSERT_EQ(watchEncode.calls.size(), 6u);
    for (std::size_t i = 0; i < watchEncode.calls.size(); ++i) {
        EXPECT_EQ(watchEncode.calls[i].first, std::min<std::uint64_t>((i + 1) * block, input.size()));
        if (i > 0) {
            EXPECT_GE(watchEncode.calls[i].second, watchEncode.calls[i - 1].second);
        }
    }
    EXPECT_LE(watchEncode.calls.back().second, e.bytesWritten);

    RecordingObserver watchDecode(0);
    Capture back;
    StreamResult d = run(*decoder, open(streamOf(expected), back.stream()), &watchDecode);
    ASSERT_TRUE(d.ok());
    EXPECT_EQ(back.bytes(), input);
    EXPECT_EQ(watchDecode.calls.size(), (expected.size() + block - 1) / block);
}

// Told to stop, a run ends with Cancelled, writes nothing after the stop, closes both streams,
// and leaves the engine fit for the next run.
TEST(Progress, ObserverStopsTheRun) {
    auto engine = std::make_unique<LzssEncoder>();
    auto decoder = std::make_unique<LzssDecoder>();
    const std::size_t block = LzssEncoder::IoBufferSize;
    const Bytes input = sampleBinary(8 * block);
    const Bytes expected = encodeBytes(*engine, input);
    for (std::size_t stopAfter : {1u, 3u}) {
        SCOPED_TRACE(stopAfter);
        RecordingObserver stopEncode(stopAfter);
        Capture stream;
        StreamResult e = run(*engine, open(streamOf(input), stream.stream()), &stopEncode);
        EXPECT_EQ(e.status, StreamStatus::Cancelled);
        EXPECT_EQ(stopEncode.calls.size(), stopAfter);
        EXPECT_EQ(stream.bytes().size(), stopEncode.calls.back().second) << "written after the stop";
        EXPECT_EQ(e.bytesWritten, stopEncode.calls.back().second);
        EXPECT_EQ(Bytes(expected.begin(), expected.begin() + stream.bytes().size()), stream.bytes());

        RecordingObserver stopDecode(stopAfter);
        Capture back;
        StreamResult d = run(*decoder, open(streamOf(expected), back.stream()), &stopDecode);
        EXPECT_EQ(d.status, StreamStatus::Cancelled);
        EXPECT_EQ(back.bytes().size(), stopDecode.calls.back().second);
        EXPECT_LT(back.bytes().size(), input.size());
    }
    EXPECT_EQ(encodeBytes(*engine, input), expected) << "a cancelled run spoilt the next one";
    EXPECT_STREQ(describeStatus(StreamStatus::Cancelled), "cancelled");
}

// Thread counts as users write them, on the command line or in TARNWICK_THREADS.
TEST(ThreadSetting, CountsAreReadStrictly) {
    struct Case {
        const char* text;
        bool valid;
        int threads;
    } cases[] = {{"1", true, 1}, {"0", true, 0}, {"16", true, 16}, {"64", true, 64},
                 {"", false, 0}, {"-1", false, 0}, {"2x", false, 0}, {" 2", false, 0},
                 {"+2", false, 0}, {"99999999999", false, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        int threads = -7;
        EXPECT_EQ(LzssEncoder::parseThreadCount(c.text, threads), c.valid);
        EXPECT_EQ(threads, c.valid ? c.threads : -7);
    }

    const int all = LzssEncoder(LzssEncoder::AllProcessors).threadCount();
    EXPECT_GE(all, 1);
    EXPECT_LE(all, LzssEncoder::MaxThreads);
    EXPECT_EQ(LzssEncoder(3).threadCount(), 3);
    EXPECT_EQ(LzssEncoder(1000).threadCount(), LzssEncoder::MaxThreads);

    struct Env {
        const char* value;
        int threads;  // -1: all processors
        bool problem;
    } envs[] = {{"1", 1, false}, {"5", 5, false}, {"0", -1, false}, {"40", LzssEncoder::MaxThreads, false},
                {"many", -1, true}, {"", -1, true}};
    for (const auto& e : envs) {
        SCOPED_TRACE(e.value);
        ASSERT_EQ(setenv("TARNWICK_THREADS", e.value, 1), 0);
        std::string problem;
        EXPECT_EQ(LzssEncoder::defaultThreadCount(&problem), e.threads < 0 ? all : e.threads);
        EXPECT_EQ(LzssEncoder().threadCount(), e.threads < 0 ? all : e.threads);
        EXPECT_EQ(!problem.empty(), e.problem) << problem;
        if (e.problem) {
            EXPECT_NE(problem.find("TARNWICK_THREADS"), std::string::npos);
        }
    }
    unsetenv("TARNWICK_THREADS");
    EXPECT_EQ(LzssEncoder::defaultThreadCount(), all);
}

}  // namespace
