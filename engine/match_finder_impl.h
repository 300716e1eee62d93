// Definitions of the match finder's walks, for the files that run them in their inner loops and
// want them inlined there. Internal to the engine.
#ifndef TARNWICK_MATCH_FINDER_IMPL_H
#define TARNWICK_MATCH_FINDER_IMPL_H

#include <algorithm>
#include <cstring>
#ifdef _MSC_VER
#include <intrin.h>
#include <stdlib.h>
#endif

#include "match_finder.h"

namespace match_finder_detail {

inline std::uint64_t loadBigEndian64(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
#ifdef _MSC_VER
    return _byteswap_uint64(v);
#else
    return __builtin_bswap64(v);
#endif
}

// Leading zero bits of a value that is not 0.
inline int leadingZeros(std::uint64_t v) {
#ifdef _MSC_VER
    unsigned long index;
    _BitScanReverse64(&index, v);
    return 63 - static_cast<int>(index);
#else
    return __builtin_clzll(v);
#endif
}

// A match as one value: its length in the high half, the position where it begins in the low.
inline std::uint32_t packMatch(int length, int position) {
    return static_cast<std::uint32_t>(length) << 16 | static_cast<std::uint32_t>(position);
}
inline int matchLength(std::uint32_t match) { return static_cast<int>(match >> 16); }
inline int matchPosition(std::uint32_t match) { return static_cast<int>(match & 0xFFFF); }

// a when c holds, else b, by mask: for conditions without a pattern, where a branch would be
// mispredicted about half the time. (Compilers turn plain conditional expressions into branches
// where they judge that cheaper.)
inline int pick(bool c, int a, int b) {
    const std::uint32_t mask = 0u - static_cast<std::uint32_t>(c);
    return static_cast<int>((static_cast<std::uint32_t>(a) & mask) |
                            (static_cast<std::uint32_t>(b) & ~mask));
}

}  // namespace match_finder_detail

// Compares the string at s with the string of node c. Returns the match length, 1..18; below 18,
// dir becomes 1 when s is the higher string and 0 when it is the lower one. Bytes 1..8 and 9..16
// are compared as big-endian words, which settles almost every comparison with one word and no
// branch on the bytes themselves.
inline int MatchFinder::compareNode(const std::uint8_t* s, int c, int& dir) const {
    const std::uint8_t* const t = ring + c;
    std::uint64_t a = match_finder_detail::loadBigEndian64(s + 1), b = match_finder_detail::loadBigEndian64(t + 1);
    if (a != b) {
        dir = a > b;
        return 1 + match_finder_detail::leadingZeros(a ^ b) / 8;
    }
    a = match_finder_detail::loadBigEndian64(s + 9);
    b = match_finder_detail::loadBigEndian64(t + 9);
    if (a != b) {
        dir = a > b;
        return 9 + match_finder_detail::leadingZeros(a ^ b) / 8;
    }
    if (s[17] != t[17]) {
        dir = s[17] > t[17];
        return 17;
    }
    return MaxMatch;
}

// Position r, whose string equals that of node c, takes c's place; c leaves the tree.
// `parentOfC` and `side` say where c hangs.
inline void MatchFinder::replaceNode(int c, int r, int parentOfC, int side) {
    Node* const n = nodes_;
    if (isDeep(ring[c])) replaceDeep(c, r);
    bestPosition = c;
    bestLength = MaxMatch;
    parent_[r] = static_cast<std::uint16_t>(parentOfC);
    n[r].child[0] = n[c].child[0];
    n[r].child[1] = n[c].child[1];
    parent_[n[c].child[0]] = static_cast<std::uint16_t>(r);
    parent_[n[c].child[1]] = static_cast<std::uint16_t>(r);
    n[parentOfC].child[side] = static_cast<std::uint16_t>(r);
    parent_[c] = NoNode;
    thread_[0][r] = thread_[0][c];
    thread_[1][r] = thread_[1][c];
    thread_[1][thread_[0][c]] = static_cast<std::uint16_t>(r);
    thread_[0][thread_[1][c]] = static_cast<std::uint16_t>(r);
}

