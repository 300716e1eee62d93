#include <algorithm>
#include <cstring>
#include <new>
#if (defined(__SSE2__) || defined(_M_X64)) && !defined(TARNWICK_PLAIN_LOOPS)
#include <emmintrin.h>
#define TARNWICK_DEEP_SSE2 1
#endif
#ifdef _MSC_VER
#include <intrin.h>
#endif

#include "match_finder_impl.h"

// The key order of a deep tree, with each node's depth, kept in blocks of up to 32 entries. A
// tree's blocks are listed by rank (their place in the order); a block's depths are stored less
// a shift kept per rank, so that a run of whole blocks moves up a level by one change per block,
// and each rank also keeps its block's least depth, so that the least deep node of a run is
// found from a few entries and the minima of the blocks between them. blockOf names the block of
// every position in a deep tree. The entries of a block past its count hold Unused, so that the
// searches of a whole block run over all 32 entries without a bound.
//
// Why the order answers the walk (for distinct keys in a binary search tree):
// - two nodes next to each other in the order are ancestor and descendant, so a new node hangs
//   below whichever of its neighbours has room on its side (the predecessor's right, else the
//   successor's left), one level deeper;
// - the nodes sharing a prefix with the new string form a run of the order around it, and the
//   least deep node of that run is the one the walk from the root meets first: the walk's
//   answer for the longest shared prefix, ties included;
// - removing a node moves one run up a level and changes no other depth: its left subtree when
//   it has no right child (the run before it of nodes deeper than it), its right subtree when it
//   has no left child, and otherwise the left subtree of its predecessor, which takes its depth.
namespace {

int lowestBit(std::uint32_t v) {
#ifdef _MSC_VER
    unsigned long index;
    _BitScanForward(&index, v);
    return static_cast<int>(index);
#else
    return __builtin_ctz(v);
#endif
}

int highestBit(std::uint32_t v) {
#ifdef _MSC_VER
    unsigned long index;
    _BitScanReverse(&index, v);
    return static_cast<int>(index);
#else
    return 31 - __builtin_clz(v);
#endif
}

// Bits 0..n-1 (n from 0 to 32).
std::uint32_t bitsBelow(int n) { return n >= 32 ? ~0u : (1u << n) - 1; }

// The searches and updates of a block's 32 depths and of 8 ranks' minima at a time, with vector
// instructions where the processor has them; the plain loops give the same results.
#ifdef TARNWICK_DEEP_SSE2
__m128i load8(const std::int16_t* v) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(v)); }
#endif

// Bit i set where v[i] > t, for i in 0..31.
std::uint32_t above32(const std::int16_t* v, int t) {
#ifdef TARNWICK_DEEP_SSE2
    const __m128i key = _mm_set1_epi16(static_cast<short>(t));
    const __m128i low = _mm_packs_epi16(_mm_cmpgt_epi16(load8(v), key), _mm_cmpgt_epi16(load8(v + 8), key));
    const __m128i high = _mm_packs_epi16(_mm_cmpgt_epi16(load8(v + 16), key), _mm_cmpgt_epi16(load8(v + 24), key));
    return static_cast<std::uint32_t>(_mm_movemask_epi8(low)) |
           static_cast<std::uint32_t>(_mm_movemask_epi8(high)) << 16;
#else
    std::uint32_t bits = 0;
    for (int i = 0; i < 32; ++i) bits |= static_cast<std::uint32_t>(v[i] > t) << i;
    return bits;
#endif
}

// Bit i set where v[i] <= t, for i in 0..7.
std::uint32_t atMost8(const std::int16_t* v, int t) {
#ifdef TARNWICK_DEEP_SSE2
    const __m128i above = _mm_cmpgt_epi16(load8(v), _mm_set1_epi16(static_cast<short>(t)));
    return ~static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(above, _mm_setzero_si128()))) & 0xFF;
#else
    std::uint32_t bits = 0;
    for (int i = 0; i < 8; ++i) bits |= static_cast<std::uint32_t>(v[i] <= t) << i;
    return bits;
#endif
}

// Lowers by one each v[i] (i in 0..31) whose bit is set in `which`.
void lower32(std::int16_t* v, std::uint32_t which) {
#ifdef TARNWICK_DEEP_SSE2
    const __m128i lanes = _mm_setr_epi16(1, 2, 4, 8, 16, 32, 64, 128);
    for (int g = 0; g < 4; ++g) {
        const __m128i bits = _mm_set1_epi16(static_cast<short>((which >> (8 * g)) & 0xFF));
        const __m128i chosen = _mm_cmpeq_epi16(_mm_and_si128(bits, lanes), lanes);  // -1 where set
        __m128i* const at = reinterpret_cast<__m128i*>(v + 8 * g);
        _mm_storeu_si128(at, _mm_add_epi16(_mm_loadu_si128(at), chosen));
    }
#else
    for (int i = 0; i < 32; ++i) v[i] = static_cast<std::int16_t>(v[i] - static_cast<int>((which >> i) & 1));
#endif
}

// The least of v[0..31].
int least32(const std::int16_t* v) {
#ifdef TARNWICK_DEEP_SSE2
    __m128i m = _mm_min_epi16(_mm_min_epi16(load8(v), load8(v + 8)), _mm_min_epi16(load8(v + 16), load8(v + 24)));
    m = _mm_min_epi16(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(1, 0, 3, 2)));
    m = _mm_min_epi16(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(2, 3, 0, 1)));
    m = _mm_min_epi16(m, _mm_shufflelo_epi16(m, _MM_SHUFFLE(2, 3, 0, 1)));
    return static_cast<std::int16_t>(_mm_cvtsi128_si32(m) & 0xFFFF);
