// The engine writes byte for byte the streams of the plain model, and keeps the same state from
// one run to the next.
#include <gtest/gtest.h>

#include <memory>

#include "lzss_encoder.h"
#include "plain_encoder.h"
#include "stream_helpers.h"

#ifndef TARNWICK_SOURCE_DIR
#error "TARNWICK_SOURCE_DIR must name the source tree"
#endif

namespace {

std::vector<std::pair<std::string, Bytes>> corpus() {
    std::vector<std::pair<std::string, Bytes>> inputs;
    for (std::size_t n : {0u, 1u, 2u, 17u, 18u, 19u, 34u, 35u, 36u, 4077u, 4078u, 4079u, 4095u, 4096u, 4097u, 4113u})
        inputs.emplace_back("random " + std::to_string(n), randomBytes(n, static_cast<std::uint32_t>(n), 5));
    inputs.emplace_back("random bytes", randomBytes(200000, 1));
    inputs.emplace_back("two letters", randomBytes(200000, 2, 2));
    inputs.emplace_back("text", sampleText(400000));
    inputs.emplace_back("binary-like", sampleBinary(400000));
    Bytes edited = sampleText(100000);
    for (std::size_t i = 997; i < edited.size(); i += 1009) edited[i] = static_cast<std::uint8_t>(edited[i] + 1);
    const Bytes head(edited.begin(), edited.begin() + 50000);
    for (int copy = 0; copy < 3; ++copy) edited.insert(edited.end(), head.begin(), head.end());
    inputs.emplace_back("text with edits and copies", edited);
    inputs.emplace_back("zeros", repeated(0, 100000));
    inputs.emplace_back("spaces", repeated(0x20, 9000));
    Bytes nearRepeat = randomBytes(4200, 3);
    for (int copy = 0; copy < 30; ++copy) {
        Bytes again(nearRepeat.begin(), nearRepeat.begin() + 4200);
        again[static_cast<std::size_t>(copy * 131) % again.size()] ^= 1;  // one byte changed per copy
        nearRepeat.insert(nearRepeat.end(), again.begin(), again.end());
    }
    inputs.emplace_back("near repeats", nearRepeat);
    Bytes steps;
    for (int i = 0; i < 60000; ++i) steps.push_back(static_cast<std::uint8_t>((i / 37) ^ (i % 5 == 0 ? 0xFF : 0)));
    inputs.emplace_back("steps", steps);
    for (const char* file : {"/engine/lzss_encoder.cpp", "/tests/plain_encoder.cpp", "/README.md"})
        inputs.emplace_back(file, fileBytes(std::string(TARNWICK_SOURCE_DIR) + file));
    inputs.emplace_back("test binary", fileBytes("/proc/self/exe"));
    return inputs;
}

TEST(Differential, SameStreamsAsThePlainModel) {
    for (const auto& [name, input] : corpus()) {
        SCOPED_TRACE(name);
        auto engine = std::make_unique<LzssEncoder>();
        auto plain = std::make_unique<PlainEncoder>();
        const Bytes expected = encodeBytes(*plain, input);
        const Bytes got = encodeBytes(*engine, input);
        ASSERT_EQ(got.size(), expected.size());
        ASSERT_TRUE(got == expected) << "streams differ";
    }
}

TEST(Differential, SameStreamsOverManyRunsOnOneEngine) {
    auto engine = std::make_unique<LzssEncoder>();
    auto plain = std::make_unique<PlainEncoder>();
    std::uint32_t seed = 1;
    for (int run = 0; run < 300; ++run) {
        const std::size_t size = (seed = seed * 1103515245u + 12345u) % (run % 10 == 0 ? 20000 : 60);
        const Bytes input = randomBytes(size, seed, 2 + run % 7);
        ASSERT_EQ(hexString(encodeBytes(*engine, input)), hexString(encodeBytes(*plain, input)))
            << "run " << run << " of " << size << " bytes";
    }
    for (int i = 0; i < LzssEncoder::RingSize + LzssEncoder::MirrorLength; ++i)
        ASSERT_EQ(engine->ring[i], plain->ring[i]) << "ring byte " << i;
    for (int p = 0; p < LzssEncoder::RingSize; ++p) {
        ASSERT_EQ(engine->parent(p), plain->parent[p]) << "position " << p;
        if (engine->parent(p) != LzssEncoder::NoNode) {
            ASSERT_EQ(engine->leftChild(p), plain->leftChild[p]) << "position " << p;
            ASSERT_EQ(engine->rightChild(p), plain->rightChild[p]) << "position " << p;
        }
    }
}

}  // namespace
