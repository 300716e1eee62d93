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
#include <memory>
#include <string>

#include "match_finder.h"
#include "stream_result.h"

class ParallelEncoder;

// RingSize, MaxMatch, MinPairLength, NoNode, MirrorLength and FirstCodePosition come from
// MatchFinder.
class LzssEncoder : public MatchFinder {
public:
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
    // from 1 up (clamped to MaxThreads), AllProcessors or DefaultThreads. No thread is started
    // here: the first run that uses more than one thread starts them, and they serve every later
    // run of this engine.
    explicit LzssEncoder(int threads = DefaultThreads);
    // Stops and joins the engine's threads.
    ~LzssEncoder();
    LzssEncoder(const LzssEncoder&) = delete;
    LzssEncoder& operator=(const LzssEncoder&) = delete;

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
    // `observer`, when given, is called after each block of input is read (see ProgressObserver),
    // on the calling thread.
    // With more than one thread, an input of at least one block (IoBufferSize bytes) is coded by
    // threadCount() workers, which find the same matches, so the stream is the same for every
    // thread count; shorter inputs take the single-thread path. After the run the ring (and, after
    // a complete run, the trees) are as the single-thread path leaves them. Every worker has
    // stopped working on this run when the call returns, on every path.
    // Not re-entrant: one run per engine at a time. Allocates nothing, except that the first
    // threaded run of an engine sets up its threads and buffers (some 3 MiB).
    StreamResult encode(std::FILE* inputStream, std::FILE* outputStream, ProgressObserver* observer = nullptr);

    // The match finder (ring, trees, bestPosition, bestLength, insertString, removeString and the
    // links) is public, from MatchFinder, so that tools and tests can drive and inspect the trees
    // directly; encode() is the one operation users need.

private:
    int threads_ = 1;
    // The workers of threaded runs, started by the first run that uses them.
    std::unique_ptr<ParallelEncoder> parallel_;
    bool parallelUnavailable_ = false;  // starting them failed once; runs use one thread
    bool startWorkers();

    std::uint8_t inBuffer_[IoBufferSize];
    std::uint8_t outBuffer_[IoBufferSize];
};

#endif