#else
    int low = v[0];
    for (int i = 1; i < 32; ++i) low = std::min<int>(low, v[i]);
    return low;
#endif
}

}  // namespace

struct MatchFinder::DeepIndex {
    static constexpr int B = 32;          // entries per block
    static constexpr int Blocks = 640;    // for all deep trees together
    static constexpr int Slots = 32;      // trees kept at once
    static constexpr int MaxRanks = 256;  // blocks per tree
    static constexpr int BuildFill = 24;  // entries per block when an order is built
    static constexpr int MergeAt = 16;    // neighbours holding this many or fewer become one block
    static constexpr int FoldBelow = -16000;  // a shift this low is folded into its block
    static constexpr int KeepFrom = 32;   // a tree with fewer nodes gives up its order

    struct Block {
        std::uint16_t pos[B];    // Unused past the count
        std::int16_t depth[B];   // depth less the rank's shift; Highest past the count
        std::int32_t count;
        std::int32_t rank;
    };
    struct Order {
        std::int32_t ranks;
        std::int32_t size;
        std::int32_t tree;  // the byte value of the tree
        std::uint16_t blk[MaxRanks];
        std::int16_t shift[MaxRanks];
        std::int16_t low[MaxRanks];  // least depth in the block (the shift included)
    };
    using Loc = DeepLoc;
    static constexpr std::uint16_t Unused = 0xFFFF;
    static constexpr std::int16_t Highest = 0x7FFF;

    Block block[Blocks];
    std::uint16_t freeList[Blocks];
    int freeCount = Blocks;
    Order order[Slots] = {};
    bool used[Slots] = {};
    std::uint16_t blockOf[RingSize];

    DeepIndex() {
        for (int b = 0; b < Blocks; ++b) freeList[b] = static_cast<std::uint16_t>(Blocks - 1 - b);
    }

    Block& at(const Order& o, int k) { return block[o.blk[k]]; }
    int pos(const Order& o, Loc l) { return at(o, l.k).pos[l.i]; }
    int depth(const Order& o, Loc l) { return at(o, l.k).depth[l.i] + o.shift[l.k]; }
    // The entry of p in block b, which holds it.
    static int indexIn(const Block& b, int p) {
#ifdef TARNWICK_DEEP_SSE2
        const __m128i key = _mm_set1_epi16(static_cast<short>(p));
        std::uint64_t mask = 0;
        for (int v = 0; v < B / 8; ++v) {
            const __m128i lanes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b.pos + 8 * v));
            mask |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(lanes, key))))
                    << (16 * v);
        }
#ifdef _MSC_VER
        unsigned long index;
        _BitScanForward64(&index, mask);
        return static_cast<int>(index) / 2;
#else
        return __builtin_ctzll(mask) / 2;
#endif
#else
        int i = 0;
        while (b.pos[i] != p) ++i;
        return i;