// Hangs r below cur on side dir (an empty entry) and threads it between its in-order neighbours:
// a new right child follows its parent, a new left child precedes it.
inline void MatchFinder::attachNode(int r, int cur, int dir) {
    nodes_[cur].child[dir] = static_cast<std::uint16_t>(r);
    parent_[r] = static_cast<std::uint16_t>(cur);
    int before = NoNode, after = NoNode;
    if (cur < NoNode) {  // below a node, not a root slot
        // Both neighbours are loaded so that the choice is a select, not a branch.
        const int earlier = thread_[0][cur], later = thread_[1][cur];
        before = match_finder_detail::pick(dir, cur, earlier);
        after = match_finder_detail::pick(dir, later, cur);
    }
    thread_[0][r] = static_cast<std::uint16_t>(before);
    thread_[1][r] = static_cast<std::uint16_t>(after);
    thread_[1][before] = static_cast<std::uint16_t>(r);
    thread_[0][after] = static_cast<std::uint16_t>(r);
}

inline void MatchFinder::prepareNode(int r) {
    nodes_[r].child[0] = NoNode;
    nodes_[r].child[1] = NoNode;
}

// Inserts r by the walk from the root of its tree. Both links of a node are loaded at once,
// together with its string, so that after the comparison the next index is a shift of a value
// already in a register rather than another load. With Track false the walk skips the best-match
// bookkeeping; only the insertions before the first unit use that form, as their match is never
// read.
//
// The choice of the child is a select, not a branch, as long as the walk is as deep as a tree of
// random strings gets: there the direction is a coin toss that a branch would mispredict half the
// time. A walk that goes on past DeepWalk levels is in a lopsided tree (sorted or counting data
// makes long chains that lean one way), where the direction keeps the same for long runs; there
// the walk goes on with a branch, which the processor predicts and runs ahead of, so that a step
// costs a load rather than a load, a comparison and the select.
template <bool Track>
inline void MatchFinder::insertNode(int r) {
    constexpr int DeepWalk = 24;
    Node* const n = nodes_;
    const std::uint8_t* const s = ring + r;
    prepareNode(r);
    if (Track) neighbour_ = NoNode;
    const int tree = s[0];
    if (deepTurn(tree)) {
        insertDeep(r, Track);
        return;
    }
    int cur = rootSlot(tree), dir = 1, c = n[cur].child[1];
    // The best match is kept in locals, which the compiler can update with selects.
    int best = 0, where = bestPosition, length = 0;
    int depth = 0;  // nodes met so far, for judging the tree
    for (;; ++depth) {
        if (c == NoNode) goto attach;
        std::uint32_t links;
        std::memcpy(&links, &n[c], sizeof links);
        length = compareNode(s, c, dir);
        if (length == MaxMatch) goto replace;
        if (Track) {
            const bool better = length > best;
            best = better ? length : best;
            where = better ? c : where;
        }
        cur = c;
        c = static_cast<std::uint16_t>(links >> (16 * dir));
        if (depth == DeepWalk) break;
    }
    // The deep part: a run of steps to the right, then one to the left, and so on; c is the
    // child of cur on the side dir.
    for (;;) {
        if (dir) {
            for (;;) {
                if (c == NoNode) goto attach;
                length = compareNode(s, c, dir);
                if (length == MaxMatch) goto replace;
                if (Track && length > best) {
                    best = length;
                    where = c;
                }
                cur = c;
                ++depth;
                if (!dir) break;
                c = n[cur].child[1];
            }
            c = n[cur].child[0];
        } else {
            for (;;) {
                if (c == NoNode) goto attach;
                length = compareNode(s, c, dir);
                if (length == MaxMatch) goto replace;
                if (Track && length > best) {
                    best = length;
                    where = c;
                }
                cur = c;
                ++depth;
                if (dir) break;
                c = n[cur].child[0];
            }
            c = n[cur].child[1];
        }
    }
replace:
    treeSteps_[tree] += static_cast<std::uint32_t>(depth);
    replaceNode(c, r, cur, dir);
    if (depth > switching_.burstSteps) switchAtOnce(tree);
    return;
attach:
    treeSteps_[tree] += static_cast<std::uint32_t>(depth);
    attachNode(r, cur, dir);
    if (Track) {
        bestLength = best;
        bestPosition = where;
    }
    if (depth > switching_.burstSteps) switchAtOnce(tree);
}

