// The match finder's trees: targeted cases, and a randomized sequence of insertions and removals
// checked after every step against the tree invariants, a brute-force best match and the plain
// model.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <string>

#include "match_finder.h"
#include "plain_encoder.h"

namespace {

// The engine's match finder, under another name than the fixture that tests it.
using Finder = ::MatchFinder;

constexpr int NoNode = Finder::NoNode;

int compareStrings(const std::uint8_t* ring, int a, int b) {
    return std::memcmp(ring + a + 1, ring + b + 1, Finder::MaxMatch - 1);
}

int commonPrefix(const std::uint8_t* ring, int a, int b) {
    int i = 0;
    while (i < Finder::MaxMatch && ring[a + i] == ring[b + i]) ++i;
    return i;
}

// Checks invariants 1-4 of the trees; returns a description of the first violation, or "".
std::string checkTrees(const Finder& e) {
    std::set<int> seen;
    std::string error;
    for (int b = 0; b < 256 && error.empty(); ++b) {
        const int slot = Finder::rootSlot(b);
        const int root = e.rightChild(slot);
        if (root == NoNode) continue;
        if (e.parent(root) != slot) return "root of tree " + std::to_string(b) + " does not point to its slot";
        // Iterative in-order walk; each node must be in order after its predecessor.
        std::vector<int> stack;
        int node = root, previous = -1;
        while ((node != NoNode || !stack.empty())) {
            if (node != NoNode) {
                if (!seen.insert(node).second) return "node " + std::to_string(node) + " reached twice";
                if (e.ring[node] != b) return "node " + std::to_string(node) + " in the wrong tree";
                for (int child : {e.leftChild(node), e.rightChild(node)})
                    if (child != NoNode && e.parent(child) != node)
                        return "child " + std::to_string(child) + " does not point to its parent";
                stack.push_back(node);
                node = e.leftChild(node);
                continue;
            }
            node = stack.back();
            stack.pop_back();
            if (previous >= 0 && compareStrings(e.ring, previous, node) >= 0)
                return "nodes " + std::to_string(previous) + " and " + std::to_string(node) + " out of order";
            previous = node;
            node = e.rightChild(node);
        }
    }
    for (int p = 0; p < Finder::RingSize; ++p)
        if ((e.parent(p) != NoNode) != (seen.count(p) == 1))
            return "parent entry of " + std::to_string(p) + " disagrees with tree membership";
    return "";
}

class MatchFinder : public ::testing::Test {
protected:
    void SetUp() override {
        std::memset(e->ring, 0x00, sizeof e->ring);
        e->resetTrees();
    }
    // Stores `text` as the string of position p (rest of the 18 bytes 0x00), keeping the mirror.
    void setString(int p, const std::string& text) {
        for (int i = 0; i < Finder::MaxMatch; ++i) {
            const int j = (p + i) % Finder::RingSize;
            const auto byte = static_cast<std::uint8_t>(i < static_cast<int>(text.size()) ? text[i] : 0);
            e->ring[j] = byte;
            if (j < Finder::MirrorLength) e->ring[Finder::RingSize + j] = byte;
        }
    }
    void insert(int p, const std::string& text) {
        setString(p, text);
        e->insertString(p);
        ASSERT_EQ(checkTrees(*e), "");
    }
    std::unique_ptr<Finder> e = std::make_unique<Finder>();
};

TEST_F(MatchFinder, FirstInsertionBecomesTheRoot) {
    e->bestPosition = 1234;
    insert(10, "abc");
    EXPECT_EQ(e->bestLength, 0);
    EXPECT_EQ(e->bestPosition, 1234);
    EXPECT_EQ(e->rightChild(Finder::rootSlot('a')), 10);
    EXPECT_EQ(e->parent(10), Finder::rootSlot('a'));
}

TEST_F(MatchFinder, EqualStringTakesTheNodesPlace) {
    insert(100, "mmm");
    insert(200, "mab");
    insert(300, "mzz");
    insert(400, "mmm");
    EXPECT_EQ(e->bestLength, 18);
    EXPECT_EQ(e->bestPosition, 100);
    EXPECT_EQ(e->parent(100), NoNode);
    EXPECT_EQ(e->rightChild(Finder::rootSlot('m')), 400);
    EXPECT_EQ(e->leftChild(400), 200);
    EXPECT_EQ(e->rightChild(400), 300);
    EXPECT_EQ(e->parent(200), 400);
}

TEST_F(MatchFinder, NearestTheRootWinsAmongEquallyLongMatches) {
    insert(500, "xab1");  // root
    insert(20, "xab0");   // left of the root; as long a match for "xab2" but met later
    insert(30, "xab2");
    EXPECT_EQ(e->bestLength, 3);
    EXPECT_EQ(e->bestPosition, 500);
}

TEST_F(MatchFinder, BytesCompareUnsigned) {
    insert(1, "q\x01");
    insert(2, "q\xff");
    EXPECT_EQ(e->rightChild(1), 2);
    EXPECT_EQ(e->leftChild(1), NoNode);
}

TEST_F(MatchFinder, StringsNearTheEndReadThroughTheMirror) {
    // Position 4090's bytes 6..17 come from ring positions 0..11 through the mirror.
    insert(1000, "kkkkkkABCDEFGHIJKL");
    setString(4090, "kkkkkkABCDEFGHIJKL");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(e->ring + 4096), 12), "ABCDEFGHIJKL");
    e->insertString(4090);
    EXPECT_EQ(e->bestLength, 18);
    EXPECT_EQ(e->bestPosition, 1000);
}