#endif
    }
    Loc locate(int p) {
        const Block& b = block[blockOf[p]];
        return {b.rank, indexIn(b, p)};
    }
    // The entries next to l; k < 0 past the order's ends.
    Loc prev(const Order& o, Loc l) {
        if (l.i > 0) return {l.k, l.i - 1};
        if (l.k == 0) return {-1, 0};
        return {l.k - 1, at(o, l.k - 1).count - 1};
    }
    Loc next(const Order& o, Loc l) {
        if (l.i + 1 < at(o, l.k).count) return {l.k, l.i + 1};
        if (l.k + 1 == o.ranks) return {-1, 0};
        return {l.k + 1, 0};
    }
    // The least depth of rank k's block, from all its entries (those past the count hold
    // Highest).
    void refreshLow(Order& o, int k) {
        const int low = least32(at(o, k).depth);
        o.low[k] = static_cast<std::int16_t>(low == Highest ? Highest : low + o.shift[k]);
    }
    static void clearFrom(Block& b, int from) {
        for (int i = from; i < B; ++i) {
            b.pos[i] = Unused;
            b.depth[i] = Highest;
        }
    }
    void fold(Order& o, int k) {
        Block& b = at(o, k);
        for (int i = 0; i < b.count; ++i) b.depth[i] = static_cast<std::int16_t>(b.depth[i] + o.shift[k]);
        o.shift[k] = 0;
    }
    // Lowers the depth of the entry at l to d (never raises it).
    void setDepth(Order& o, Loc l, int d) {
        at(o, l.k).depth[l.i] = static_cast<std::int16_t>(d - o.shift[l.k]);
        if (d < o.low[l.k]) o.low[l.k] = static_cast<std::int16_t>(d);
    }
    void renumber(Order& o, int from) {
        for (int k = from; k < o.ranks; ++k) block[o.blk[k]].rank = k;
    }
    // A new empty block at rank k; false when none is left.
    bool openRank(Order& o, int k) {
        if (freeCount == 0 || o.ranks == MaxRanks) return false;
        const int b = freeList[--freeCount];
        const int after = o.ranks - k;
        std::memmove(o.blk + k + 1, o.blk + k, sizeof o.blk[0] * after);
        std::memmove(o.shift + k + 1, o.shift + k, sizeof o.shift[0] * after);
        std::memmove(o.low + k + 1, o.low + k, sizeof o.low[0] * after);
        ++o.ranks;
        o.blk[k] = static_cast<std::uint16_t>(b);
        o.shift[k] = 0;
        o.low[k] = Highest;
        block[b].count = 0;
        clearFrom(block[b], 0);
        renumber(o, k);
        return true;
    }
    void closeRank(Order& o, int k) {
        freeList[freeCount++] = o.blk[k];
        const int after = o.ranks - k - 1;
        std::memmove(o.blk + k, o.blk + k + 1, sizeof o.blk[0] * after);
        std::memmove(o.shift + k, o.shift + k + 1, sizeof o.shift[0] * after);
        std::memmove(o.low + k, o.low + k + 1, sizeof o.low[0] * after);
        --o.ranks;
        renumber(o, k);
    }
    // Enters p with depth d before the entry at l (l.i may be the block's count: at its end).
    // Returns where it went; k < 0 when no block was left for it.
    Loc insertAt(Order& o, Loc l, int p, int d) {
        if (o.ranks == 0) {
            if (!openRank(o, 0)) return {-1, 0};
            l = {0, 0};
        }
        if (at(o, l.k).count == B) {
            // Split: at the end, a new block starts; elsewhere the upper half moves to a new one.
            const int keep = l.i == B ? B : B / 2;
            if (!openRank(o, l.k + 1)) return {-1, 0};
            Block& from = at(o, l.k);
            Block& to = at(o, l.k + 1);
            o.shift[l.k + 1] = o.shift[l.k];
            to.count = B - keep;
            for (int i = keep; i < B; ++i) {
                to.pos[i - keep] = from.pos[i];
                to.depth[i - keep] = from.depth[i];
                blockOf[from.pos[i]] = o.blk[l.k + 1];
            }
            from.count = keep;
            clearFrom(from, keep);
            refreshLow(o, l.k + 1);
            refreshLow(o, l.k);
            if (l.i >= keep) l = {l.k + 1, l.i - keep};
        }
        Block& b = at(o, l.k);
        for (int i = b.count; i > l.i; --i) {
            b.pos[i] = b.pos[i - 1];
            b.depth[i] = b.depth[i - 1];
        }
        b.pos[l.i] = static_cast<std::uint16_t>(p);
        const int stored = d - o.shift[l.k];
        b.depth[l.i] = static_cast<std::int16_t>(stored);
        ++b.count;
        if (d < o.low[l.k]) o.low[l.k] = static_cast<std::int16_t>(d);
        blockOf[p] = o.blk[l.k];
        ++o.size;
        return l;
    }
    void eraseAt(Order& o, Loc l) {
        Block& b = at(o, l.k);
        const int gone = b.depth[l.i] + o.shift[l.k];
        --b.count;
        for (int i = l.i; i < b.count; ++i) {
            b.pos[i] = b.pos[i + 1];
            b.depth[i] = b.depth[i + 1];
        }
        b.pos[b.count] = Unused;
        b.depth[b.count] = Highest;
        --o.size;
        if (b.count == 0) {
            closeRank(o, l.k);
            return;
        }
        if (gone <= o.low[l.k]) refreshLow(o, l.k);
        if (l.k + 1 < o.ranks && b.count + at(o, l.k + 1).count <= MergeAt)
            merge(o, l.k);
        else if (l.k > 0 && b.count + at(o, l.k - 1).count <= MergeAt)
            merge(o, l.k - 1);
    }
    // Moves the entries of rank k + 1 into rank k.
    void merge(Order& o, int k) {
        Block& to = at(o, k);
        Block& from = at(o, k + 1);
        const int delta = o.shift[k + 1] - o.shift[k];
        for (int i = 0; i < from.count; ++i) {
            to.pos[to.count + i] = from.pos[i];
            to.depth[to.count + i] = static_cast<std::int16_t>(from.depth[i] + delta);
            blockOf[from.pos[i]] = o.blk[k];
        }
        to.count += from.count;
        o.low[k] = std::min(o.low[k], o.low[k + 1]);
        closeRank(o, k + 1);
    }
    // Moves the blocks of ranks [from, to) up a level: their shifts and minima go down by one,
    // in loops without a branch that the compiler turns into vector operations; a shift that
    // gets too low is folded into its block's depths.
    void liftRanks(Order& o, int from, int to) {
        std::int16_t lowest = 0;
        for (int k = from; k < to; ++k) {
            --o.low[k];
            --o.shift[k];
            lowest = std::min(lowest, o.shift[k]);
        }
        if (lowest < FoldBelow)
            for (int k = from; k < to; ++k)
                if (o.shift[k] < FoldBelow) fold(o, k);
    }
    // Moves up a level the entries of block k from j down while their depths are above d, and
    // returns the first entry left (-1 when all went up).
    int liftDown(Order& o, int k, int j, int d) {
        Block& b = at(o, k);
        const std::uint32_t upToJ = bitsBelow(j + 1);
        const std::uint32_t stops = ~above32(b.depth, d - o.shift[k]) & upToJ;
        const int stop = stops ? highestBit(stops) : -1;
        lower32(b.depth, upToJ & ~bitsBelow(stop + 1));
        refreshLow(o, k);
        return stop;
    }
    // The same from j up; returns the first entry left (the count when all went up).
    int liftUp(Order& o, int k, int j, int d) {
        Block& b = at(o, k);
        const std::uint32_t fromJ = bitsBelow(b.count) & ~bitsBelow(j);
        const std::uint32_t stops = ~above32(b.depth, d - o.shift[k]) & fromJ;
        const int stop = stops ? lowestBit(stops) : b.count;
        lower32(b.depth, fromJ & bitsBelow(stop));
        refreshLow(o, k);
        return stop;
    }
    // The last rank before `end` whose block holds a depth of d or less, or -1.
    static int lastAtMost(const Order& o, int end, int d) {
        for (int k = end - 1; k >= 0;) {
            const int g = k & ~7;
            const std::uint32_t hits = atMost8(o.low + g, d) & bitsBelow(k - g + 1);
            if (hits) return g + highestBit(hits);
            k = g - 1;
        }
        return -1;
    }
    // The first rank from `from` on whose block holds a depth of d or less, or o.ranks.
    static int firstAtMost(const Order& o, int from, int d) {
        for (int k = from; k < o.ranks;) {
            const int g = k & ~7;
            const std::uint32_t hits = atMost8(o.low + g, d) & ~bitsBelow(k - g);
            if (hits) return std::min(g + lowestBit(hits), o.ranks);
            k = g + 8;
        }
        return o.ranks;
    }
    // Moves up a level the longest run of entries that ends at l (going down the order) whose
    // depths are all above d. The entry at l is in it.
    void liftBefore(Order& o, Loc l, int d) {
        if (liftDown(o, l.k, l.i, d) >= 0) return;
        const int k = lastAtMost(o, l.k, d);
        liftRanks(o, k + 1, l.k);
        if (k >= 0) liftDown(o, k, at(o, k).count - 1, d);
    }
    // The same for the run that starts at l going up the order.
    void liftAfter(Order& o, Loc l, int d) {
        if (liftUp(o, l.k, l.i, d) < at(o, l.k).count) return;
        const int k = firstAtMost(o, l.k + 1, d);
        liftRanks(o, l.k + 1, k);
        if (k < o.ranks) liftUp(o, k, 0, d);
    }
    // The least deep of entries [from, to] of rank k: updates best/where.
    void scanLeast(const Order& o, int k, int from, int to, int& best, int& where) {
        const Block& b = block[o.blk[k]];
        const int sh = o.shift[k];
        for (int i = from; i <= to; ++i)
            if (b.depth[i] + sh < best) {
                best = b.depth[i] + sh;
                where = b.pos[i];
            }
    }
};