inline std::uint32_t MatchFinder::insertTracked(int r) {
    insertNode<true>(r);
    return match_finder_detail::packMatch(bestLength, bestPosition);
}

// Where a node lands in a binary search tree depends only on its in-order neighbours: between
// neighbours x < y, it becomes x's right child when x has none, and y's left child otherwise.
// So from `hint`, a node of the same tree whose string shares a prefix with r's, it is enough to
// step along the in-order thread to the neighbours of r's string, which spares the walk from the
// root. When the neighbours are further than several steps along the thread, the walk from the
// root is cheaper after all: a step costs about as much as a level of that walk, and the walks
// that such insertions need are deep (around 14 levels on binaries, 11 on text), so eight steps
// are where the two balance.
//
// With Exact, the match that the walk from the root would report is worked out as well. The
// strings that share the longest prefix M with r's lie side by side in the tree's order, next to
// r, and the walk from the root meets the highest of them first (it goes the same way for all of
// them until it reaches one): that is the node it reports. When only one node shares M bytes,
// that node is the answer, which one look past it along the thread shows; otherwise a walk from
// the root that stops at the first node sharing M bytes finds it.
template <bool Exact, bool Deep>
inline std::uint32_t MatchFinder::insertFrom(int r, int hint) {
    constexpr int MaxSteps = 8;
    Node* const n = nodes_;
    prepareNode(r);
    if (Exact) neighbour_ = NoNode;
    const std::uint8_t* const s = ring + r;
    if (!Deep && deepTurn(s[0])) return insertFromDeep<Exact>(r, hint);
    int toward;  // 1: r's string lies above the hint's, so step to later nodes; 0: to earlier ones
    int nearLength = compareNode(s, hint, toward);
    if (nearLength == MaxMatch) {
        const int p = parent_[hint];
        replaceNode(hint, r, p, n[p].child[1] == hint);
        return match_finder_detail::packMatch(MaxMatch, hint);
    }
    const std::uint16_t* const thread = thread_[toward];
    int near = hint;  // the last node on the hint's side of r's string
    int far, farLength = 0;
    for (int step = 0;; ++step) {
        far = thread[near];
        if (far == NoNode) {  // r's string lies beyond the end of the tree
            farLength = 0;
            break;
        }
        int side;
        farLength = compareNode(s, far, side);
        if (farLength == MaxMatch) {
            const int p = parent_[far];
            replaceNode(far, r, p, n[p].child[1] == far);
            return match_finder_detail::packMatch(MaxMatch, far);
        }
        if (side != toward) break;  // r's string lies between near and far
        near = far;
        nearLength = farLength;
        // (In a deep tree the key order finds the place; the match is needed only for Exact.)
        if (step == MaxSteps) {
            if (Deep && !Exact) {
                // In a tree of sorted strings the last string to enter it often lies next to r:
                // it is tried when it shares more with r than the hint's side does.
                const int last = lastDeep_[s[0]];
                int ignored;
                if (last != hint && parent_[last] != NoNode && ring[last] == s[0] && last != r &&
                    compareNode(s, last, ignored) > nearLength) {
                    countEntry_ = true;
                    const std::uint32_t match = insertFrom<Exact, true>(r, last);
                    countEntry_ = false;
                    return match;
                }
            }
            return Deep && !Exact ? insertDeep(r, false) : insertTracked(r);
        }
    }
    // Between near and far (or beyond near at the end of the tree): near's child on the far side
    // is the empty place if there is one, otherwise far's child on the near side is.
    const bool belowNear = n[near].child[toward] == NoNode;
    attachNode(r, match_finder_detail::pick(belowNear, near, far), toward ^ !belowNear);
    if (Deep) {
        enterDeep(r);
        if (Exact) neighbour_ = farLength > nearLength ? far : near;
    }
    if (!Exact)
        return farLength > nearLength ? match_finder_detail::packMatch(farLength, far)
                                      : match_finder_detail::packMatch(nearLength, near);
    const int longest = std::max(farLength, nearLength);
    // Below a pair's length, where the match lies is never read.
    if (longest < MinPairLength) return match_finder_detail::packMatch(longest, near);
    int ignored;
    if (farLength != nearLength) {
        const int best = farLength > nearLength ? far : near;
        const int beyond = thread_[farLength > nearLength ? toward : toward ^ 1][best];
        if (beyond == NoNode || compareNode(s, beyond, ignored) < longest)
            return match_finder_detail::packMatch(longest, best);
    } else {
        // Both neighbours share the longest prefix. Of two nodes next to each other in the order,
        // one lies above the other: r hangs below near when near has no child on far's side, and
        // then far is above near; otherwise near is above far. When no node past them shares as
        // much, the one above is the answer.
        const int beyondNear = thread_[toward ^ 1][near], beyondFar = thread_[toward][far];
        if ((beyondNear == NoNode || compareNode(s, beyondNear, ignored) < longest) &&
            (beyondFar == NoNode || compareNode(s, beyondFar, ignored) < longest))
            return match_finder_detail::packMatch(longest, belowNear ? far : near);
    }
    return match_finder_detail::packMatch(longest, Deep ? firstSharingDeep(r, longest) : firstSharing(r, longest));
}