TEST_F(MatchFinder, Removals) {
    // Tree of 'r' (second byte in brackets):
    //              500(m)
    //         300(f)     700(t)
    //      200(c)  400(h)
    //                450(j)
    //             420(i)
    insert(500, "rm");
    insert(300, "rf");
    insert(700, "rt");
    insert(200, "rc");
    insert(400, "rh");
    insert(450, "rj");
    insert(420, "ri");  // left child of 450

    // Not in any tree: nothing changes.
    e->removeString(999);
    EXPECT_EQ(checkTrees(*e), "");

    // Two children, left child (300) has a right child: the rightmost of the left subtree (450)
    // replaces the root, and 450's left child (420) moves up to be 400's right child.
    e->removeString(500);
    ASSERT_EQ(checkTrees(*e), "");
    EXPECT_EQ(e->rightChild(Finder::rootSlot('r')), 450);
    EXPECT_EQ(e->parent(450), Finder::rootSlot('r'));
    EXPECT_EQ(e->leftChild(450), 300);
    EXPECT_EQ(e->rightChild(450), 700);
    EXPECT_EQ(e->rightChild(400), 420);
    EXPECT_EQ(e->parent(500), NoNode);

    // Two children, left child (200) has no right child: it takes 300's place, keeps its left
    // subtree and gains 300's right subtree.
    e->removeString(300);
    ASSERT_EQ(checkTrees(*e), "");
    EXPECT_EQ(e->leftChild(450), 200);
    EXPECT_EQ(e->rightChild(200), 400);

    // A leaf: its parent's entry empties.
    e->removeString(700);
    ASSERT_EQ(checkTrees(*e), "");
    EXPECT_EQ(e->rightChild(450), NoNode);

    // Draining the tree empties the root slot.
    for (int p : {450, 200, 400, 420}) e->removeString(p);
    EXPECT_EQ(checkTrees(*e), "");
    EXPECT_EQ(e->rightChild(Finder::rootSlot('r')), NoNode);
}

// Random insertions and removals over a ring with many repeated strings, step for step against the
// plain model, with the invariants and a brute-force best match checked after each step.
TEST_F(MatchFinder, RandomSequenceKeepsTheInvariants) {
    auto plain = std::make_unique<PlainEncoder>();
    std::mt19937 gen(2024);
    const char* const pieces[] = {"ab", "abab", "aab", "b", "\xff\x01"};
    std::string text;
    while (text.size() < Finder::RingSize) text += pieces[gen() % (sizeof pieces / sizeof *pieces)];
    for (int p = 0; p < Finder::RingSize + Finder::MirrorLength; ++p)
        e->ring[p] = static_cast<std::uint8_t>(text[p % Finder::RingSize]);
    std::memcpy(plain->ring, e->ring, sizeof plain->ring);
    plain->resetTrees();

    std::vector<int> members;
    int fullMatches = 0;
    for (int step = 0; step < 6000; ++step) {
        const bool insert = members.empty() || gen() % 3 != 0;
        if (insert) {
            int r;
            do r = static_cast<int>(gen() % Finder::RingSize);
            while (e->parent(r) != NoNode);
            int brute = 0;
            for (int m : members)
                if (e->ring[m] == e->ring[r]) brute = std::max(brute, commonPrefix(e->ring, m, r));
            e->insertString(r);
            plain->insertString(r);
            ASSERT_EQ(e->bestLength, brute) << "step " << step;
            ASSERT_EQ(e->bestLength, plain->bestLength) << "step " << step;
            if (e->bestLength > 0) {
                ASSERT_EQ(e->bestPosition, plain->bestPosition) << "step " << step;
                ASSERT_EQ(commonPrefix(e->ring, e->bestPosition, r), brute);
            }
            if (e->bestLength == Finder::MaxMatch) {
                ++fullMatches;
                members.erase(std::find(members.begin(), members.end(), e->bestPosition));
            }
            members.push_back(r);
        } else {
            const std::size_t k = gen() % members.size();
            e->removeString(members[k]);
            plain->removeString(members[k]);
            members.erase(members.begin() + static_cast<long>(k));
        }
        ASSERT_EQ(checkTrees(*e), "") << "step " << step;
        for (int p = 0; p < Finder::RingSize; ++p) {
            ASSERT_EQ(e->parent(p), plain->parent[p]) << "step " << step << " position " << p;
            if (e->parent(p) != NoNode) {
                ASSERT_EQ(e->leftChild(p), plain->leftChild[p]) << "step " << step << " position " << p;
                ASSERT_EQ(e->rightChild(p), plain->rightChild[p]) << "step " << step << " position " << p;
            }
        }
    }
    EXPECT_GT(fullMatches, 10) << "the sequence should exercise replacement by equal strings";
}

}  // namespace
