// The match finder of the LZSS engine: a ring of 4096 bytes (with a mirror of its first 17 bytes
// behind its end) and 256 binary search trees of ring positions, one per first byte value, ordered
// by the following 17 bytes. The encoders keep one each (the threaded one, one per worker); it is
// internal to the engine: users see LzssEncoder alone. The walks themselves are defined in
// match_finder_impl.h, so that the encoders' loops inline them.
#ifndef TARNWICK_MATCH_FINDER_H
#define TARNWICK_MATCH_FINDER_H

#include <cstdint>
#include <memory>

#include "stream_format.h"

class MatchFinder {
public:
    static constexpr int RingSize = stream_format::RingSize;
    static constexpr int MaxMatch = stream_format::MaxMatch;
    static constexpr int MinPairLength = stream_format::MinPairLength;
    static constexpr int NoNode = RingSize;
    // Entries behind the ring that repeat its first MaxMatch - 1 bytes, so that the string of any
    // position can be read without wrapping.
    static constexpr int MirrorLength = stream_format::MirrorLength;
    static constexpr int FirstCodePosition = stream_format::FirstCodePosition;  // 4078

    // A new match finder is all zero: every ring byte 0x00, every tree entry 0.
    MatchFinder();
    // One that is to be assigned before any other use: its ring and tree entries are left
    // unwritten, so that their pages are first written (each a fault) by whoever assigns it.
    struct Unfilled {};
    explicit MatchFinder(Unfilled);
    // Copies hold the same ring, trees and best match; the key orders kept for deep trees are
    // not copied (the copy builds its own once its trees call for them). An assignment keeps the
    // target's memory for them.
    MatchFinder(const MatchFinder& other);
    MatchFinder& operator=(const MatchFinder& other);
    ~MatchFinder();

    // ring[0..4095] is the ring; ring[4096..4112] mirrors ring[0..16]. Whoever stores ring[j]
    // for j < 17 stores ring[4096 + j] too. The string of position p is ring[p..p+17].
    std::uint8_t ring[RingSize + MirrorLength];

    // Position where the best match of the last insertString() begins, and its length (0..18).
    // bestPosition changes only when a match is found: after a length of 0 it is stale.
    std::int32_t bestPosition = 0;
    std::int32_t bestLength = 0;

    // After a tracked insertion (insertString(), insertTracked(), insertTrackedNear()) into a tree
    // that keeps its key order: a node next to the new string in that order that shares the best
    // match's length with it. It lies nearer the strings that follow than the match itself, the
    // first such node on the walk, which in a tree of sorted strings is a whole run of equal
    // prefixes away. NoNode after other tracked insertions.
    int neighbour() const { return neighbour_; }

    // Empties all 256 trees: root slots and parent entries of positions 0..4095 become NoNode.
    // Leaves the ring and the child entries of positions alone.
    void resetTrees();

    // Inserts position r into the tree of byte value ring[r], ordered by string bytes 1..17
    // (unsigned), and reports the longest match on the walk in bestLength/bestPosition; among
    // equally long matches the one nearest the root wins. A node with an equal string is replaced
    // by r and leaves its tree (bestLength 18, bestPosition that node).
    // Precondition: 0 <= r < RingSize, r is in no tree, and ring[r..r+17] holds its string; the
    // strings of positions in a tree do not change while they are in it.
    void insertString(int r);

    // Takes position p (0 <= p < RingSize) out of its tree; does nothing when p is in no tree.
    // A node with two children is replaced by its in-order predecessor.
    void removeString(int p);

    // Links of the trees. Positions 0..4095 are nodes; root slot of byte value b is
    // rootSlot(b) = 4097 + b and only has a right child (the root). NoNode names no node;
    // parent(p) is NoNode exactly when p is in no tree, and a root's parent is its root slot.
    static constexpr int rootSlot(int b) { return RingSize + 1 + b; }
    int leftChild(int p) const { return nodes_[p].child[0]; }
    int rightChild(int i) const { return nodes_[i].child[1]; }
    int parent(int p) const { return parent_[p]; }

    // The fast forms of the operations above, which the encoders drive. Each has the
    // precondition of insertString() or removeString().

