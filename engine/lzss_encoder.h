// LZSS compression engine: a 4096-byte ring that starts filled with spaces, 256 binary search
// trees of ring positions (one per first byte value) to find matches of 3 to 18 bytes, and the
// qovex stream format (groups of eight literals or position/length pairs behind a flag byte).
//
// Stream format, as written by encode():
//   group  = flag byte, then 1..8 units; only the last group may have fewer than 8 units
//   flag   = bit k describes unit k: 1 = literal (one byte), 0 = pair (two bytes)
//   pair   = byte 0: position bits 0..7; byte 1: position bits 8..11 in the high nibble,
//            length - 3 in the low nibble (lengths 3..18)
// No header, no trailer, no end marker. See lzss_decoder.h for the reader.
//
// One engine keeps its ring between runs: an input shorter than 35 bytes may compare against
// bytes an earlier run left behind, which can change the positions its pairs name (never the
// units' kinds or lengths, and the stream always reads back to the input). From 35 bytes on the
// stream depends on the input alone.
#ifndef TARNWICK_LZSS_ENCODER_H
#define TARNWICK_LZSS_ENCODER_H

#include <cstdint>
#include <cstdio>
#include <string>

#include "stream_result.h"

class LzssEncoder {
public:
    static constexpr int RingSize = 4096;
    static constexpr int MaxMatch = 18;
    static constexpr int MinPairLength = 3;
    static constexpr int NoNode = RingSize;
    // Entries behind the ring that repeat its first MaxMatch - 1 bytes, so that the string of any
    // position can be read without wrapping.
    static constexpr int MirrorLength = MaxMatch - 1;
    static constexpr int FirstCodePosition = RingSize - MaxMatch;  // 4078
    static constexpr int IoBufferSize = 1 << 16;

    // Thread counts. Every count writes the same stream for the same input.
    static constexpr int MaxThreads = 16;
    static constexpr int DefaultThreads = -1;  // TARNWICK_THREADS, else every online processor
    static constexpr int AllProcessors = 0;    // every online processor, at most MaxThreads

    // Reads a thread count as users write it: a decimal number from 0 (AllProcessors) up, with
    // nothing around it. Returns false, leaving `threads` alone, for anything else.
    static bool parseThreadCount(const char* text, int& threads);

    // The count that DefaultThreads stands for: TARNWICK_THREADS when it is set and valid
    // (0 = all processors), otherwise the number of online processors; at most MaxThreads. When
    // the variable is set but invalid, `problem` (if given) receives a one-line description of it
    // and the processor count is used.
    static int defaultThreadCount(std::string* problem = nullptr);

    // A new engine is all zero: every ring byte 0x00, every tree entry 0. `threads` is a count
    // from 1 up (clamped to MaxThreads), AllProcessors or DefaultThreads.
    explicit LzssEncoder(int threads = DefaultThreads);

    // The number of threads runs of this engine may use, 1 to MaxThreads.
    int threadCount() const { return threads_; }

    // Compresses everything `inputStream` holds into `outputStream`.
    // Precondition: both streams are open, the input for binary reading, the output for binary
    // writing; neither is used by anyone else while the call runs.
    // Postcondition: both streams are closed (the input first), on every path.
    // Returns Ok, or the first failure: ReadFailed (the input reported an error; what was read
    // before it has been compressed and written), WriteFailed (a write or the flush of the output
    // failed; the run stops there), Cancelled (`observer` asked to stop; the output is
    // incomplete) or CloseFailed. systemError holds the errno of that failure.
    // `observer`, when given, is called after each block of input is read (see ProgressObserver).
    // Not re-entrant: one run per engine at a time. Allocates nothing.
    StreamResult encode(std::FILE* inputStream, std::FILE* outputStream, ProgressObserver* observer = nullptr);

    // ---- Match finder. encode() is the one operation users need; these are public so that
    // tools and tests can drive and inspect the trees directly. ----

    // ring[0..4095] is the ring; ring[4096..4112] mirrors ring[0..16]. Whoever stores ring[j]
    // for j < 17 stores ring[4096 + j] too. The string of position p is ring[p..p+17].
    std::uint8_t ring[RingSize + MirrorLength];

    // Position where the best match of the last insertString() begins, and its length (0..18).
    // bestPosition changes only when a match is found: after a length of 0 it is stale.
    std::int32_t bestPosition = 0;
    std::int32_t bestLength = 0;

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

private:
    int threads_ = 1;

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

    std::uint8_t inBuffer_[IoBufferSize];
    std::uint8_t outBuffer_[IoBufferSize];

    int compareNode(const std::uint8_t* s, int c, int& dir) const;
    void replaceNode(int c, int r, int parentOfC, int side);
    void prepareNode(int r);
    template <bool Track>
    void insertNode(int r);
    std::uint32_t insertTracked(int r);
    void attachNode(int r, int cur, int dir);
    std::uint32_t insertNear(int r, int hint);
};

#endif
