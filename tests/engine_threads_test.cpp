// The threads of a threaded engine: started by its first threaded run, reused by every later run
// whatever way it ended, and joined when the engine goes.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "files.h"
#include "lzss_encoder.h"
#include "observers.h"
#include "parallel_encoder.h"
#include "stream_helpers.h"
#include "thread_setting.h"

namespace {

int threadsOfThisProcess() { return static_cast<int>(entryNames("/proc/self/task").size()); }

// The count of this process's threads, taken again until it is `expected` or ten seconds have
// passed: a thread that was joined can still be listed in /proc for a moment while the kernel
// reaps it, so a count just after a join may be one too high. A thread that is still running
// stays listed, so a count that stays wrong is a fault.
int threadsOnceSettledAt(int expected) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int count = threadsOfThisProcess();
    while (count != expected && std::chrono::steady_clock::now() < until) {
        std::this_thread::yield();
        count = threadsOfThisProcess();
    }
    return count;
}

// The count of this process's threads before a test starts any. A sanitizer may start a thread
// of its own with the first thread of the process; this lets it do so before counting, and lets
// the thread that caused it leave /proc.
int threadsBeforeAnyStart() {
    long joined = 0;
    std::thread([&joined] { joined = syscall(SYS_gettid); }).join();
    const std::string joinedEntry = "/proc/self/task/" + std::to_string(joined);
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         access(joinedEntry.c_str(), F_OK) == 0 && std::chrono::steady_clock::now() < until;)
        std::this_thread::yield();
    return threadsOfThisProcess();
}

TEST(EngineThreads, StartedOnceReusedAndJoined) {
    const int before = threadsBeforeAnyStart();
    ASSERT_GT(before, 0);
    const Bytes input = sampleText(ParallelEncoder::DefaultShape.length + 3 * LzssEncoder::IoBufferSize);
    {
        auto engine = std::make_unique<LzssEncoder>(5);
        EXPECT_EQ(threadsOfThisProcess(), before) << "threads started before they were needed";
        encodeBytes(*engine, bytesOf("short inputs take the single-thread path"));
        EXPECT_EQ(threadsOfThisProcess(), before);
        // Below one segment the threads would cost more than they give.
        const Bytes belowSegment = sampleText(ParallelEncoder::DefaultShape.length - 1);
        LzssEncoder single(1);
        EXPECT_EQ(encodeBytes(*engine, belowSegment), encodeBytes(single, belowSegment));
        EXPECT_EQ(threadsOfThisProcess(), before) << "threads started for an input shorter than a segment";

        // Workers start as the run's tasks wait with none idle, up to four beside the calling
        // thread.
        const Bytes first = encodeBytes(*engine, input);
        const int started = threadsOfThisProcess();
        EXPECT_GT(started, before) << "a threaded run started no worker";
        EXPECT_LE(started, before + 4) << "more than four workers beside the calling thread";

        // A cancelled run, a failed write and a read error, then a complete run again.
        RecordingObserver stop(2);
        Capture cancelled;
        EXPECT_EQ(engine->encode(streamOf(input), cancelled.stream(), &stop).status, StreamStatus::Cancelled);
        EXPECT_EQ(engine->encode(streamOf(input), std::fopen("/dev/full", "wb")).status,
                  StreamStatus::WriteFailed);
        Capture none;
        EXPECT_EQ(engine->encode(std::fopen("/tmp", "rb"), none.stream()).status, StreamStatus::ReadFailed);
        EXPECT_EQ(encodeBytes(*engine, input), first);
        EXPECT_GE(threadsOfThisProcess(), started) << "workers left between runs";
        EXPECT_LE(threadsOfThisProcess(), before + 4) << "runs started threads of their own";
    }
    EXPECT_EQ(threadsOnceSettledAt(before), before) << "the engine left threads behind";
}

// The nice value of thread `tid` of this process, taken again until it is `expected` or ten
// seconds have passed: a worker lowers its own as it starts, which on a busy machine may come
// after the run that started it has ended.
int niceOnceSettledAt(long tid, int expected) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
    while (nice != expected && std::chrono::steady_clock::now() < until) {
        std::this_thread::yield();
        nice = getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
    }
    return nice;
}

