// The engine writes byte for byte the streams of the plain model, and keeps the same state from
// one run to the next.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "files.h"
#include "lzss_encoder.h"
#include "observers.h"
#include "parallel_encoder.h"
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
    for (const char* file : {"/engine/lzss_encoder.cpp", "/tests/support/plain_encoder.cpp", "/README.md"})
        inputs.emplace_back(file, fileBytes(std::string(TARNWICK_SOURCE_DIR) + file));
    inputs.emplace_back("test binary", fileBytes("/proc/self/exe"));
    return inputs;
}

// Thread counts the engine is checked at: one, and several (odd ones too, so that the trees do not
// share out evenly).
constexpr int ThreadCounts[] = {1, 2, 3, 8};

// Inputs whose lengths fall on and around the edges of the threaded path: a single block, the
// chunks that the input is handed over in, and the 17 bytes of look-ahead behind each.
std::vector<std::pair<std::string, Bytes>> chunkEdges() {
    std::vector<std::pair<std::string, Bytes>> inputs;
    const std::size_t block = LzssEncoder::IoBufferSize, chunk = 2 * block;
    for (std::size_t n : {block - 1, block, block + 1, block + 17, chunk - 18, chunk - 17, chunk - 1, chunk,
                          chunk + 1, chunk + 16, chunk + 17, chunk + 18, 3 * chunk, 3 * chunk + 5})
        inputs.emplace_back("text " + std::to_string(n), sampleText(n));
    inputs.emplace_back("binary-like, 9 chunks", sampleBinary(9 * chunk + 4097));
    // Text first and binaries after, so that the shares of the first bytes change along the input.
    Bytes mixed = sampleText(3 * chunk);
    const Bytes binary = sampleBinary(5 * chunk);
    mixed.insert(mixed.end(), binary.begin(), binary.end());
    inputs.emplace_back("text then binary", mixed);
    return inputs;
}

// Runs of the engine and of the plain model agree on what they leave behind: the ring, mirror
// included, and every tree.
::testing::AssertionResult sameState(const LzssEncoder& encoder, const PlainEncoder& plain) {
    const MatchFinder& engine = encoder.matchFinder();
    for (int i = 0; i < LzssEncoder::RingSize + LzssEncoder::MirrorLength; ++i)
        if (engine.ring[i] != plain.ring[i]) return ::testing::AssertionFailure() << "ring byte " << i;
    for (int b = 0; b < 256; ++b)
        if (engine.rightChild(MatchFinder::rootSlot(b)) != plain.rightChild[MatchFinder::rootSlot(b)])
            return ::testing::AssertionFailure() << "root of tree " << b;
    for (int p = 0; p < LzssEncoder::RingSize; ++p) {
        if (engine.parent(p) != plain.parent[p]) return ::testing::AssertionFailure() << "parent of " << p;
        if (engine.parent(p) != MatchFinder::NoNode &&
            (engine.leftChild(p) != plain.leftChild[p] || engine.rightChild(p) != plain.rightChild[p]))
            return ::testing::AssertionFailure() << "children of " << p;
    }
    return ::testing::AssertionSuccess();
}

TEST(Differential, SameStreamsAsThePlainModel) {
    auto inputs = corpus();
    for (auto& edge : chunkEdges()) inputs.push_back(std::move(edge));
    auto plain = std::make_unique<PlainEncoder>();
    for (const auto& [name, input] : inputs) {
        SCOPED_TRACE(name);
        auto fresh = std::make_unique<PlainEncoder>();
        const Bytes expected = encodeBytes(*fresh, input);
        for (int threads : ThreadCounts) {
            SCOPED_TRACE(threads);
            auto engine = std::make_unique<LzssEncoder>(threads);
            const Bytes got = encodeBytes(*engine, input);
            ASSERT_EQ(got.size(), expected.size());
            ASSERT_TRUE(got == expected) << "streams differ";
            ASSERT_TRUE(sameState(*engine, *fresh));
        }
    }
}

