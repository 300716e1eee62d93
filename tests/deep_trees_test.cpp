// Deep trees: sorted inputs make the match finder's trees long chains, where an insertion takes
// its answer and its place from the tree's key order instead of a walk. Checked in lockstep
// against the walk from the root: every insertion's match, every link of every tree, and the key
// order and depths themselves, with the trees made to switch between the two all the time; and
// the engine's streams at several thread counts against the plain model.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <random>
#include <string>

#include "lzss_encoder.h"
#include "match_finder_impl.h"
#include "parallel_encoder.h"
#include "plain_encoder.h"
#include "stream_helpers.h"

namespace {

using match_finder_detail::matchLength;
using match_finder_detail::matchPosition;

void putBigEndian(Bytes& out, std::uint64_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Sorted inputs of the kinds met in practice: binary records with rising or falling keys, CSV
// lines with rising ids, log lines with rising time stamps. `seed` varies the start and steps.
Bytes deepInput(const std::string& kind, std::size_t size, std::uint32_t seed) {
    std::mt19937 random(seed);
    Bytes out;
    char line[128];
    if (kind == "rising") {
        for (std::uint64_t k = random() % 100000; out.size() < size; k += 1 + random() % 3) putBigEndian(out, k, 8);
    } else if (kind == "falling") {
        for (std::uint64_t k = 0; out.size() < size; ++k) {
            putBigEndian(out, 0x3FFFFFFFFull - k * (1 + seed % 2), 8);
            for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(k >> (8 * i)));
        }
    } else if (kind == "csv") {
        for (unsigned id = 1000 + random() % 1000; out.size() < size; ++id) {
            std::snprintf(line, sizeof line, "%u,item%u,%u.%02u\n", id, static_cast<unsigned>(random() % 50),
                          static_cast<unsigned>(random() % 1000), static_cast<unsigned>(random() % 100));
            for (const char* c = line; *c; ++c) out.push_back(static_cast<std::uint8_t>(*c));
        }
    } else {
        std::uint64_t ms = random() % 100000;
        for (unsigned seq = 0; out.size() < size; ++seq) {
            ms += 1 + random() % 30;
            std::snprintf(line, sizeof line, "12:%02u:%02u.%03u host%u job %u done\n",
                          static_cast<unsigned>(ms / 60000 % 60), static_cast<unsigned>(ms / 1000 % 60),
                          static_cast<unsigned>(ms % 1000), static_cast<unsigned>(random() % 3), seq);
            for (const char* c = line; *c; ++c) out.push_back(static_cast<std::uint8_t>(*c));
        }
    }
    out.resize(size);
    return out;
}

// The neighbour that a tracked insertion of r names: r's predecessor or successor in its tree
// (r is a leaf there, so both lie on its path: its parent, and the ancestor where the path last
// turned the other way), sharing `length` bytes with r's string.
::testing::AssertionResult nextToAndSharing(const MatchFinder& f, int r, int neighbour, int length) {
    int before = MatchFinder::NoNode, after = MatchFinder::NoNode;
    for (int c = r, up = f.parent(r); up < MatchFinder::NoNode; c = up, up = f.parent(up)) {
        if (f.rightChild(up) == c && before == MatchFinder::NoNode) before = up;
        if (f.leftChild(up) == c && after == MatchFinder::NoNode) after = up;
    }
    if (neighbour != before && neighbour != after)
        return ::testing::AssertionFailure() << neighbour << " is not next to " << r;
    int shared = 0;
    while (shared < MatchFinder::MaxMatch && f.ring[r + shared] == f.ring[neighbour + shared]) ++shared;
    if (shared != length) return ::testing::AssertionFailure() << "shares " << shared << " bytes, not " << length;
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult sameLinks(const MatchFinder& a, const MatchFinder& b) {
    for (int v = 0; v < 256; ++v)
        if (a.rightChild(MatchFinder::rootSlot(v)) != b.rightChild(MatchFinder::rootSlot(v)))
            return ::testing::AssertionFailure() << "root of tree " << v;
    for (int p = 0; p < MatchFinder::RingSize; ++p) {
        if (a.parent(p) != b.parent(p)) return ::testing::AssertionFailure() << "parent of " << p;
        if (a.parent(p) != MatchFinder::NoNode &&
            (a.leftChild(p) != b.leftChild(p) || a.rightChild(p) != b.rightChild(p)))
            return ::testing::AssertionFailure() << "children of " << p;
    }
    return ::testing::AssertionSuccess();
}

// Switching bounds under which no tree ever keeps a key order: the plain walk.
MatchFinder::DeepSwitching neverSwitching() {
    MatchFinder::DeepSwitching never;
    never.onSteps = 1 << 30;
    never.burstSteps = 1 << 30;
    return never;
}

// The encoder's loop over `input` on two match finders: `walk` inserts every string by the walk
// from the root and never keeps a key order; `deep` inserts the way the single-thread path does
// (from either of its hints inside a pair, the tracked forms where a unit ends), and at random by
// the other forms. Both must hold the same links, `deep` the exact key order and depths (checked
// after every step at first, then after every fourth), and every insertion whose match the
// encoder reads the same match.
void lockstep(const Bytes& input, const MatchFinder::DeepSwitching& switching, std::uint32_t seed,
              std::uint64_t& switches, std::uint64_t& neighbours) {
    auto walk = std::make_unique<MatchFinder>();
    auto deep = std::make_unique<MatchFinder>();
    walk->setDeepSwitching(neverSwitching());
    deep->setDeepSwitching(switching);
    std::mt19937 random(seed);
    for (MatchFinder* f : {walk.get(), deep.get()}) {
        f->resetTrees();
        for (int i = 0; i < MatchFinder::FirstCodePosition; ++i) f->ring[i] = ' ';
    }
    const int first = MatchFinder::FirstCodePosition;
    std::size_t next = 0;
    int lookahead = 0;
    for (; lookahead < MatchFinder::MaxMatch && next < input.size(); ++lookahead, ++next)
        walk->ring[first + lookahead] = deep->ring[first + lookahead] = input[next];
    for (int i = 1; i <= MatchFinder::MaxMatch; ++i) {
        walk->insertString(first - i);
        deep->insertNode<false>(first - i);
    }
    walk->insertString(first);
    deep->insertString(first);
    ASSERT_TRUE(sameLinks(*walk, *deep));
    int codePosition = first, writePosition = 0;
    std::uint64_t step = 0;
    std::uint32_t closest = 0;  // what the last insertion into `deep` returned
    while (lookahead > 0) {
        int length = std::min<int>(walk->bestLength, lookahead);
        const int source = walk->bestPosition;
        if (length < MatchFinder::MinPairLength) length = 1;
        for (int j = 0; j < length; ++j, ++step) {
            SCOPED_TRACE("step " + std::to_string(step));
            walk->removeString(writePosition);
            deep->removeNode(writePosition);
            if (next < input.size()) {
                const std::uint8_t b = input[next++];
                for (MatchFinder* f : {walk.get(), deep.get()}) {
                    f->ring[writePosition] = b;
                    if (writePosition < MatchFinder::MirrorLength) f->ring[MatchFinder::RingSize + writePosition] = b;
                }
            } else {
                --lookahead;
            }
            writePosition = (writePosition + 1) & (MatchFinder::RingSize - 1);
            codePosition = (codePosition + 1) & (MatchFinder::RingSize - 1);
            if (lookahead == 0) break;
            walk->insertString(codePosition);
            const bool last = j + 1 == length;
            // Either hint of the single-thread path: the string after the pair's source by as
            // many bytes, or the one after the node that the last insertion returned.
            const bool fromClosest = random() % 2 == 0;
            const int hint = (fromClosest ? matchPosition(closest) + 1 : source + j + 1) & (MatchFinder::RingSize - 1);
            const int shared = fromClosest ? matchLength(closest) - 1 : length - j - 1;
            const bool hinted = shared >= 2 && deep->parent(hint) != MatchFinder::NoNode &&
                                deep->ring[hint] == deep->ring[codePosition];
            const unsigned form = random() % 8;
            if (last || form == 0) {
                // The match is read: the forms that give the walk's answer.
                std::uint32_t match;
                if (hinted && form < 5) {
                    match = deep->insertTrackedNear(codePosition, hint);
                } else if (form < 7) {
                    match = deep->insertTracked(codePosition);
                } else {
                    deep->insertString(codePosition);
                    match = match_finder_detail::packMatch(deep->bestLength, deep->bestPosition);
                }
                closest = match;
                // The single-thread path takes the neighbour for the next hint when there is one.
                if (deep->neighbour() != MatchFinder::NoNode) {
                    ASSERT_TRUE(nextToAndSharing(*deep, codePosition, deep->neighbour(), matchLength(match)));
                    closest = match_finder_detail::packMatch(matchLength(match), deep->neighbour());
                    ++neighbours;
                }
                ASSERT_EQ(matchLength(match), walk->bestLength);
                // (After a length of 0 the position is stale; from a hint, below a pair's
                // length it may be any node.)
                const bool exact = walk->bestLength >= MatchFinder::MinPairLength ||
                                   (walk->bestLength > 0 && (!hinted || form >= 5));
                if (exact) {
                    ASSERT_EQ(matchPosition(match), walk->bestPosition) << "length " << walk->bestLength;
                }
            } else if (hinted) {
                closest = deep->insertNear(codePosition, hint);
            } else {
                deep->insertNode<false>(codePosition);
                closest = 0;
            }
            // The links and the order after every step at first, then after every fourth (a fault
            // in them stays until it is seen).
            if (step < 3000 || step % 4 == 0) {
                ASSERT_TRUE(sameLinks(*walk, *deep));
                ASSERT_TRUE(deep->deepOrderExact());
            }
        }
    }
    ASSERT_TRUE(sameLinks(*walk, *deep));
    ASSERT_TRUE(deep->deepOrderExact());
    switches += deep->deepSwitches();
}

struct SwitchingCase {
    const char* name;
    MatchFinder::DeepSwitching switching;
};

TEST(DeepTrees, EveryInsertionAsTheWalkInLockstep) {
    const SwitchingCase cases[] = {
        {"switching at every insertion", {1, 0, 1 << 30, 0}},
        {"switching every few insertions", {3, 1, 4, 2}},
        {"on from the first window", {16, 0, 0, 0}},
        {"the engine's bounds", MatchFinder::DeepSwitching{}},
    };
    const std::size_t size = 12000;
    for (const char* kind : {"rising", "falling", "csv", "log"}) {
        for (const SwitchingCase& c : cases) {
            SCOPED_TRACE(std::string(kind) + ", " + c.name);
            std::uint64_t switches = 0, neighbours = 0;
            for (std::uint32_t seed : {1u, 2u}) {
                lockstep(deepInput(kind, size, seed), c.switching, seed, switches, neighbours);
                if (HasFatalFailure()) return;
            }
            if (c.switching.window < 16) {
                EXPECT_GT(switches, 100u) << "the trees hardly switched";
            } else if (c.switching.onSteps == 0) {
                EXPECT_GT(switches, 0u) << "no tree took its key order";
                EXPECT_GT(neighbours, 0u) << "no tracked insertion named a neighbour";
            }
        }
    }
}

// Inputs that are not sorted keep working when trees switch all the time: text with its copies,
// two letters, zeros, and short runs of each.
TEST(DeepTrees, OrdinaryInputsInLockstep) {
    struct Input {
        const char* name;
        Bytes bytes;
    };
    Bytes sortedThenText = deepInput("rising", 12000, 3);
    const Bytes text = sampleText(12000);
    sortedThenText.insert(sortedThenText.end(), text.begin(), text.end());
    const Input inputs[] = {
        {"text", sampleText(12000)},         {"binary-like", sampleBinary(12000)},
        {"two letters", randomBytes(12000, 9, 2)}, {"zeros", repeated(0, 9000)},
        {"short", bytesOf("abcabcabcabd")},   {"sorted, then text", sortedThenText},
    };
    for (const Input& input : inputs) {
        SCOPED_TRACE(input.name);
        std::uint64_t switches = 0, neighbours = 0;
        lockstep(input.bytes, {1, 0, 1 << 30, 0}, 5, switches, neighbours);
        if (HasFatalFailure()) return;
        lockstep(input.bytes, {2, 1, 3, 1}, 6, switches, neighbours);
        if (HasFatalFailure()) return;
    }
}

// A walk deeper than the burst bound switches its tree at once, long before the window's end;
// without it the tree waits for its judgement. Either way the links are those of the walk.
TEST(DeepTrees, ADeepWalkSwitchesItsTreeAtOnce) {
    struct Case {
        const char* name;
        int burstSteps;
        bool switches;
    };
    const Case cases[] = {{"burst bound 64", 64, true}, {"burst bound 200", 200, true}, {"no burst bound", 1 << 30, false}};
    const Bytes input = deepInput("rising", 6000, 7);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto walk = std::make_unique<MatchFinder>();
        auto deep = std::make_unique<MatchFinder>();
        walk->setDeepSwitching(neverSwitching());
        MatchFinder::DeepSwitching switching;
        switching.window = 60000;  // never judged in this input
        switching.burstSteps = c.burstSteps;
        deep->setDeepSwitching(switching);
        for (MatchFinder* f : {walk.get(), deep.get()}) {
            f->resetTrees();
            for (std::size_t t = 0; t < input.size(); ++t) {
                const int w = static_cast<int>(t & (MatchFinder::RingSize - 1));
                f->removeNode(w);
                f->ring[w] = input[t];
                if (w < MatchFinder::MirrorLength) f->ring[MatchFinder::RingSize + w] = input[t];
                const std::size_t q = t - (MatchFinder::MaxMatch - 1);
                if (t >= MatchFinder::MaxMatch - 1) f->insertString(static_cast<int>(q & (MatchFinder::RingSize - 1)));
            }
        }
        EXPECT_EQ(deep->deepTrees() > 0, c.switches);
        EXPECT_EQ(deep->deepSwitches() > 0, c.switches);
        EXPECT_TRUE(sameLinks(*walk, *deep));
        EXPECT_TRUE(deep->deepOrderExact());
    }
}

// A copy holds the same trees and goes on as the original does, whether or not the original
// keeps key orders; copyTrees() takes some trees over from another match finder.
TEST(DeepTrees, CopiesGoOnAsTheOriginal) {
    const Bytes input = deepInput("rising", 30000, 4);
    auto a = std::make_unique<MatchFinder>();
    a->setDeepSwitching({8, 0, 0, 0});
    a->resetTrees();
    int p = 0;
    auto feed = [&input](MatchFinder& f, int from, int to) {
        for (int t = from; t < to; ++t) {
            const int w = t & (MatchFinder::RingSize - 1);
            f.removeNode(w);
            f.ring[w] = input[static_cast<std::size_t>(t)];
            if (w < MatchFinder::MirrorLength) f.ring[MatchFinder::RingSize + w] = input[static_cast<std::size_t>(t)];
            const int q = (t - (MatchFinder::MaxMatch - 1)) & (MatchFinder::RingSize - 1);
            if (t >= MatchFinder::MaxMatch - 1) f.insertString(q);
        }
    };
    feed(*a, 0, 12000);
    p = 12000;
    ASSERT_GT(a->deepTrees(), 0);
    auto b = std::make_unique<MatchFinder>(*a);
    EXPECT_TRUE(sameLinks(*a, *b));
    EXPECT_EQ(b->deepTrees(), 0);
    feed(*a, p, p + 8000);
    feed(*b, p, p + 8000);
    EXPECT_TRUE(sameLinks(*a, *b));
    EXPECT_TRUE(a->deepOrderExact() && b->deepOrderExact());
    // Trees taken over from a match finder at an earlier point, then both go on.
    auto c = std::make_unique<MatchFinder>();
    *c = *a;
    bool all[256];
    std::fill(all, all + 256, true);
    feed(*a, p + 8000, p + 8001);
    feed(*c, p + 8000, p + 8001);
    c->copyTrees(*a, all);
    feed(*a, p + 8001, p + 16000);
    feed(*c, p + 8001, p + 16000);
    EXPECT_TRUE(sameLinks(*a, *c));
    EXPECT_TRUE(a->deepOrderExact() && c->deepOrderExact());
    *b = *a;
    EXPECT_TRUE(sameLinks(*a, *b));
}

// The engine's streams on sorted inputs not kept anywhere, at each thread count: with the
// engine's segments and bounds, with segments short enough that replays from empty trees start
// all along the input, and with those and trees that switch all the time.
TEST(DeepTrees, SameStreamsAsThePlainModelAtEveryThreadCount) {
    struct Shape {
        const char* name;
        ParallelEncoder::Shape segments;
        MatchFinder::DeepSwitching switching;
    };
    const Shape shapes[] = {
        {"the engine's shape", ParallelEncoder::DefaultShape, MatchFinder::DeepSwitching{}},
        {"short segments", {4096, 8192, true}, MatchFinder::DeepSwitching{}},
        {"short segments, switching all the time", {4096, 8192, true}, {64, 0, 1 << 30, 3}},
    };
    for (const char* kind : {"rising", "falling", "csv", "log"}) {
        const Bytes input = deepInput(kind, 100000, 11);
        auto plain = std::make_unique<PlainEncoder>();
        const Bytes expected = encodeBytes(*plain, input);
        for (int threads : {1, 2, 3, 5, 8, 16}) {
            for (const Shape& shape : shapes) {
                SCOPED_TRACE(std::string(kind) + ", " + std::to_string(threads) + " threads, " + shape.name);
                ParallelEncoder::setShape(shape.segments);
                MatchFinder::setDefaultDeepSwitching(shape.switching);
                auto engine = std::make_unique<LzssEncoder>(threads);
                const bool same = encodeBytes(*engine, input) == expected;
                ParallelEncoder::setShape(ParallelEncoder::DefaultShape);
                MatchFinder::setDefaultDeepSwitching(MatchFinder::DeepSwitching{});
                ASSERT_TRUE(same) << "streams differ";
            }
        }
    }
}

}  // namespace