namespace {

MatchFinder::DeepSwitching defaultSwitching;

}  // namespace

void MatchFinder::setDefaultDeepSwitching(const DeepSwitching& s) { defaultSwitching = s; }

MatchFinder::DeepSwitching MatchFinder::defaultDeepSwitching() { return defaultSwitching; }

MatchFinder::MatchFinder() : MatchFinder(Unfilled{}) {
    std::memset(ring, 0, sizeof ring);
    std::memset(nodes_, 0, sizeof nodes_);
    std::memset(parent_, 0, sizeof parent_);
    std::memset(thread_, 0, sizeof thread_);
}

MatchFinder::MatchFinder(Unfilled)
    : treeInserts_{}, treeSteps_{}, deepWait_{}, deepLife_{}, deepBackoff_{}, deepPaid_{},
      switching_(defaultSwitching), lastDeep_{} {
    std::memset(deepSlot_, Shallow, sizeof deepSlot_);
    std::fill(ticket_, ticket_ + 256, switching_.window);
}

MatchFinder::MatchFinder(const MatchFinder& other) : MatchFinder() { *this = other; }

MatchFinder::~MatchFinder() = default;

MatchFinder& MatchFinder::operator=(const MatchFinder& other) {
    if (this == &other) return *this;
    dropAllOrders();
    std::memcpy(ring, other.ring, sizeof ring);
    bestPosition = other.bestPosition;
    bestLength = other.bestLength;
    std::memcpy(nodes_, other.nodes_, sizeof nodes_);
    std::memcpy(parent_, other.parent_, sizeof parent_);
    std::memcpy(thread_, other.thread_, sizeof thread_);
    std::memcpy(ticket_, other.ticket_, sizeof ticket_);
    std::memcpy(treeInserts_, other.treeInserts_, sizeof treeInserts_);
    std::memcpy(treeSteps_, other.treeSteps_, sizeof treeSteps_);
    std::memcpy(deepWait_, other.deepWait_, sizeof deepWait_);
    std::memcpy(deepLife_, other.deepLife_, sizeof deepLife_);
    std::memcpy(deepBackoff_, other.deepBackoff_, sizeof deepBackoff_);
    std::memcpy(deepPaid_, other.deepPaid_, sizeof deepPaid_);
    switching_ = other.switching_;
    return *this;
}


void MatchFinder::resetTrees() {
    for (int b = 0; b < 256; ++b) nodes_[rootSlot(b)].child[1] = NoNode;
    for (int p = 0; p < RingSize; ++p) parent_[p] = NoNode;
    dropAllOrders();
    std::fill(ticket_, ticket_ + 256, switching_.window);
    std::memset(treeInserts_, 0, sizeof treeInserts_);
    std::memset(treeSteps_, 0, sizeof treeSteps_);
    std::memset(deepWait_, 0, sizeof deepWait_);
    std::memset(deepBackoff_, 0, sizeof deepBackoff_);
}