// The workers stand below the thread that started them, so that one that the kernel wakes on
// the caller's processor does not take half of it; the caller's own priority stays as it was.
TEST(EngineThreads, WorkersStandBelowTheCallingThread) {
    const long self = syscall(SYS_gettid);
    errno = 0;
    const int own = getpriority(PRIO_PROCESS, static_cast<id_t>(self));
    ASSERT_EQ(errno, 0);
    if (own >= 19) GTEST_SKIP() << "this process runs at the lowest priority already";
    const int lowered = std::min(own + thread_setting::WorkerNiceness, 19);
    threadsBeforeAnyStart();
    const std::vector<std::string> before = entryNames("/proc/self/task");
    auto engine = std::make_unique<LzssEncoder>(5);
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run == 0 ? "first run" : "second run, the same workers");
        encodeBytes(*engine, sampleText(ParallelEncoder::DefaultShape.length + 3 * LzssEncoder::IoBufferSize));
        std::vector<std::string> workers;
        for (const std::string& t : entryNames("/proc/self/task"))
            if (std::find(before.begin(), before.end(), t) == before.end()) workers.push_back(t);
        ASSERT_FALSE(workers.empty()) << "a threaded run started no worker";
        for (const std::string& t : workers)
            EXPECT_EQ(niceOnceSettledAt(std::stol(t), lowered), lowered) << "worker " << t;
        EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(self)), own) << "the calling thread was lowered";
    }
}

TEST(EngineThreads, OneThreadNeverStartsAny) {
    const int before = threadsOfThisProcess();
    auto engine = std::make_unique<LzssEncoder>(1);
    encodeBytes(*engine, sampleBinary(4 * LzssEncoder::IoBufferSize));
    EXPECT_EQ(threadsOfThisProcess(), before);
}

// Words of a few letters drawn from a small set, lines of them: trees that never forget where
// they started, so that replays fail their check and the workers stand down.
Bytes fewWords(std::size_t count, std::uint32_t seed) {
    std::vector<Bytes> words(40);
    auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 16; };
    for (Bytes& w : words)
        for (std::uint32_t k = 1 + next() % 5; k > 0; --k) w.push_back(static_cast<std::uint8_t>('a' + next() % 6));
    Bytes out;
    while (out.size() < count) {
        const Bytes& w = words[next() % words.size()];
        out.insert(out.end(), w.begin(), w.end());
        out.push_back(next() % 8 == 0 ? '\n' : ' ');
    }
    out.resize(count);
    return out;
}

// A long input whose trees never settle keeps one replay or two going, and then none: the other
// workers of a 16-thread engine never start (starting and stopping them would cost it more than
// its replays), and the stream is the single-thread path's.
TEST(EngineThreads, WorkersStartOnlyAsReplaysNeedThem) {
    const Bytes input = fewWords(4 * ParallelEncoder::DefaultShape.length + 12345, 7);
    LzssEncoder single(1);
    const Bytes expected = encodeBytes(single, input);
    const int before = threadsBeforeAnyStart();
    const auto counted = ParallelEncoder::counts();
    {
        auto engine = std::make_unique<LzssEncoder>(16);
        EXPECT_TRUE(encodeBytes(*engine, input) == expected) << "streams differ";
        const auto after = ParallelEncoder::counts();
        EXPECT_GT(after.replays, counted.replays) << "no replay ran, so no worker was needed";
        EXPECT_GT(after.handedOver, counted.handedOver) << "the workers never stood down";
        EXPECT_GT(threadsOfThisProcess(), before);
        EXPECT_LE(threadsOfThisProcess(), before + 4) << "workers started for replays that never came";
    }
    EXPECT_EQ(threadsOnceSettledAt(before), before) << "the engine left threads behind";
}

// Whether two engines hold the same ring and the same trees, link for link.
bool sameState(const LzssEncoder& a, const LzssEncoder& b) {
    const MatchFinder &x = a.matchFinder(), &y = b.matchFinder();
    bool differ[256] = {};
    x.markDifferingTrees(y, differ);
    return std::memcmp(x.ring, y.ring, sizeof x.ring) == 0 && std::none_of(differ, differ + 256, [](bool d) { return d; });
}

