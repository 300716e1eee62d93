// Every decoding path that this processor can run gives the plain model's bytes and status: on
// streams of every kind of unit (pairs into the initial spaces, 4096 back, overlapping their own
// output at every short distance), on real streams, and on every cut of a stream; and each path
// asks the observer and stops for it as the others do.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "lzss_decoder.h"
#include "lzss_encoder.h"
#include "observers.h"
#include "plain_decoder.h"
#include "stream_helpers.h"

namespace {

struct Decoded {
    Bytes bytes;
    StreamResult result;
};

Decoded plainDecode(const Bytes& stream) {
    auto plain = std::make_unique<PlainDecoder>();
    Capture out;
    Decoded d;
    d.result = plain->decode(readStreamOf(stream.data(), stream.size()), out.stream());
    d.bytes = out.bytes();
    return d;
}

Decoded pathDecode(LzssDecoder& decoder, const Bytes& stream, ProgressObserver* observer = nullptr) {
    Capture out;
    Decoded d;
    d.result = decoder.decode(readStreamOf(stream.data(), stream.size()), out.stream(), observer);
    d.bytes = out.bytes();
    return d;
}

// Same bytes and status from every path as from the plain model; on a difference, where the
// output first differs.
void expectSameAsPlain(LzssDecoder& decoder, const Bytes& stream) {
    const Decoded expected = plainDecode(stream);
    for (int path = 0; path < LzssDecoder::pathCount(); ++path) {
        SCOPED_TRACE(LzssDecoder::pathName(path));
        decoder.usePath(path);
        const Decoded got = pathDecode(decoder, stream);
        EXPECT_EQ(got.result.status, expected.result.status);
        EXPECT_EQ(got.result.bytesRead, stream.size());
        EXPECT_EQ(got.result.bytesWritten, got.bytes.size());
        ASSERT_EQ(got.bytes.size(), expected.bytes.size());
        if (got.bytes != expected.bytes) {
            std::size_t i = 0;
            while (got.bytes[i] == expected.bytes[i]) ++i;
            ADD_FAILURE() << "output differs from byte " << i << " on";
        }
    }
}

// A stream of `groups` groups of arbitrary units, chosen to reach every case a reader must get
// right: literal runs of every length, pairs of every length at distances 1 to 20 (copies into
// their own output), exactly 4096 back (a position equal to the pair's own), near 4096 (into the
// initial spaces while the output is short), and anywhere.
// With `literalGroups`, that many groups in six are all literals, by default one.
Bytes generatedStream(std::size_t groups, std::uint32_t seed, unsigned literalGroups = 1) {
    std::mt19937 random(seed);
    auto below = [&random](unsigned n) { return static_cast<unsigned>(random() % n); };
    Bytes stream;
    std::uint64_t produced = 0;
    for (std::size_t g = 0; g < groups; ++g) {
        const unsigned kind = below(6);
        const unsigned flags = kind < literalGroups ? 0xFF : kind == literalGroups ? 0x00 : below(256);
        stream.push_back(static_cast<std::uint8_t>(flags));
        for (int unit = 0; unit < 8; ++unit) {
            if ((flags >> unit) & 1) {
                stream.push_back(static_cast<std::uint8_t>(below(4) == 0 ? 0x20 : below(256)));
                ++produced;
                continue;
            }
            const unsigned length = 3 + below(16);
            const unsigned here = static_cast<unsigned>((4078 + produced) % 4096);
            unsigned distance;
            switch (below(5)) {
                case 0: distance = 1 + below(20); break;
                case 1: distance = 4096; break;
                case 2: distance = 4076 + below(21); break;
                default: distance = 1 + below(4096); break;
            }
            const unsigned position = (here + 4096 - distance) % 4096;
            stream.push_back(static_cast<std::uint8_t>(position & 0xFF));
            stream.push_back(static_cast<std::uint8_t>(((position >> 4) & 0xF0) | (length - 3)));
            produced += length;
        }
    }
    return stream;
}

Bytes encoded(const Bytes& input) {
    auto engine = std::make_unique<LzssEncoder>();
    return encodeBytes(*engine, input);
}

TEST(DecoderPaths, ThePortablePathComesFirstAndEveryPathHasAName) {
    ASSERT_GE(LzssDecoder::pathCount(), 1);
    EXPECT_EQ(std::string(LzssDecoder::pathName(0)), "portable");
    for (int path = 1; path < LzssDecoder::pathCount(); ++path)
        EXPECT_NE(std::string(LzssDecoder::pathName(path)), "portable");
}

TEST(DecoderPaths, GeneratedStreamsReadAsThePlainModelReadsThem) {
    auto decoder = std::make_unique<LzssDecoder>();
    struct Case {
        std::size_t groups;
        std::uint32_t seed;
    } cases[] = {{1, 1}, {2, 2}, {40, 3}, {600, 4}, {5000, 5}, {200000, 6}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.groups);
        expectSameAsPlain(*decoder, generatedStream(c.groups, c.seed));
    }
}