void MatchFinder::insertString(int r) { insertNode<true>(r); }

void MatchFinder::removeString(int p) { removeNode(p); }

void MatchFinder::markDifferingTrees(const MatchFinder& other, bool differ[256]) const {
    for (int b = 0; b < 256; ++b)
        if (nodes_[rootSlot(b)].child[1] != other.nodes_[rootSlot(b)].child[1]) differ[b] = true;
    for (int p = 0; p < RingSize; ++p) {
        const int up = parent_[p];
        if (up != other.parent_[p] ||
            (up != NoNode && (nodes_[p].child[0] != other.nodes_[p].child[0] ||
                              nodes_[p].child[1] != other.nodes_[p].child[1])))
            differ[ring[p]] = true;
    }
}

void MatchFinder::copyTrees(const MatchFinder& from, const bool which[256]) {
    for (int b = 0; b < 256; ++b)
        if (which[b]) {
            if (deepSlot_[b] != Shallow) dropOrder(b);
            nodes_[rootSlot(b)] = from.nodes_[rootSlot(b)];
        }
    for (int p = 0; p < RingSize; ++p) {
        if (!which[ring[p]]) continue;
        parent_[p] = from.parent_[p];
        nodes_[p] = from.nodes_[p];
        thread_[0][p] = from.thread_[0][p];
        thread_[1][p] = from.thread_[1][p];
    }
}

void MatchFinder::setDeepSwitching(const DeepSwitching& s) {
    switching_ = s;
    for (int b = 0; b < 256; ++b)
        if (deepSlot_[b] == Shallow) ticket_[b] = s.window;
}

std::uint64_t MatchFinder::deepSwitches() const { return switches_; }

int MatchFinder::deepTrees() const {
    int n = 0;
    for (int b = 0; b < 256; ++b) n += deepSlot_[b] != Shallow;
    return n;
}

bool MatchFinder::turnDeep(int tree) {
    if (deepSlot_[tree] != Shallow) {
        ticket_[tree] = 0;
        if (++treeInserts_[tree] >= switching_.window) judgeTree(tree, treeInserts_[tree]);
    } else {
        judgeTree(tree, switching_.window);
    }
    if (deepSlot_[tree] != Shallow) return true;
    ticket_[tree] = switching_.window;
    return false;
}

void MatchFinder::judgeTree(int tree, int inserts) {
    const std::uint64_t steps = treeSteps_[tree];
    treeInserts_[tree] = 0;
    treeSteps_[tree] = 0;
    if (deepSlot_[tree] == Shallow) {
        if (deepWait_[tree] > 0) {
            --deepWait_[tree];
        } else if (steps > static_cast<std::uint64_t>(inserts) * static_cast<std::uint64_t>(switching_.onSteps) && buildOrder(tree)) {
            deepLife_[tree] = 0;
            deepPaid_[tree] = false;
            ++switches_;
            ++deepCount_;
            ticket_[tree] = 0;
        }
        return;
    }
    if (deepLife_[tree] < 0xFFFF) ++deepLife_[tree];
    if (2 * steps >= static_cast<std::uint64_t>(inserts) * static_cast<std::uint64_t>(switching_.onSteps))
        deepPaid_[tree] = true;
    if (steps < static_cast<std::uint64_t>(inserts) * static_cast<std::uint64_t>(switching_.offSteps)) {
        // Back to the walk; a tree that leaves its order soon after taking it, without a window
        // deep enough to have paid for it, waits twice as long as before ere it may take it
        // again, so that a tree hovering near the bounds does not rebuild its order over and
        // over. (A burst of sorted strings makes a tree deep for a window or two, and again at
        // the next burst: such a tree may switch again at once.)
        const bool soon = deepLife_[tree] < 4 && !deepPaid_[tree];
        dropOrder(tree);
        ++switches_;
        deepBackoff_[tree] = soon ? static_cast<std::uint8_t>(std::min(deepBackoff_[tree] + 1, switching_.maxBackoff)) : 0;
        deepWait_[tree] = static_cast<std::uint16_t>((1u << deepBackoff_[tree]) - 1);
    }
}

// The walk in key order, by an explicit stack of the nodes whose left subtree is being listed.
template <class Visit>
bool MatchFinder::visitInOrder(int tree, Visit visit) const {
    std::uint16_t stack[RingSize];
    std::int16_t depths[RingSize];
    int top = 0, c = nodes_[rootSlot(tree)].child[1], d = 0;
    for (;;) {
        for (; c != NoNode; c = nodes_[c].child[0], ++d) {
            stack[top] = static_cast<std::uint16_t>(c);
            depths[top++] = static_cast<std::int16_t>(d);
        }
        if (top == 0) return true;
        c = stack[--top];
        d = depths[top];
        if (!visit(c, d)) return false;
        c = nodes_[c].child[1];
        ++d;
    }
}