inline int MatchFinder::firstSharing(int r, int length) {
    const std::uint8_t* const s = ring + r;
    int c = nodes_[rootSlot(s[0])].child[1], dir = 0;
    std::uint32_t steps = 1;
    for (; compareNode(s, c, dir) != length; ++steps) c = nodes_[c].child[dir];
    treeSteps_[s[0]] += steps;
    return c;
}

inline std::uint32_t MatchFinder::insertNear(int r, int hint) { return insertFrom<false>(r, hint); }

inline std::uint32_t MatchFinder::insertTrackedNear(int r, int hint) { return insertFrom<true>(r, hint); }

// A node with two children makes way for its in-order predecessor, which the thread names
// without a walk down the left subtree.
inline void MatchFinder::removeNode(int p) {
    Node* const n = nodes_;
    if (parent_[p] == NoNode) return;
    if (isDeep(ring[p])) removeDeep(p);
    const int left = n[p].child[0], right = n[p].child[1];
    int q;
    if (left == NoNode || right == NoNode) {
        q = right == NoNode ? left : right;
    } else {
        q = thread_[0][p];
        if (q != left) {  // the predecessor lies deeper: its left subtree takes its place
            const int qParent = parent_[q];
            n[qParent].child[1] = n[q].child[0];
            parent_[n[q].child[0]] = static_cast<std::uint16_t>(qParent);
            n[q].child[0] = static_cast<std::uint16_t>(left);
            parent_[left] = static_cast<std::uint16_t>(q);
        }
        n[q].child[1] = static_cast<std::uint16_t>(right);
        parent_[right] = static_cast<std::uint16_t>(q);
    }
    thread_[1][thread_[0][p]] = thread_[1][p];
    thread_[0][thread_[1][p]] = thread_[0][p];
    const int pParent = parent_[p];
    parent_[q] = static_cast<std::uint16_t>(pParent);
    n[pParent].child[n[pParent].child[1] == p] = static_cast<std::uint16_t>(q);
    parent_[p] = NoNode;
}

#endif