// Short segments, so that inputs of a few hundred KiB hold many, and patient or not.
class ShortSegments : public ::testing::Test {
protected:
    void TearDown() override { ParallelEncoder::setShape(ParallelEncoder::DefaultShape); }
};

// Inputs whose replays fail, then settle, then fail again: the workers stand down, probes of the
// warm-up alone fail and then find the trees exact, replays go on a few at a time and are taken.
// The streams and the engine's state are those of the single-thread path at every thread count.
TEST_F(ShortSegments, StandDownProbesAndReplaysAgain) {
    struct Piece {
        const char* kind;
        std::size_t bytes;
    };
    const Piece pieces[] = {{"words", 150000}, {"random", 200000}, {"text", 150000}, {"words", 120000},
                            {"binary", 250000}};
    Bytes input;
    std::uint32_t seed = 21;
    for (const Piece& p : pieces) {
        const std::string kind = p.kind;
        const Bytes part = kind == "words"    ? fewWords(p.bytes, ++seed)
                           : kind == "random" ? randomBytes(p.bytes, ++seed)
                           : kind == "text"   ? sampleText(p.bytes)
                                              : sampleBinary(p.bytes);
        input.insert(input.end(), part.begin(), part.end());
    }
    auto single = std::make_unique<LzssEncoder>(1);
    const Bytes expected = encodeBytes(*single, input);
    for (bool patient : {true, false}) {
        ParallelEncoder::setShape({4096, 65536, patient});
        for (int threads : {1, 2, 3, 5, 8, 16}) {
            SCOPED_TRACE(std::to_string(threads) + (patient ? " threads, patient" : " threads"));
            const auto before = ParallelEncoder::counts();
            auto engine = std::make_unique<LzssEncoder>(threads);
            ASSERT_TRUE(encodeBytes(*engine, input) == expected) << "streams differ";
            ASSERT_TRUE(sameState(*engine, *single)) << "the runs left different rings or trees";
            const auto after = ParallelEncoder::counts();
            if (patient && threads >= ParallelEncoder::MinWorkers) {
                EXPECT_GT(after.handedOver, before.handedOver) << "the workers never stood down";
                EXPECT_GT(after.probes, after.exactProbes + before.probes - before.exactProbes)
                    << "no probe failed";
                EXPECT_GT(after.exactProbes, before.exactProbes) << "no probe found the trees exact";
                EXPECT_GT(after.takenSegments, before.takenSegments);
            }
        }
    }
}

// An input whose replays fail is read as the caller codes it, into the few slots of the input
// that it needs at once, and only the slots that replays used get trees: memory first written
// costs a page fault a page, which would make such an input slower on all threads than on one.
// Here some 90 segments of few words, on 16 threads (20 slots, 28 slots of input). The counts
// are bounded for the patient caller only: a racing caller goes on past replays still in
// flight, and the input they hold meanwhile grows with how long the scheduler leaves their
// threads waiting (on a busy machine up to every slot, which is correct).
TEST_F(ShortSegments, AnInputWhoseReplaysFailWritesLittleMemory) {
    const Bytes input = fewWords(1500000, 17);
    LzssEncoder single(1);
    const Bytes expected = encodeBytes(single, input);
    for (bool patient : {true, false}) {
        SCOPED_TRACE(patient ? "patient" : "not patient");
        ParallelEncoder::setShape({16384, 65536, patient});
        const auto before = ParallelEncoder::counts();
        auto engine = std::make_unique<LzssEncoder>(16);
        ASSERT_TRUE(encodeBytes(*engine, input) == expected) << "streams differ";
        ASSERT_TRUE(sameState(*engine, single)) << "the runs left different rings or trees";
        const auto after = ParallelEncoder::counts();
        ASSERT_GT(after.handedOver, before.handedOver) << "the workers never stood down";
        ASSERT_EQ(after.takenSegments, before.takenSegments) << "a replay was taken: the input is no such case";
        const auto again = ParallelEncoder::counts();
        ASSERT_TRUE(encodeBytes(*engine, input) == expected) << "streams differ on the second run";
        if (!patient) continue;
        // The opening replays' input reaches the eighth segment; the caller then needs its own
        // segment and the warm-up before the next (five segments).
        EXPECT_LE(after.freshInputSlots - before.freshInputSlots, 12u);
        EXPECT_GE(after.freshInputSlots - before.freshInputSlots, 3u);
        // The two opening replays, and a probe now and then, twice as far apart each time (a
        // tree for every slot would be 20).
        EXPECT_LE(after.slotTrees - before.slotTrees, 8u);
        // A second run of the same engine writes no fresh memory.
        EXPECT_EQ(ParallelEncoder::counts().freshInputSlots, again.freshInputSlots);
    }
}