void MatchFinder::switchAtOnce(int tree) {
    // A tree that went back to the walk soon without paying for its order (one whose rare deep
    // walks the hints mostly spare) waits for a window that is deep throughout; so does one whose
    // window so far would not pay for it (half the on-bound per insertion).
    if (deepWait_[tree] > 0 || deepBackoff_[tree] > 0) return;
    const std::uint64_t inserts = static_cast<std::uint64_t>(std::max(1, switching_.window - ticket_[tree]));
    if (2 * static_cast<std::uint64_t>(treeSteps_[tree]) < inserts * static_cast<std::uint64_t>(switching_.onSteps)) return;
    if (!buildOrder(tree)) {
        // No room for its order now: the tree waits for its next judgement rather than
        // rebuilding the listing after every deep walk.
        deepWait_[tree] = 1;
        return;
    }
    deepLife_[tree] = 0;
    deepPaid_[tree] = false;
    ++switches_;
    ++deepCount_;
    ticket_[tree] = 0;
    treeInserts_[tree] = 0;
    treeSteps_[tree] = 0;
}

bool MatchFinder::buildOrder(int tree) {
    const int root = nodes_[rootSlot(tree)].child[1];
    if (root == NoNode) return false;
    if (!deep_) {
        deep_.reset(new (std::nothrow) DeepIndex);
        if (!deep_) return false;
    }
    DeepIndex& x = *deep_;
    std::uint16_t inOrder[RingSize];
    std::int16_t depthOf[RingSize];
    int n = 0;
    visitInOrder(tree, [&](int c, int d) {
        inOrder[n] = static_cast<std::uint16_t>(c);
        depthOf[n++] = static_cast<std::int16_t>(d);
        return true;
    });
    int slot = 0;
    while (slot < DeepIndex::Slots && x.used[slot]) ++slot;
    if (slot == DeepIndex::Slots) {
        // All slots taken: the smallest deep tree makes way for one more than twice its size
        // (and waits as if it had switched back soon).
        int smallest = 0;
        for (int k = 1; k < DeepIndex::Slots; ++k)
            if (x.order[k].size < x.order[smallest].size) smallest = k;
        if (2 * x.order[smallest].size >= n) return false;
        const int other = x.order[smallest].tree;
        dropOrder(other);
        deepBackoff_[other] = static_cast<std::uint8_t>(std::min(deepBackoff_[other] + 1, switching_.maxBackoff));
        deepWait_[other] = static_cast<std::uint16_t>((1u << deepBackoff_[other]) - 1);
        slot = smallest;
    }
    DeepIndex::Order& o = x.order[slot];
    o.ranks = 0;
    o.size = 0;
    o.tree = tree;
    for (int i = 0; i < n; ++i) {
        if (o.ranks == 0 || x.at(o, o.ranks - 1).count == DeepIndex::BuildFill) {
            if (!x.openRank(o, o.ranks)) {
                while (o.ranks > 0) x.closeRank(o, o.ranks - 1);
                return false;
            }
        }
        x.insertAt(o, {o.ranks - 1, x.at(o, o.ranks - 1).count}, inOrder[i], depthOf[i]);
    }
    x.used[slot] = true;
    deepSlot_[tree] = static_cast<std::uint8_t>(slot);
    return true;
}

void MatchFinder::dropOrder(int tree) {
    DeepIndex& x = *deep_;
    const int slot = deepSlot_[tree];
    DeepIndex::Order& o = x.order[slot];
    for (int k = 0; k < o.ranks; ++k) x.freeList[x.freeCount++] = o.blk[k];
    o.ranks = 0;
    o.size = 0;
    x.used[slot] = false;
    deepSlot_[tree] = Shallow;
    --deepCount_;
    ticket_[tree] = switching_.window;
}

void MatchFinder::dropAllOrders() {
    if (!deep_) return;
    for (int b = 0; b < 256; ++b)
        if (deepSlot_[b] != Shallow) dropOrder(b);
}

std::uint32_t MatchFinder::insertDeep(int r, bool track) {
    DeepIndex& x = *deep_;
    const std::uint8_t* const s = ring + r;
    const int tree = s[0];
    DeepIndex::Order& o = x.order[deepSlot_[tree]];
    int dir;
    // The last block whose first entry lies below r's string.
    int lo = 0, hi = o.ranks;
    while (lo < hi) {
        const int mid = (lo + hi) / 2;
        const int c = x.at(o, mid).pos[0];
        if (compareNode(s, c, dir) == MaxMatch) {
            treeSteps_[tree] += static_cast<std::uint32_t>(x.depth(o, {mid, 0}) + 1);
            const int p = parent_[c];
            replaceNode(c, r, p, nodes_[p].child[1] == c);
            return match_finder_detail::packMatch(MaxMatch, c);
        }
        if (dir)
            lo = mid + 1;
        else
            hi = mid;
    }
    DeepLoc pred{-1, 0}, succ{0, 0};
    if (lo > 0) {
        const int k = lo - 1;
        const DeepIndex::Block& b = x.at(o, k);
        int l = 1, h = b.count;
        while (l < h) {
            const int mid = (l + h) / 2;
            const int c = b.pos[mid];
            if (compareNode(s, c, dir) == MaxMatch) {
                treeSteps_[tree] += static_cast<std::uint32_t>(x.depth(o, {k, mid}) + 1);
                const int p = parent_[c];
                replaceNode(c, r, p, nodes_[p].child[1] == c);
                return match_finder_detail::packMatch(MaxMatch, c);
            }
            if (dir)
                l = mid + 1;
            else
                h = mid;
        }
        pred = {k, l - 1};
        succ = l < b.count ? DeepLoc{k, l} : (k + 1 < o.ranks ? DeepLoc{k + 1, 0} : DeepLoc{-1, 0});
    }
    const int a = pred.k >= 0 ? x.pos(o, pred) : NoNode, b = succ.k >= 0 ? x.pos(o, succ) : NoNode;
    const int lengthA = a != NoNode ? compareNode(s, a, dir) : 0, lengthB = b != NoNode ? compareNode(s, b, dir) : 0;
    const int longest = std::max(lengthA, lengthB);
    std::uint32_t match = match_finder_detail::packMatch(longest, lengthA == longest ? a : b);
    if (track) {
        // The run of nodes sharing `longest` bytes lies around the gap, on the side(s) whose
        // neighbour shares them.
        bestLength = longest;
        bestPosition = leastDeepSharing(r, longest, lengthA == longest ? pred : DeepLoc{-1, 0},
                                        lengthB == longest ? succ : DeepLoc{-1, 0});
        match = match_finder_detail::packMatch(longest, bestPosition);
        neighbour_ = lengthA == longest ? a : b;
    }
    int depth;
    if (a != NoNode && nodes_[a].child[1] == NoNode) {
        attachNode(r, a, 1);
        depth = x.depth(o, pred) + 1;
    } else {
        attachNode(r, b, 0);
        depth = x.depth(o, succ) + 1;
    }
    treeSteps_[tree] += static_cast<std::uint32_t>(depth);
    lastDeep_[tree] = static_cast<std::uint16_t>(r);
    const DeepLoc at = pred.k >= 0 ? DeepLoc{pred.k, pred.i + 1} : DeepLoc{0, 0};
    if (x.insertAt(o, at, r, depth).k < 0) dropOrder(tree);
    return match;
}

