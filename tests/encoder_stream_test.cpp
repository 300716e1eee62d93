// Streams the encoder writes: exact bytes for small inputs, carry-over between runs on one engine,
// and read-back of a wide spread of inputs.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <numeric>

#include "lzss_decoder.h"
#include "lzss_encoder.h"
#include "stream_helpers.h"
#include "stream_units.h"

namespace {

// Both ends are inclusive. The counter is an int because a std::uint8_t would wrap from 0xFF to 0
// and never pass a `last` of 0xFF.
Bytes range(std::uint8_t first, std::uint8_t last) {
    Bytes b;
    for (int v = first; v <= last; ++v) b.push_back(static_cast<std::uint8_t>(v));
    return b;
}

// `stream` is the expected output as hex text, spelled as hexString prints it: upper case, one
// space between bytes.
struct StreamCase {
    const char* name;
    Bytes input;
    const char* stream;
};

// A flag byte leads each group of up to eight units, lowest bit first: 1 is a literal, 0 a
// two-byte pair. A pair holds the position's low eight bits, then its high four bits beside length
// minus 3. In the hello text, DF is five literals, a pair and two literals; the pair ED FA is
// position 0xFED, length 13. It starts on the initial space just before the input, runs through
// "hello" and goes on into the bytes it is itself producing.
TEST(EncoderStream, FreshEngineWritesExactStreams) {
    const StreamCase cases[] = {
        {"empty", {}, ""},
        {"one literal", {0x41}, "01 41"},
        {"literals only", bytesOf("abc"), "07 61 62 63"},
        {"pair copying its own output", repeated(0x61, 4), "01 61 EE F0"},
        {"two spaces clamped to literals", repeated(0x20, 2), "03 20 20"},
        {"pair into initial spaces", repeated(0x20, 3), "00 ED F0"},
        {"18 spaces", repeated(0x20, 18), "00 DC FF"},
        {"19 spaces", repeated(0x20, 19), "02 DC FF 20"},
        {"one full group", range(0x41, 0x48), "FF 41 42 43 44 45 46 47 48"},
        {"last group of one", range(0x41, 0x49), "FF 41 42 43 44 45 46 47 48 01 49"},
        {"three groups", range(0x41, 0x52),
         "FF 41 42 43 44 45 46 47 48 FF 49 4A 4B 4C 4D 4E 4F 50 03 51 52"},
        {"three groups, last of three", range(0x41, 0x53),
         "FF 41 42 43 44 45 46 47 48 FF 49 4A 4B 4C 4D 4E 4F 50 07 51 52 53"},
        {"21 bytes 41", repeated(0x41, 21), "0D 41 EE FF 41 41"},
        {"100 spaces", repeated(0x20, 100), "00 DC FF FF FF 11 0F 23 0F 35 0F 47 07"},
        {"100 bytes 41", repeated(0x41, 100), "01 41 EE FF 00 0F 12 0F 24 0F 36 0F 40 06"},
        {"hello text", bytesOf("hello hello hello world\n"),
         "DF 68 65 6C 6C 6F ED FA 77 6F 0F 72 6C 64 0A"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new engine for each case, since an engine's earlier run can change which position a
        // short input's pair names.
        auto engine = std::make_unique<LzssEncoder>();
        StreamResult result;
        Bytes stream = encodeBytes(*engine, c.input, &result);
        EXPECT_TRUE(result.ok());
        EXPECT_EQ(hexString(stream), c.stream);
        EXPECT_EQ(result.bytesRead, c.input.size());
        EXPECT_EQ(result.bytesWritten, stream.size());
    }
}

// No byte value repeats, so no match reaches three bytes and every unit is a literal: 256 literals
// and 32 flag bytes make 288.
TEST(EncoderStream, AllByteValuesGiveTheLongestStream) {
    auto engine = std::make_unique<LzssEncoder>();
    Bytes stream = encodeBytes(*engine, range(0x00, 0xFF));
    ASSERT_EQ(stream.size(), 288u);
    EXPECT_EQ(hexString(Bytes(stream.begin(), stream.begin() + 11)), "FF 00 01 02 03 04 05 06 07 FF 08");
    // A full group of literals takes nine bytes, so group 31 has its flag at 279 and its last
    // literal, 0xFF, at 287.
    for (std::size_t g = 0; g < 32; ++g) {
        EXPECT_EQ(stream[g * 9], 0xFF) << "flag byte of group " << g;
        EXPECT_EQ(stream[g * 9 + 8], g * 8 + 7) << "last literal of group " << g;
    }
    EXPECT_EQ(stream_format::maxStreamSize(256), 288u);
    // Every prefix of the byte values is all literals too: the bound is reached at every length.
    const Bytes all = range(0x00, 0xFF);
    // The lengths include nothing at all, which gives an empty stream, and both sides of a group's
    // edge: 8 bytes give 9, while 9 bytes need a second flag byte and give 11.
    for (std::size_t n : {0u, 1u, 7u, 8u, 9u, 100u, 255u})
        EXPECT_EQ(encodeBytes(*engine, Bytes(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(n))).size(),
                  stream_format::maxStreamSize(n))
            << n;
}

// The input is abcXabcYabc. The last abc can be copied from 0xFEE or 0xFF2, both equally good by
// the input alone.
TEST(EncoderStream, ShortInputsSeeWhatTheLastRunLeftBehind) {
    auto engine = std::make_unique<LzssEncoder>();
    const Bytes eleven = hexBytes("61 62 63 58 61 62 63 59 61 62 63");
    EXPECT_EQ(hexString(encodeBytes(*engine, eleven)), "2F 61 62 63 58 EE F0 59 EE F0");
    // One byte longer than `eleven`: its final Y stays behind where the shorter input ends, so the
    // last abc then looks like abcY and prefers 0xFF2 to 0xFEE. The pair's length is still 3.
    encodeBytes(*engine, hexBytes("61 62 63 58 61 62 63 59 61 62 63 59"));
    Bytes again = encodeBytes(*engine, eleven);
    EXPECT_EQ(hexString(again), "2F 61 62 63 58 EE F0 59 F2 F0");
    // The two streams differ only in which copy they name, so the changed one must still read back
    // to the same input.
    LzssDecoder decoder;
    EXPECT_EQ(decodeBytes(decoder, again), eleven);
}

TEST(EncoderStream, From35BytesOnTheStreamDependsOnTheInputAlone) {
    // Dirty the ring's tail and mirror with inputs of every short length, then compare each
    // longer input's stream with a fresh engine's.
    auto used = std::make_unique<LzssEncoder>();
    // Three byte values make matches plentiful, so a leftover byte that still mattered would be
    // likely to change a pair.
    for (std::size_t n = 35; n <= 60; ++n) {
        const Bytes input = randomBytes(n, static_cast<std::uint32_t>(n), 3);
        auto fresh = std::make_unique<LzssEncoder>();
        const Bytes expected = encodeBytes(*fresh, input);
        // `used` is never replaced, so leftovers of the longer runs pile up as well as those of
        // these short ones.
        for (std::size_t earlier : {1u, 17u, 20u, 34u}) {
            encodeBytes(*used, randomBytes(earlier, static_cast<std::uint32_t>(n * 100 + earlier), 3));
            EXPECT_EQ(encodeBytes(*used, input), expected) << n << " bytes after " << earlier;
        }
    }
}

// 4078 is the 4096-byte ring less the longest match of 18; one byte farther back, the first copy
// can no longer be named.
TEST(EncoderStream, RepeatIsFoundUpTo4078BytesBack) {
    const Bytes word = randomBytes(18, 99);
    for (std::size_t distance : {4078u, 4079u}) {
        SCOPED_TRACE(distance);
        // Filler from another alphabet than the word, so nothing else can match it.
        Bytes filler = randomBytes(distance - word.size(), 5, 64);
        // Filler bytes have the top bit set and word bytes have it clear. The filler is followed
        // by a word only once, so no pair can run across that seam and a unit must begin exactly
        // at `distance`.
        for (auto& b : filler) b = static_cast<std::uint8_t>(b | 0x80);
        Bytes word7f = word;
        for (auto& b : word7f) b &= 0x7F;
        const Bytes input = concat({word7f, filler, word7f});
        auto engine = std::make_unique<LzssEncoder>();
        const auto units = unitsOf(encodeBytes(*engine, input));
        auto at = std::find_if(units.begin(), units.end(), [&](const Unit& u) { return u.offset == distance; });
        ASSERT_NE(at, units.end());
        if (distance == 4078) {
            EXPECT_TRUE(at->pair);
            EXPECT_EQ(at->length, 18);
            // The first copy is the start of the input, so the pair has to name the position where
            // coding begins.
            EXPECT_EQ(at->position, LzssEncoder::FirstCodePosition);
        } else {
            EXPECT_FALSE(at->pair);
        }
    }
}

// Every input reads back exactly, and no stream is longer than all literals.
class ReadBack : public ::testing::Test {
protected:
    // A failed ASSERT here leaves only this function; the calling test goes on to its next input.
    void check(const Bytes& input, const std::string& what) {
        SCOPED_TRACE(what);
        StreamResult encoded, decoded;
        const Bytes stream = encodeBytes(*engine_, input, &encoded);
        ASSERT_TRUE(encoded.ok());
        // One flag byte for each eight literals begun: 9 bytes may take 11, and an empty input
        // must give an empty stream.
        EXPECT_LE(stream.size(), input.size() + (input.size() + 7) / 8);
        const Bytes back = decodeBytes(*decoder_, stream, &decoded);
        ASSERT_TRUE(decoded.ok()) << describeStatus(decoded.status);
        // Compared as a bool so that a failure prints the two sizes, not the whole contents.
        ASSERT_TRUE(back == input) << "read-back differs, sizes " << back.size() << " / " << input.size();
    }
    // One engine and one decoder serve all checks of a test, so each input after the first also
    // runs on what the one before left behind.
    std::unique_ptr<LzssEncoder> engine_ = std::make_unique<LzssEncoder>();
    std::unique_ptr<LzssDecoder> decoder_ = std::make_unique<LzssDecoder>();
};

TEST_F(ReadBack, EverySmallSize) {
    for (std::size_t n = 0; n <= 40; ++n) {
        check(randomBytes(n, static_cast<std::uint32_t>(n), 4), "random of size " + std::to_string(n));
        check(repeated(0x20, n), "spaces of size " + std::to_string(n));
    }
}

TEST_F(ReadBack, SizesAroundTheRingsEdges) {
    // The sizes lie around 4078, the farthest distance, and around one and two ring lengths, with
    // and without a longest match of 18 added (4114, 8210).
    for (std::size_t n : {4060u, 4077u, 4078u, 4079u, 4080u, 4095u, 4096u, 4097u, 4113u, 4114u, 8192u, 8210u}) {
        check(sampleText(n), "text of size " + std::to_string(n));
        check(randomBytes(n, static_cast<std::uint32_t>(n)), "random of size " + std::to_string(n));
    }
}

TEST_F(ReadBack, RunsRepeatsTextAndRandomBytes) {
    check(repeated(0x00, 100000), "long run of zeros");
    check(repeated(0x20, 70000), "long run of spaces");
    Bytes periodic(50000);
    for (std::size_t i = 0; i < periodic.size(); ++i) periodic[i] = static_cast<std::uint8_t>("abcabd"[i % 6]);
    check(periodic, "short period");
    Bytes far(20000);
    // The period is one byte more than the farthest distance, so each block's previous copy is
    // just out of reach.
    const Bytes block = randomBytes(4079, 3);
    for (std::size_t i = 0; i < far.size(); ++i) far[i] = block[i % block.size()];
    check(far, "period of 4079");
    check(sampleText(300000), "text");
    check(randomBytes(300000, 11), "random bytes");
    check(randomBytes(300000, 12, 2), "two-letter alphabet");
    check(range(0x00, 0xFF), "all byte values");
}

TEST_F(ReadBack, SeveralMegabytes) {
    Bytes big = sampleText(3 << 20);
    const Bytes noise = randomBytes(1 << 20, 21);
    // The noise goes in after the first MiB, leaving 2 MiB of text behind it, so the engine passes
    // from text to noise and back within one run.
    big.insert(big.begin() + (1 << 20), noise.begin(), noise.end());
    check(big, "4 MiB of text with noise inside");
}

}  // namespace