TEST(Differential, SameStreamsOverManyRunsOnOneEngine) {
    for (int threads : ThreadCounts) {
        SCOPED_TRACE(threads);
        auto engine = std::make_unique<LzssEncoder>(threads);
        auto plain = std::make_unique<PlainEncoder>();
        std::uint32_t seed = 1;
        for (int run = 0; run < 300; ++run) {
            const std::size_t size = (seed = seed * 1103515245u + 12345u) % (run % 10 == 0 ? 20000 : 60);
            const Bytes input = randomBytes(size, seed, 2 + run % 7);
            ASSERT_EQ(hexString(encodeBytes(*engine, input)), hexString(encodeBytes(*plain, input)))
                << "run " << run << " of " << size << " bytes";
        }
        ASSERT_TRUE(sameState(*engine, *plain));
    }
}

// Short inputs compare against what the run before left in the ring, so a threaded run has to
// leave exactly what the single-thread path would. Long threaded runs alternate with short ones
// (below 35 bytes, whose pairs depend on the leftovers) on one engine.
TEST(Differential, ShortRunsAfterLongThreadedRuns) {
    const std::size_t block = LzssEncoder::IoBufferSize;
    const std::vector<Bytes> longInputs = {sampleText(3 * block + 11), sampleBinary(5 * block + 3),
                                           randomBytes(block, 9, 4), sampleText(2 * block + 4095)};
    for (int threads : ThreadCounts) {
        SCOPED_TRACE(threads);
        auto engine = std::make_unique<LzssEncoder>(threads);
        auto plain = std::make_unique<PlainEncoder>();
        std::uint32_t seed = 7;
        for (int round = 0; round < 12; ++round) {
            const Bytes& input = longInputs[static_cast<std::size_t>(round) % longInputs.size()];
            ASSERT_TRUE(encodeBytes(*engine, input) == encodeBytes(*plain, input)) << "long run " << round;
            ASSERT_TRUE(sameState(*engine, *plain)) << "after long run " << round;
            for (int shortRun = 0; shortRun < 3; ++shortRun) {
                seed = seed * 1103515245u + 12345u;
                const Bytes tail(input.end() - static_cast<std::ptrdiff_t>(seed % 35), input.end());
                const Bytes input2 = shortRun == 0 ? tail : randomBytes(seed % 35, seed, 3);
                ASSERT_EQ(hexString(encodeBytes(*engine, input2)), hexString(encodeBytes(*plain, input2)))
                    << "round " << round << ", short run " << shortRun;
            }
        }
    }
}

// A threaded run that ends early (told to stop, or unable to write) leaves the ring as the
// single-thread path does, so the short runs after it write the same streams.
TEST(Differential, RunsAfterAStoppedThreadedRun) {
    const std::size_t block = LzssEncoder::IoBufferSize;
    const Bytes input = sampleBinary(7 * block + 100);
    for (int threads : {2, 3, 8}) {
        for (int stopAt : {0, 1, 2, 3, 6}) {  // 0: the output fails instead
            SCOPED_TRACE(std::to_string(threads) + " threads, stop at " + std::to_string(stopAt));
            auto engine = std::make_unique<LzssEncoder>(threads);
            auto single = std::make_unique<LzssEncoder>(1);
            for (LzssEncoder* e : {engine.get(), single.get()}) {
                StreamResult r;
                if (stopAt == 0) {
                    r = e->encode(streamOf(input), std::fopen("/dev/full", "wb"));
                    EXPECT_EQ(r.status, StreamStatus::WriteFailed);
                } else {
                    RecordingObserver stop(stopAt);
                    Capture out;
                    r = e->encode(streamOf(input), out.stream(), &stop);
                    EXPECT_EQ(r.status, StreamStatus::Cancelled);
                }
            }
            for (int i = 0; i < LzssEncoder::RingSize + LzssEncoder::MirrorLength; ++i)
                ASSERT_EQ(engine->matchFinder().ring[i], single->matchFinder().ring[i]) << "ring byte " << i;
            std::uint32_t seed = static_cast<std::uint32_t>(stopAt + 1);
            for (int shortRun = 0; shortRun < 5; ++shortRun) {
                seed = seed * 1103515245u + 12345u;
                const Bytes next = randomBytes(seed % 35, seed, 2 + shortRun);
                ASSERT_EQ(hexString(encodeBytes(*engine, next)), hexString(encodeBytes(*single, next)));
            }
            ASSERT_TRUE(encodeBytes(*engine, input) == encodeBytes(*single, input));
        }
    }
}