// Streams of the encoder, past several writes of the output and several reads of the input.
TEST(DecoderPaths, EncodedStreamsReadBackToTheirInput) {
    auto decoder = std::make_unique<LzssDecoder>();
    const Bytes inputs[] = {sampleText(1500000), sampleBinary(1500000), repeated(0, 3000000),
                            repeated(0x20, 100000), randomBytes(1200000, 7), randomBytes(1000000, 8, 3)};
    for (const Bytes& input : inputs) {
        const Bytes stream = encoded(input);
        expectSameAsPlain(*decoder, stream);
        decoder->usePath(LzssDecoder::pathCount() - 1);
        EXPECT_EQ(pathDecode(*decoder, stream).bytes, input);
    }
}

// Every cut of short streams; and the cuts around the ends of observer blocks and of reads of a
// longer one, where the decoder goes from whole groups to one byte at a time and back.
TEST(DecoderPaths, EveryCutReadsAsThePlainModelReadsIt) {
    auto decoder = std::make_unique<LzssDecoder>();
    const Bytes shortStreams[] = {generatedStream(60, 11), encoded(sampleText(700)), encoded(bytesOf("hello hello hello world\n"))};
    for (const Bytes& stream : shortStreams) {
        for (std::size_t keep = 0; keep <= stream.size(); ++keep) {
            SCOPED_TRACE(keep);
            expectSameAsPlain(*decoder, Bytes(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(keep)));
        }
    }
    // Mostly literals, so that the plain model reads each cut quickly.
    const Bytes longStream = generatedStream(140000, 12, 5);
    ASSERT_GT(longStream.size(), LzssDecoder::ReadSize + 2 * LzssDecoder::IoBufferSize);
    for (std::size_t edge : {LzssDecoder::IoBufferSize, 3 * LzssDecoder::IoBufferSize, LzssDecoder::ReadSize,
                             LzssDecoder::ReadSize + LzssDecoder::IoBufferSize}) {
        for (std::size_t keep = edge - 20; keep <= edge + 20; ++keep) {
            SCOPED_TRACE(keep);
            expectSameAsPlain(*decoder, Bytes(longStream.begin(), longStream.begin() + static_cast<std::ptrdiff_t>(keep)));
        }
    }
}

// Each path asks the observer before each block of input with the bytes read to the block's end,
// and once told to stop writes nothing more.
TEST(DecoderPaths, EveryPathAsksTheObserverAndStopsForIt) {
    auto decoder = std::make_unique<LzssDecoder>();
    const Bytes input = randomBytes(1200000, 9);
    const Bytes stream = encoded(input);
    const std::size_t block = LzssDecoder::IoBufferSize;
    const std::size_t blocks = (stream.size() + block - 1) / block;
    ASSERT_GT(stream.size(), LzssDecoder::ReadSize + block);
    for (int path = 0; path < LzssDecoder::pathCount(); ++path) {
        SCOPED_TRACE(LzssDecoder::pathName(path));
        decoder->usePath(path);
        RecordingObserver all;
        const Decoded whole = pathDecode(*decoder, stream, &all);
        EXPECT_TRUE(whole.result.ok());
        EXPECT_EQ(whole.bytes, input);
        ASSERT_EQ(all.calls.size(), blocks);
        for (std::size_t i = 0; i < blocks; ++i) {
            EXPECT_EQ(all.calls[i].first, std::min<std::uint64_t>((i + 1) * block, stream.size()));
            if (i > 0) {
                EXPECT_GE(all.calls[i].second, all.calls[i - 1].second);
            }
        }
        for (std::size_t stopAfter : {std::size_t(1), std::size_t(18), blocks}) {
            SCOPED_TRACE(stopAfter);
            RecordingObserver stopping(stopAfter);
            const Decoded cut = pathDecode(*decoder, stream, &stopping);
            EXPECT_EQ(cut.result.status, StreamStatus::Cancelled);
            ASSERT_EQ(stopping.calls.size(), stopAfter);
            EXPECT_EQ(cut.bytes.size(), stopping.calls.back().second);
            EXPECT_EQ(cut.result.bytesWritten, cut.bytes.size());
            EXPECT_EQ(cut.result.bytesRead, stopping.calls.back().first);
            EXPECT_EQ(cut.bytes, Bytes(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(cut.bytes.size())));
        }
    }
}

}  // namespace