int MatchFinder::leastDeepSharing(int r, int length, DeepLoc left, DeepLoc right) {
    const std::uint8_t* const s = ring + r;
    // Every node of the tree shares the first byte: the least deep is the root.
    if (length == 1) return nodes_[rootSlot(s[0])].child[1];
    DeepIndex& x = *deep_;
    const DeepIndex::Order& o = x.order[deepSlot_[s[0]]];
    int dir;
    auto shares = [&](int c) { return compareNode(s, c, dir) >= length; };
    int best = 0x7FFFFFFF, where = NoNode;
    int wholeFrom = 0, wholeTo = -1;  // ranks whose blocks lie in the run whole
    if (left.k >= 0) {
        // Down the order from `left`, which shares the prefix.
        const int k = left.k, top = left.i;
        const DeepIndex::Block& blk = x.at(o, k);
        if (top > 0 && !shares(blk.pos[top - 1])) {
            x.scanLeast(o, k, top, top, best, where);
        } else if (top > 0 && !shares(blk.pos[0])) {
            int l = 1, h = top - 1;  // the first sharing entry lies in [l, h]
            while (l < h) {
                const int mid = (l + h) / 2;
                if (shares(blk.pos[mid]))
                    h = mid;
                else
                    l = mid + 1;
            }
            x.scanLeast(o, k, l, top, best, where);
        } else {
            x.scanLeast(o, k, 0, top, best, where);
            // The first rank in [0, k] whose first entry shares: the ranks from it to k - 1 lie
            // in the run whole, and the run may reach into the block before it.
            int l = 0, h = k;
            while (l < h) {
                const int mid = (l + h) / 2;
                if (shares(x.at(o, mid).pos[0]))
                    h = mid;
                else
                    l = mid + 1;
            }
            wholeFrom = l;
            wholeTo = k - 1;
            if (l > 0) {
                const DeepIndex::Block& before = x.at(o, l - 1);
                int bl = 1, bh = before.count;  // the first sharing entry of that block, or count
                while (bl < bh) {
                    const int mid = (bl + bh) / 2;
                    if (shares(before.pos[mid]))
                        bh = mid;
                    else
                        bl = mid + 1;
                }
                if (bl < before.count) x.scanLeast(o, l - 1, bl, before.count - 1, best, where);
            }
        }
    }
    if (right.k >= 0) {
        const int k = right.k, bottom = right.i;
        const DeepIndex::Block& blk = x.at(o, k);
        const int last = blk.count - 1;
        if (bottom < last && !shares(blk.pos[bottom + 1])) {
            x.scanLeast(o, k, bottom, bottom, best, where);
        } else if (bottom < last && !shares(blk.pos[last])) {
            int l = bottom + 1, h = last - 1;  // the last sharing entry lies in [l, h]
            while (l < h) {
                const int mid = (l + h + 1) / 2;
                if (shares(blk.pos[mid]))
                    l = mid;
                else
                    h = mid - 1;
            }
            x.scanLeast(o, k, bottom, l, best, where);
        } else {
            x.scanLeast(o, k, bottom, last, best, where);
            // The last rank in [k, ranks) whose last entry shares.
            int l = k, h = o.ranks - 1;
            while (l < h) {
                const int mid = (l + h + 1) / 2;
                const DeepIndex::Block& b = x.at(o, mid);
                if (shares(b.pos[b.count - 1]))
                    l = mid;
                else
                    h = mid - 1;
            }
            if (l > k) {
                if (wholeTo < wholeFrom) wholeFrom = k + 1;
                wholeTo = l;
            }
            if (l + 1 < o.ranks) {
                const DeepIndex::Block& after = x.at(o, l + 1);
                int bl = -1, bh = after.count - 2;  // the last sharing entry of that block, or -1
                while (bl < bh) {
                    const int mid = (bl + bh + 1) / 2;
                    if (shares(after.pos[mid]))
                        bl = mid;
                    else
                        bh = mid - 1;
                }
                if (bl >= 0) x.scanLeast(o, l + 1, 0, bl, best, where);
            }
        }
    }
    // The blocks taken whole (on the left side they end at left.k - 1, on the right they start at
    // right.k + 1; left.k + 1 == right.k or left.k == right.k when both sides have some, so the
    // ranks in between, left.k and right.k, are scanned above and are skipped here).
    int wholeRank = -1, wholeDepth = best;
    for (int k = wholeFrom; k <= wholeTo; ++k) {
        if ((left.k >= 0 && k == left.k) || (right.k >= 0 && k == right.k)) continue;
        const int d = o.low[k];
        if (d < wholeDepth) {
            wholeDepth = d;
            wholeRank = k;
        }
    }
    if (wholeRank >= 0) x.scanLeast(o, wholeRank, 0, x.at(o, wholeRank).count - 1, best, where);
    return where;
}