// `size` bytes of 4-byte pieces drawn at random from 256 of them (the pieces from `seed`, the
// draws from `seed` + 1): trees that settle soon, and about one string in four starts a match
// that does not follow from the one before.
Bytes fourBytePieces(std::size_t size, std::uint32_t seed) {
    const Bytes pieces = randomBytes(4 * 256, seed);
    Bytes input;
    for (std::uint8_t k : randomBytes(size / 4, seed + 1))
        input.insert(input.end(), pieces.begin() + 4 * k, pieces.begin() + 4 * k + 4);
    return input;
}

// A replay more of whose records do not follow from the one before than its slot keeps (here a
// slot keeps few) is given up, and the caller codes its segment itself: the same streams and
// state at every thread count, whether the caller waits for the replays or not.
// The input: 4-byte pieces drawn at random from 256 of them, whose trees settle soon, and where
// about one string in four starts a match that does not follow from the one before.
TEST_F(ShortSegments, ReplaysWhoseRecordsDoNotFitAreGivenUp) {
    const Bytes input = fourBytePieces(300000, 31);
    auto single = std::make_unique<LzssEncoder>(1);
    const Bytes expected = encodeBytes(*single, input);
    for (std::size_t share : {std::size_t(3), std::size_t(64)}) {
        for (bool patient : {true, false}) {
            ParallelEncoder::setShape({4096, 65536, patient, share});
            for (int threads : {5, 8, 16}) {
                SCOPED_TRACE(std::to_string(threads) + " threads, records of one string in " + std::to_string(share) +
                             (patient ? " kept, patient" : " kept"));
                const auto before = ParallelEncoder::counts();
                auto engine = std::make_unique<LzssEncoder>(threads);
                ASSERT_TRUE(encodeBytes(*engine, input) == expected) << "streams differ";
                ASSERT_TRUE(sameState(*engine, *single)) << "the runs left different rings or trees";
                const auto after = ParallelEncoder::counts();
                if (share == 3) {
                    EXPECT_EQ(after.overflowed, before.overflowed) << "text kept too many records";
                    if (patient) {
                        EXPECT_GT(after.takenSegments, before.takenSegments);
                    }
                } else if (patient) {
                    // (More than the run's first: replays go on after one is given up.)
                    EXPECT_GE(after.overflowed, before.overflowed + 2) << "replays stopped after the first";
                    EXPECT_EQ(after.takenSegments, before.takenSegments) << "a replay without its records was taken";
                }
            }
        }
    }
}

// Replays given up for their records, in a run none of whose replays has been taken, stand the
// workers down; the replays given up with them are no further failures, so a probe goes out
// some segments later and finds the trees exact again, rather than the run's rest going to the
// calling thread alone. The same streams and state at every thread count.
TEST_F(ShortSegments, ReplaysGivenUpWhenTheWorkersStandDownAreNoFurtherFailures) {
    const Bytes input = fourBytePieces(600000, 41);
    auto single = std::make_unique<LzssEncoder>(1);
    const Bytes expected = encodeBytes(*single, input);
    ParallelEncoder::setShape({4096, 65536, true, 64});
    for (int threads : {8, 16}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        const auto before = ParallelEncoder::counts();
        auto engine = std::make_unique<LzssEncoder>(threads);
        ASSERT_TRUE(encodeBytes(*engine, input) == expected) << "streams differ";
        ASSERT_TRUE(sameState(*engine, *single)) << "the runs left different rings or trees";
        const auto after = ParallelEncoder::counts();
        EXPECT_GT(after.handedOver, before.handedOver) << "the workers never stood down";
        EXPECT_GT(after.exactProbes, before.exactProbes) << "no probe went out after the workers stood down";
    }
}