// The segments of the threaded engine, cut short so that inputs of a few hundred KiB cross many
// segment edges, warm-ups end inside trees that have not forgotten their past, and the checks
// fail and the redo runs.
class Segments : public ::testing::Test {
protected:
    void SetUp() override { ParallelEncoder::setShape({4096, 8192, true}); }
    void TearDown() override { ParallelEncoder::setShape(ParallelEncoder::DefaultShape); }
};

constexpr int SegmentThreadCounts[] = {1, 2, 3, 5, 8, 16};

// 50 short words of the letters a-j, repeated: trees that never forget where they started.
Bytes repeatedWords(std::size_t count) {
    Bytes words;
    std::uint32_t seed = 11;
    for (int w = 0; w < 50; ++w) {
        seed = seed * 1103515245u + 12345u;
        for (std::uint32_t k = 0; k < 2 + (seed >> 16) % 5; ++k)
            words.push_back(static_cast<std::uint8_t>('a' + (seed >> (k * 3 + 8)) % 10));
        words.push_back(' ');
    }
    Bytes out;
    while (out.size() < count) out.insert(out.end(), words.begin(), words.end());
    out.resize(count);
    return out;
}

// Rising keys behind a marker, as in a table sorted by its ids.
Bytes sortedRecords(std::size_t count) {
    Bytes out;
    for (std::uint32_t k = 0; out.size() < count; ++k)
        for (std::uint8_t b : {std::uint8_t('x'), std::uint8_t(k >> 24), std::uint8_t(k >> 16), std::uint8_t(k >> 8),
                               std::uint8_t(k), std::uint8_t(0), std::uint8_t(0), std::uint8_t(0)})
            out.push_back(b);
    out.resize(count);
    return out;
}

std::vector<std::pair<std::string, Bytes>> segmentInputs() {
    std::vector<std::pair<std::string, Bytes>> inputs;
    inputs.emplace_back("text", sampleText(120000));
    inputs.emplace_back("binary-like", sampleBinary(120000));
    inputs.emplace_back("repeated words", repeatedWords(90000));
    Bytes block = randomBytes(300, 4);
    Bytes repeats;
    while (repeats.size() < 90000) repeats.insert(repeats.end(), block.begin(), block.end());
    inputs.emplace_back("300 random bytes repeated", repeats);
    inputs.emplace_back("two letters", randomBytes(90000, 5, 2));
    inputs.emplace_back("sorted records", sortedRecords(80000));
    inputs.emplace_back("zeros", repeated(0, 80000));
    // Text, then binaries: a byte mix that changes along the input.
    Bytes mixed = sampleText(40000);
    const Bytes binary = sampleBinary(50000);
    mixed.insert(mixed.end(), binary.begin(), binary.end());
    inputs.emplace_back("text then binary", mixed);
    // Lengths on and around segment edges, where the last segment holds no string or a few, and
    // the drain reaches back into the segment before.
    for (std::size_t extra : {0u, 1u, 17u, 18u})
        inputs.emplace_back("text " + std::to_string(17 * 4096 + extra), sampleText(17 * 4096 + extra));
    return inputs;
}

