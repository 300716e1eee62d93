// Failures of the encoder and the decoder are reported, never taken for success, and both streams
// are closed on every path.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "lzss_decoder.h"
#include "lzss_encoder.h"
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
StreamResult run(Coder& coder, const Streams& s) {
    StreamResult r;
    if constexpr (std::is_same_v<Coder, LzssEncoder>)
        r = coder.encode(s.in, s.out);
    else
        r = coder.decode(s.in, s.out);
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
        {3, false, 2},   // whole units only
        {7, true, 5},    // the pair's second byte is missing
        {8, false, 18},  // the pair is complete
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

}  // namespace