    // Empties the child links of r before r is inserted.
    void prepareNode(int r);
    // insertString(); with Track false the best match is not kept (for insertions whose match
    // is never read).
    template <bool Track>
    void insertNode(int r);
    // insertString(), returning its best match as packMatch(length, position)
    // (match_finder_impl.h). The longest match lies next to r in its tree's order.
    std::uint32_t insertTracked(int r);
    // Inserts r where insertString() would, starting from `hint` (a node of r's tree whose string
    // shares at least two bytes with r's) rather than from the root. For insertions whose match is
    // never read: bestLength and bestPosition are left as they are, except after a full match or
    // the fallback to the walk from the root (when r's place lies more than a few steps along the
    // in-order thread). Returns the node next to r with the longer shared prefix, packed as
    // insertTracked() does.
    std::uint32_t insertNear(int r, int hint);
    // insertTracked() from `hint`, as insertNear() takes it: the same insertion, and the same
    // match whenever it is MinPairLength bytes or longer (a shorter one comes with its length and
    // some node); bestLength and bestPosition are left as they are, except after a full match or
    // the fallback to the walk from the root.
    std::uint32_t insertTrackedNear(int r, int hint);
    // removeString().
    void removeNode(int p);
    // Position r, whose string equals that of node c, takes c's place, and c leaves the tree;
    // c hangs below `parentOfC` on `side` (0 left, 1 right). Sets the best match to c, 18 bytes.
    void replaceNode(int c, int r, int parentOfC, int side);

    // Sets differ[b] for every byte value b whose tree differs between this match finder and
    // `other` in any link (root, parent or child of any node); leaves the other entries alone.
    // Precondition: both hold the same ring, so that a position belongs to the same tree in both.
    void markDifferingTrees(const MatchFinder& other, bool differ[256]) const;

    // Makes the trees of the byte values that `which` marks those of `from`, link for link; the
    // trees of other byte values, the ring and the best match stay as they are.
    // Precondition: both hold the same ring.
    void copyTrees(const MatchFinder& from, const bool which[256]);

    // Deep trees. A tree whose walks from the root have grown deep (sorted input makes long
    // chains) gets its key order kept beside the links, each node with its depth; from these an
    // insertion finds the walk's exact answer, and its place, with a binary search instead of
    // the walk. The links stay exactly those of the walk. Each tree is judged every `window`
    // insertions: by the nodes its walks from the root took (or would have taken) per insertion,
    // it switches to the key order above `onSteps` and back below `offSteps`; a tree that
    // switches back soon after switching on waits twice as long as the last time before it may
    // switch again (up to 2^maxBackoff windows). A single walk from the root that takes more
    // than `burstSteps` nodes switches its tree at once, without waiting for the window's end
    // (a burst of sorted strings builds a chain within one window). The defaults suit the
    // engine; tests force small values so that trees switch all the time.
    struct DeepSwitching {
        int window = 256;
        int onSteps = 96;
        int offSteps = 12;
        int maxBackoff = 6;
        int burstSteps = 64;
    };
    void setDeepSwitching(const DeepSwitching& s);
    // The bounds of the match finders made from now on (the engine's own among them; tests and
    // fuzz targets set them while no engine runs).
    static void setDefaultDeepSwitching(const DeepSwitching& s);
    static DeepSwitching defaultDeepSwitching();
    // How many times trees have switched either way since this match finder was made.
    std::uint64_t deepSwitches() const;
    // Trees that keep their key order now.
    int deepTrees() const;
    // True when the key order and the depths kept for each deep tree are exactly those of its
    // links (for tests).
    bool deepOrderExact() const;

protected:
    // Both child links of a node side by side, so that one load fetches the two.
    struct Node {
        std::uint16_t child[2];  // [0] left, [1] right
    };
    static_assert(sizeof(Node) == 4, "a node is one 4-byte word");

    Node nodes_[RingSize + 1 + 256];
    std::uint16_t parent_[RingSize + 1];  // parent_[NoNode] absorbs writes for absent children
    // In-order threads: thread_[0] holds the previous node of each node in its tree, thread_[1]
    // the next, NoNode at the tree's ends; the entries at NoNode absorb writes for absent
    // neighbours. Read only for nodes in a tree.
    std::uint16_t thread_[2][RingSize + 1];