void MatchFinder::enterDeep(int r) {
    DeepIndex& x = *deep_;
    const int tree = ring[r];
    DeepIndex::Order& o = x.order[deepSlot_[tree]];
    const int a = thread_[0][r], up = parent_[r];
    DeepLoc at{0, 0};
    int depth;
    if (a != NoNode) {
        const DeepLoc la = x.locate(a);
        at = {la.k, la.i + 1};
        depth = (up == a ? x.depth(o, la) : x.depth(o, x.next(o, la))) + 1;
    } else {
        depth = x.depth(o, {0, 0}) + 1;
    }
    if (countEntry_) treeSteps_[tree] += static_cast<std::uint32_t>(depth);
    lastDeep_[tree] = static_cast<std::uint16_t>(r);
    if (x.insertAt(o, at, r, depth).k < 0) dropOrder(tree);
}

int MatchFinder::firstSharingDeep(int r, int length) {
    DeepIndex& x = *deep_;
    const int tree = ring[r];
    const DeepIndex::Order& o = x.order[deepSlot_[tree]];
    // r itself starts the run downwards (it never wins: it lies deeper than both neighbours);
    // upwards the run starts at its successor if that shares the prefix.
    const DeepLoc l = x.locate(r), after = x.next(o, l);
    int dir;
    const bool upwards = after.k >= 0 && compareNode(ring + r, x.pos(o, after), dir) >= length;
    const int c = leastDeepSharing(r, length, l, upwards ? after : DeepLoc{-1, 0});
    treeSteps_[tree] += static_cast<std::uint32_t>(x.depth(o, x.locate(c)) + 1);
    return c;
}

void MatchFinder::replaceDeep(int c, int r) {
    DeepIndex& x = *deep_;
    DeepIndex::Block& b = x.block[x.blockOf[c]];
    b.pos[DeepIndex::indexIn(b, c)] = static_cast<std::uint16_t>(r);
    x.blockOf[r] = x.blockOf[c];
}

void MatchFinder::removeDeep(int p) {
    DeepIndex& x = *deep_;
    const int tree = ring[p];
    DeepIndex::Order& o = x.order[deepSlot_[tree]];
    const DeepLoc l = x.locate(p);
    const int depth = x.depth(o, l);
    const int left = nodes_[p].child[0], right = nodes_[p].child[1];
    if (right == NoNode) {
        if (left != NoNode) x.liftBefore(o, x.prev(o, l), depth);
    } else if (left == NoNode) {
        x.liftAfter(o, x.next(o, l), depth);
    } else {
        const DeepLoc lq = x.prev(o, l);
        const int q = x.pos(o, lq), depthQ = x.depth(o, lq);
        if (nodes_[q].child[0] != NoNode) x.liftBefore(o, x.prev(o, lq), depthQ);
        x.setDepth(o, lq, depth);
    }
    x.eraseAt(o, l);
    // A tree this small walks quickly: its order makes way for other trees (a burst of sorted
    // strings leaves a tree deep until its chain has left the ring).
    if (o.size < DeepIndex::KeepFrom) dropOrder(tree);
}

bool MatchFinder::deepOrderExact() const {
    for (int tree = 0; tree < 256; ++tree) {
        if (deepSlot_[tree] == Shallow) continue;
        DeepIndex& x = *deep_;
        const DeepIndex::Order& o = x.order[deepSlot_[tree]];
        int k = 0, i = 0, n = 0;
        for (int r = 0; r < o.ranks; ++r) {
            const DeepIndex::Block& b = x.at(o, r);
            if (b.count <= 0 || b.count > DeepIndex::B || b.rank != r) return false;
            int low = DeepIndex::Highest;
            for (int j = 0; j < b.count; ++j) {
                low = std::min<int>(low, b.depth[j] + o.shift[r]);
                if (x.blockOf[b.pos[j]] != o.blk[r]) return false;
            }
            for (int j = b.count; j < DeepIndex::B; ++j)
                if (b.pos[j] != DeepIndex::Unused || b.depth[j] != DeepIndex::Highest) return false;
            if (low != o.low[r]) return false;
        }
        const bool same = visitInOrder(tree, [&](int c, int d) {
            if (k >= o.ranks || x.pos(o, {k, i}) != c || x.depth(o, {k, i}) != d) return false;
            if (++i == x.at(o, k).count) {
                ++k;
                i = 0;
            }
            ++n;
            return true;
        });
        if (!same || k != o.ranks || n != o.size) return false;
    }
    return true;
}