// Binary records of `width` bytes: a big-endian key of `keyBytes` bytes, rising or falling by one
// from a start that `seed` moves, then the record's number, little-endian. Most strings start
// with a zero byte (or, falling, with the key's high bytes): one tree carries most of the work,
// so that a short input is cut into pieces.
Bytes sortedRecords(std::size_t size, int width, int keyBytes, bool rising, std::uint32_t seed) {
    Bytes out;
    std::uint64_t key = rising ? seed % 1000 : 0x3FFFFFFFFull + seed;
    for (std::uint64_t r = 0; out.size() < size; ++r, key = rising ? key + 1 : key - 1) {
        for (int i = keyBytes - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(key >> (8 * i)));
        for (int i = 0; i < width - keyBytes; ++i) out.push_back(static_cast<std::uint8_t>(r >> (8 * i)));
    }
    out.resize(size);
    return out;
}

// 8-byte rising keys, each followed by the next 4 bytes of a text: the zero tree carries most of
// the work and settles soon, the trees of the text's letters (a small part) take longer.
Bytes keyedText(std::size_t size) {
    const Bytes text = sampleText(size);
    Bytes out;
    for (std::uint64_t key = 1000, t = 0; out.size() < size; ++key, t += 4) {
        for (int i = 7; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(key >> (8 * i)));
        out.insert(out.end(), text.begin() + static_cast<std::ptrdiff_t>(t % (size - 4)),
                   text.begin() + static_cast<std::ptrdiff_t>(t % (size - 4) + 4));
    }
    out.resize(size);
    return out;
}

// Short inputs whose tree shares are lopsided are cut into pieces replayed at once. Every way a
// piece can turn out: exact where it begins (rising records), some trees replayed again by the
// caller (rising keys with a little text, whose trees need longer to settle than a warm-up), and
// the rest coded by the caller on the single-thread path where a replay again would be most of a
// piece (warm-ups too short for any tree to settle; falling records, whose zero tree never
// forgets its past, from the start or after pieces that were exact). The same streams and state as the single-thread path at every thread count,
// whether the caller waits for the replays or not (only then are the counts fixed).
TEST_F(ShortSegments, LopsidedShortInputsCutIntoPieces) {
    struct Case {
        const char* name;
        Bytes input;
        std::size_t warmUp;
        // What a patient run must show at MinWorkers threads and more: some piece exact, some
        // piece's trees replayed again, the rest coded on the single-thread path (1 yes, 0 no,
        // -1 either: where the text lands decides).
        int exact, redone, serial;
    };
    const Bytes rising = sortedRecords(250000, 8, 8, true, 3);
    const Case cases[] = {
        {"rising records", rising, 40000, 1, 0, 0},
        {"rising keys, each followed by 4 bytes of text", keyedText(300000), 40000, -1, 1, -1},
        {"rising records, warm-ups of one byte", rising, 1, 0, 0, 1},
        {"falling records", sortedRecords(230001, 12, 8, false, 4), 40000, 0, 0, 1},
        {"rising records, then falling ones", concat({rising, sortedRecords(230001, 12, 8, false, 4)}), 40000, 1, -1,
         1},
    };
    for (const Case& c : cases) {
        auto single = std::make_unique<LzssEncoder>(1);
        const Bytes expected = encodeBytes(*single, c.input);
        for (bool patient : {false, true}) {
            ParallelEncoder::setShape({131072, 65536, patient, 3, c.warmUp});
            for (int threads : {1, 2, 3, 5, 8, 16}) {
                SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(threads) + " threads" +
                             (patient ? ", patient" : ""));
                const auto before = ParallelEncoder::counts();
                auto engine = std::make_unique<LzssEncoder>(threads);
                ASSERT_TRUE(encodeBytes(*engine, c.input) == expected) << "streams differ";
                ASSERT_TRUE(sameState(*engine, *single)) << "the runs left different rings or trees";
                const auto after = ParallelEncoder::counts();
                if (threads < ParallelEncoder::MinWorkers) {
                    EXPECT_EQ(after.cutRuns, before.cutRuns);
                    continue;
                }
                EXPECT_EQ(after.cutRuns, before.cutRuns + 1) << "not cut into pieces";
                EXPECT_EQ(after.serialRuns, before.serialRuns);
                if (patient) {
                    const auto pieces = after.pieces - before.pieces, redone = after.redonePieces - before.redonePieces;
                    const auto serial = after.serialPieces - before.serialPieces;
                    ASSERT_GT(pieces, 0u);
                    auto expect = [](int expected, bool seen, const char* what) {
                        if (expected >= 0) {
                            EXPECT_EQ(seen, expected == 1) << what;
                        }
                    };
                    expect(c.exact, pieces > redone + serial, "exact pieces");
                    expect(c.redone, redone > 0, "pieces with trees replayed again");
                    expect(c.serial, serial > 0, "pieces coded on the single-thread path");
                }
                // The engine serves the next run after a failed write as well.
                EXPECT_EQ(engine->encode(streamOf(c.input), std::fopen("/dev/full", "wb")).status,
                          StreamStatus::WriteFailed);
                EXPECT_TRUE(encodeBytes(*engine, c.input) == expected) << "streams differ after a failed write";
            }
        }
    }
}