TEST_F(Segments, SameStreamsAndStatesAsThePlainModel) {
    const auto before = ParallelEncoder::counts();
    for (const auto& [name, input] : segmentInputs()) {
        SCOPED_TRACE(name);
        auto plain = std::make_unique<PlainEncoder>();
        const Bytes expected = encodeBytes(*plain, input);
        for (int threads : SegmentThreadCounts) {
            // A caller that waits for every replay, and one that goes on without those not ready.
            for (bool patient : {true, false}) {
                SCOPED_TRACE(std::to_string(threads) + (patient ? " threads, patient" : " threads"));
                ParallelEncoder::setShape({4096, 8192, patient});
                auto engine = std::make_unique<LzssEncoder>(threads);
                ASSERT_TRUE(encodeBytes(*engine, input) == expected) << "streams differ";
                ASSERT_TRUE(sameState(*engine, *plain));
            }
        }
    }
    const auto after = ParallelEncoder::counts();
    EXPECT_GT(after.segments, before.segments) << "no input took the segments";
    EXPECT_GT(after.handedOver, before.handedOver) << "no input went on in the single-thread path";
}

// The check of a tree at a segment's start really fails on inputs whose trees never converge,
// and the redo then gives the exact streams: the counters show that it ran.
// Each replay is checked against the exact trees where its segment begins (the caller waits for
// it here): replays that are exact give the units of their segments from where the caller's units
// and theirs meet, and inputs whose trees never converge stand the workers down.
TEST_F(Segments, ReplaysAreCheckedAndTakenWhereExact) {
    ParallelEncoder::setShape({4096, 65536, true});
    struct Case {
        const char* name;
        Bytes input;
        bool taken, standDown;
    } cases[] = {
        {"random bytes", randomBytes(300000, 13), true, false},
        {"zeros", repeated(0, 300000), true, false},
        {"repeated words", repeatedWords(300000), false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto plain = std::make_unique<PlainEncoder>();
        const Bytes expected = encodeBytes(*plain, c.input);
        for (int threads : {5, 16}) {
            SCOPED_TRACE(threads);
            const auto before = ParallelEncoder::counts();
            auto engine = std::make_unique<LzssEncoder>(threads);
            ASSERT_TRUE(encodeBytes(*engine, c.input) == expected);
            ASSERT_TRUE(sameState(*engine, *plain));
            const auto after = ParallelEncoder::counts();
            EXPECT_GT(after.segments, before.segments);
            EXPECT_EQ(after.takenSegments > before.takenSegments, c.taken);
            EXPECT_EQ(after.handedOver > before.handedOver, c.standDown);
        }
    }
}

// A unit taken from a segment's records that ends right at the input's end, a few bytes into a
// last segment that has no replay (or one that is not exact): nothing follows it. Random bytes
// (all literals), then 18 of them again.
TEST_F(Segments, TheLastUnitEndsTheStream) {
    ParallelEncoder::setShape({4096, 65536, true});
    auto single = std::make_unique<LzssEncoder>(1);
    for (int threads : {5, 16}) {
        auto engine = std::make_unique<LzssEncoder>(threads);
        for (std::size_t extra : {0u, 1u, 2u, 9u, 17u, 18u}) {
            SCOPED_TRACE(std::to_string(threads) + " threads, 40 segments and " + std::to_string(extra));
            Bytes input = randomBytes(40 * 4096 + extra - 18, 14);
            input.insert(input.end(), input.end() - 3000, input.end() - 3000 + 18);
            const Bytes expected = encodeBytes(*single, input);
            ASSERT_TRUE(encodeBytes(*engine, input) == expected) << "streams differ";
            auto plain = std::make_unique<PlainEncoder>();
            encodeBytes(*plain, input);
            ASSERT_TRUE(sameState(*engine, *plain));
        }
    }
}

// Runs of zeros, of a pattern of eleven letters and of noise, up to 5000 bytes each: replays that
// fail their check, stand the workers down and give up the replays in flight, some of which have
// finished and are then taken.
Bytes runsOfThree(std::size_t count, std::uint32_t seed) {
    Bytes out;
    while (out.size() < count) {
        seed = seed * 1103515245u + 12345u;
        const std::uint32_t kind = (seed >> 16) % 3;
        const std::size_t run = 1 + (seed >> 8) % 5000;
        for (std::size_t i = 0; i < run && out.size() < count; ++i)
            out.push_back(kind == 0 ? 0
                          : kind == 1 ? static_cast<std::uint8_t>('a' + (i * 7) % 11)
                                      : static_cast<std::uint8_t>(seed >> (i % 24)));
    }
    return out;
}

// A replay given up when the workers stood down, but finished and then taken, keeps its slot until
// the caller is done with it: it is not handed to a later segment while its records are read.
TEST_F(Segments, ATakenReplayKeepsItsSlot) {
    ParallelEncoder::setShape({4096, 3000, true});
    const Bytes input = runsOfThree(32 * 4096, 1092);
    auto plain = std::make_unique<PlainEncoder>();
    const Bytes expected = encodeBytes(*plain, input);
    auto engine = std::make_unique<LzssEncoder>(16);
    for (int round = 0; round < 30; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(encodeBytes(*engine, input) == expected) << "streams differ";
    }
}

// Long runs through the segments, short ones (whose pairs depend on what the run before left in
// the ring) and runs that stop early, one after another on one engine.
TEST_F(Segments, LongShortAndStoppedRunsOnOneEngine) {
    const std::size_t block = LzssEncoder::IoBufferSize;
    const std::vector<Bytes> longInputs = {sampleText(3 * block + 11), repeatedWords(2 * block + 4095),
                                           sampleBinary(4 * block + 3), randomBytes(block + 100, 8, 2)};
    for (int threads : {5, 16}) {
        SCOPED_TRACE(threads);
        auto engine = std::make_unique<LzssEncoder>(threads);
        auto plain = std::make_unique<PlainEncoder>();
        auto single = std::make_unique<LzssEncoder>(1);
        std::uint32_t seed = 3;
        for (int round = 0; round < 8; ++round) {
            SCOPED_TRACE(round);
            const Bytes& input = longInputs[static_cast<std::size_t>(round) % longInputs.size()];
            if (round % 4 == 3) {
                // Stopped by the observer after a block or two, or by a full device.
                for (LzssEncoder* e : {engine.get(), single.get()}) {
                    if (round == 3) {
                        RecordingObserver stop(2);
                        Capture out;
                        EXPECT_EQ(e->encode(streamOf(input), out.stream(), &stop).status, StreamStatus::Cancelled);
                    } else {
                        EXPECT_EQ(e->encode(streamOf(input), std::fopen("/dev/full", "wb")).status,
                                  StreamStatus::WriteFailed);
                    }
                }
                for (int i = 0; i < LzssEncoder::RingSize + LzssEncoder::MirrorLength; ++i)
                    ASSERT_EQ(engine->matchFinder().ring[i], single->matchFinder().ring[i]) << "ring byte " << i;
                std::memcpy(plain->ring, single->matchFinder().ring, sizeof plain->ring);
            } else {
                ASSERT_TRUE(encodeBytes(*engine, input) == encodeBytes(*plain, input));
                ASSERT_TRUE(sameState(*engine, *plain));
                encodeBytes(*single, input);
            }
            for (int shortRun = 0; shortRun < 3; ++shortRun) {
                seed = seed * 1103515245u + 12345u;
                const Bytes next = randomBytes(seed % 35, seed, 2 + shortRun);
                const std::string want = hexString(encodeBytes(*plain, next));
                ASSERT_EQ(hexString(encodeBytes(*engine, next)), want) << "short run " << shortRun;
                encodeBytes(*single, next);
            }
        }
    }
}

}  // namespace
