// The LZSS compression engine: turns a byte stream into a qovex stream (docs/format.md).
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
#include "stream_format.h"
#include "stream_result.h"
#include "thread_setting.h"

class ParallelEncoder;

class LzssEncoder {
public:
    // The format's numbers (stream_format.h), for callers that name them through the engine.
    static constexpr int RingSize = stream_format::RingSize;
    static constexpr int MaxMatch = stream_format::MaxMatch;
    static constexpr int MinPairLength = stream_format::MinPairLength;
    static constexpr int MirrorLength = stream_format::MirrorLength;
    static constexpr int FirstCodePosition = stream_format::FirstCodePosition;

    // Input is read, and the stream written, in blocks of this many bytes.
    static constexpr int IoBufferSize = 1 << 16;

    // Thread counts (thread_setting.h). Every count writes the same stream for the same input.
    static constexpr int MaxThreads = thread_setting::MaxThreads;
    static constexpr int DefaultThreads = thread_setting::DefaultThreads;
    static constexpr int AllProcessors = thread_setting::AllProcessors;
    static bool parseThreadCount(const char* text, int& threads) {
        return thread_setting::parseThreadCount(text, threads);
    }
    static int defaultThreadCount(std::string* problem = nullptr) {
        return thread_setting::defaultThreadCount(problem);
    }

    // A new engine is all zero: every ring byte 0x00, every tree entry 0. `threads` is a count
    // from 1 up (clamped to MaxThreads), AllProcessors or DefaultThreads, resolved once here by
    // thread_setting::resolveThreadCount(). No thread is started here: the first run that uses
    // more than one thread starts them, and they serve every later run of this engine.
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
    // With more than one thread, an input of at least 1 MiB is coded by threadCount() workers,
    // which find the same matches, so the stream is the same for every thread count; shorter
    // inputs take the single-thread path, since starting and stopping threads would cost them more
    // than the threads give. After the run the ring (and, after
    // a complete run, the trees) are as the single-thread path leaves them. Every worker has
    // stopped working on this run when the call returns, on every path.
    // Not re-entrant: one run per engine at a time. Allocates nothing, except that the first
    // threaded run of an engine sets up its threads and buffers (some 3 MiB).
    StreamResult encode(std::FILE* inputStream, std::FILE* outputStream, ProgressObserver* observer = nullptr);

    // The engine's match finder as the last run left it (ring, trees, best match), read-only: what
    // the next run starts from, for tests that check it.
    const MatchFinder& matchFinder() const { return finder_; }

private:
    MatchFinder finder_;
    int threads_ = 1;
    // The workers of threaded runs, started by the first run that uses them.
    std::unique_ptr<ParallelEncoder> parallel_;
    bool parallelUnavailable_ = false;  // starting them failed once; runs use one thread
    bool startWorkers();

    std::uint8_t inBuffer_[IoBufferSize];
    std::uint8_t outBuffer_[IoBufferSize];
};

#endif