// An input of exactly the short-input limit (2 MiB) is short as well: read whole, not two
// segments of which the second has no replay; one byte more makes it long.
TEST(EngineThreads, InputOfTheShortLimitsLengthIsShort) {
    const Bytes limit = sortedRecords(std::size_t(2) << 20, 8, 6, true, 9);
    for (const Bytes& input : {limit, concat({limit, bytesOf("x")})}) {
        auto single = std::make_unique<LzssEncoder>(1);
        const Bytes expected = encodeBytes(*single, input);
        const auto before = ParallelEncoder::counts();
        auto engine = std::make_unique<LzssEncoder>(8);
        ASSERT_TRUE(encodeBytes(*engine, input) == expected) << "streams differ";
        ASSERT_TRUE(sameState(*engine, *single)) << "the runs left different rings or trees";
        const auto after = ParallelEncoder::counts();
        const bool whole = after.cutRuns + after.splitRuns + after.serialRuns >
                           before.cutRuns + before.splitRuns + before.serialRuns;
        EXPECT_EQ(whole, input.size() == limit.size()) << input.size() << " bytes";
    }
}

// A short input replayed by shares of its trees while the caller codes it on its own: the caller
// goes on from the shares' records once they are done (a patient caller codes a first stretch of
// 16 KiB, then waits for them), or codes the whole input first where the shares take longer, or
// sends no shares out while its stretches of 16 KiB tell that the rest codes fast alone (here: as
// it would take less than a day). Either way, and as the caller and the shares race when the
// caller does not wait, the streams and state are those of the single-thread path. Segments of
// 16 KiB, so that inputs up to 128 KiB are short (text, random bytes, few words and three
// letters, none of them mostly one tree).
TEST_F(ShortSegments, SharesRaceTheCallerAndEitherWayTheStreamsAreExact) {
    struct Case {
        const char* kind;
        std::size_t bytes;
    };
    const Case cases[] = {{"text", 100000}, {"random", 131072}, {"words", 90000}, {"text", 70001}, {"letters", 120000}};
    auto single = std::make_unique<LzssEncoder>(1);
    threadsBeforeAnyStart();  // (so that the counts below see no thread of a sanitizer's appear)
    for (const Case& c : cases) {
        const std::string kind = c.kind;
        // (Three letters: bytes of three values at random, so that three trees hold every string
        // and the spaces that the ring starts with are in none of them; three shares, whatever
        // the thread count.)
        const Bytes input = kind == "text"      ? sampleText(c.bytes)
                            : kind == "random"  ? randomBytes(c.bytes, 61)
                            : kind == "letters" ? randomBytes(c.bytes, 62, 3)
                                                : fewWords(c.bytes, 17);
        const Bytes expected = encodeBytes(*single, input);
        enum Caller { Patient, Racing, Gated };
        for (Caller caller : {Patient, Racing, Gated}) {
            const bool patient = caller == Patient;
            ParallelEncoder::Shape shape{16384, 65536, patient};
            shape.shareGate = caller == Gated ? 86400.0 : 0.0;
            ParallelEncoder::setShape(shape);
            for (int threads : {5, 8, 16}) {
                SCOPED_TRACE(kind + ", " + std::to_string(c.bytes) + " bytes, " + std::to_string(threads) +
                             (patient ? " threads, patient" : caller == Racing ? " threads, racing" : " threads, gated"));
                const auto before = ParallelEncoder::counts();
                const int threadsBefore = threadsOfThisProcess();
                auto engine = std::make_unique<LzssEncoder>(threads);
                ASSERT_TRUE(encodeBytes(*engine, input) == expected) << "streams differ";
                ASSERT_TRUE(sameState(*engine, *single)) << "the runs left different rings or trees";
                const auto after = ParallelEncoder::counts();
                ASSERT_EQ(after.splitRuns, before.splitRuns + 1) << "not replayed by shares of the trees";
                if (kind == "letters") {
                    EXPECT_LE(threadsOfThisProcess(), threadsBefore + 3) << "workers started for trees no string is in";
                }
                if (patient) {
                    EXPECT_EQ(after.splitSwitched, before.splitSwitched + 1)
                        << "the caller did not go on from the shares' records after its first stretch";
                }
                EXPECT_EQ(after.splitGated, before.splitGated + (caller == Gated ? 1 : 0));
                EXPECT_EQ(after.splitSwitched + after.splitAlone + after.splitGated,
                          before.splitSwitched + before.splitAlone + before.splitGated + 1)
                    << "a run that did not end one way";
            }
        }
    }
}