    // Compares the string at s with the string of node c: the match length 1..18, and below 18,
    // dir = 1 when s is the higher string, 0 when the lower.
    int compareNode(const std::uint8_t* s, int c, int& dir) const;
    template <bool Exact, bool Deep = false>
    std::uint32_t insertFrom(int r, int hint);
    // insertFrom() in a deep tree, out of line: it is rare, and in a loop that inlines all that it
    // calls, its body would take the registers of the common path.
    template <bool Exact>
    [[gnu::noinline]] std::uint32_t insertFromDeep(int r, int hint) {
        return insertFrom<Exact, true>(r, hint);
    }
    // The first node on the walk from the root of r's tree whose string shares `length` bytes
    // with r's. Precondition: there is one.
    int firstSharing(int r, int length);
    void attachNode(int r, int cur, int dir);

    // The deep trees' key orders (match_finder.cpp).
    struct DeepIndex;
    static constexpr std::uint8_t Shallow = 0xFF;
    // Per tree: the slot of its key order, or Shallow; the insertions until a shallow tree is
    // next judged (0 or below for a deep tree, whose every insertion takes the slow path); the
    // insertions of a deep tree since it was last judged, and the nodes that the walks took (or
    // would have taken) meanwhile.
    std::uint8_t deepSlot_[256];
    std::int32_t ticket_[256];
    std::uint16_t treeInserts_[256];
    std::uint32_t treeSteps_[256];
    std::uint16_t deepWait_[256];    // windows to wait before the tree may switch on
    std::uint16_t deepLife_[256];    // windows since the tree switched on
    std::uint8_t deepBackoff_[256];  // doublings of the wait
    bool deepPaid_[256];             // a window since the tree switched on was deep enough to pay
    DeepSwitching switching_;
    int neighbour_ = NoNode;  // see neighbour()
    std::uint16_t lastDeep_[256];  // per deep tree, the last string it took in (it may have left since)
    bool countEntry_ = false;
    std::uint64_t switches_ = 0;
    int deepCount_ = 0;  // trees with a key order
    std::unique_ptr<DeepIndex> deep_;

    // Counts an insertion into `tree`; true when the insertion is to use the key order.
    bool deepTurn(int tree) { return --ticket_[tree] <= 0 && turnDeep(tree); }
    bool turnDeep(int tree);
    bool isDeep(int tree) const { return deepCount_ != 0 && deepSlot_[tree] != Shallow; }
    void judgeTree(int tree, int inserts);
    // A walk in `tree`, which is shallow, went deeper than the burst bound.
    void switchAtOnce(int tree);
    // Calls visit(node, depth) for the nodes of `tree` in key order, the root at depth 0, while
    // it returns true; returns false when a call returned false.
    template <class Visit>
    bool visitInOrder(int tree, Visit visit) const;
    bool buildOrder(int tree);
    void dropOrder(int tree);
    void dropAllOrders();
    // Insertion of r into a deep tree: r's place from the key order, and with `track` the
    // walk's answer (in bestLength and bestPosition too). Returns that answer packed, or without
    // `track` its length with a node that shares as much.
    std::uint32_t insertDeep(int r, bool track);
    // r has just been attached in a deep tree (between its thread neighbours): its entry.
    void enterDeep(int r);
    // firstSharing() in a deep tree that already holds r.
    int firstSharingDeep(int r, int length);
    // r takes the place of c (an equal string) in a deep tree.
    void replaceDeep(int c, int r);
    // p is about to leave a deep tree (its links still in place).
    void removeDeep(int p);
    // An entry of a deep tree's order: block rank k, entry i (k < 0 for none).
    struct DeepLoc {
        int k, i;
    };
    // The least deep node that shares `length` bytes with r's string: the run of such nodes
    // goes down the order from `left` and up from `right` (each k < 0 when that side has none).
    int leastDeepSharing(int r, int length, DeepLoc left, DeepLoc right);
};

#endif