// Replays that go on through several segments after one warm-up (here up to 4 and 8), on an input
// that settles (random bytes, then 4-byte pieces) and whose length puts its end on and around a
// segment's edge: the segments they go on to are taken, and the streams and state are those of the single-thread path, whether the
// caller waits for the replays or not. A replay takes a quarter of the slots at most (two
// segments at eight threads, five at sixteen); where there are fewer than eight, replays keep to
// one segment and the streams are the same.
TEST_F(ShortSegments, ReplaysThroughSeveralSegmentsAreTakenAndExact) {
    Bytes base = randomBytes(160000, 51);
    const Bytes pieces = fourBytePieces(220000, 52);
    base.insert(base.end(), pieces.begin(), pieces.end());
    auto single = std::make_unique<LzssEncoder>(1);
    // (Threads and the segments a replay may go through: sixteen threads have twenty slots,
    // eight have ten, five have six.)
    const std::pair<int, int> runs[] = {{5, 8}, {8, 8}, {16, 4}, {16, 8}};
    for (std::size_t end : {std::size_t(90 * 4096), std::size_t(90 * 4096 + 17), std::size_t(91 * 4096 - 1)}) {
        const Bytes input(base.begin(), base.begin() + static_cast<std::ptrdiff_t>(end));
        const Bytes expected = encodeBytes(*single, input);
        for (const auto& [threads, span] : runs) {
            for (bool patient : {true, false}) {
                ParallelEncoder::setShape({4096, 131072, patient, 3, ParallelEncoder::DefaultShape.pieceWarmUp, span});
                SCOPED_TRACE(std::to_string(end) + " bytes, " + std::to_string(threads) + " threads, up to " +
                             std::to_string(span) + " segments a replay" + (patient ? ", patient" : ""));
                const auto before = ParallelEncoder::counts();
                auto engine = std::make_unique<LzssEncoder>(threads);
                ASSERT_TRUE(encodeBytes(*engine, input) == expected) << "streams differ";
                ASSERT_TRUE(sameState(*engine, *single)) << "the runs left different rings or trees";
                const auto after = ParallelEncoder::counts();
                if (threads == 5) {
                    EXPECT_EQ(after.longReplays, before.longReplays) << "long replays with few slots";
                } else if (patient) {
                    EXPECT_GT(after.longReplays, before.longReplays) << "no replay went on to more segments";
                    EXPECT_GT(after.takenOnward, before.takenOnward) << "no segment a replay went on to was taken";
                    // (More segments taken that replays went on to than there were such replays:
                    // some went through three or more.)
                    if (threads == 16) {
                        EXPECT_GT(after.takenOnward - before.takenOnward, after.longReplays - before.longReplays);
                    }
                    EXPECT_EQ(after.overflowed, before.overflowed);
                }
            }
        }
    }
}

}  // namespace
