#include "lzss_encoder.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <system_error>

#include "block_io.h"
#include "match_finder_impl.h"
#include "parallel_encoder.h"

using match_finder_detail::matchLength;
using match_finder_detail::matchPosition;

using stream_format::FillByte;
using stream_format::GroupWriter;

LzssEncoder::LzssEncoder(int threads)
    : threads_(thread_setting::resolveThreadCount(threads)), inBuffer_{}, outBuffer_{} {}

LzssEncoder::~LzssEncoder() = default;

static_assert(LzssEncoder::IoBufferSize == ParallelEncoder::BlockSize, "one block size for both paths");
static_assert(LzssEncoder::MaxThreads <= ParallelEncoder::MaxWorkers, "every thread count has its workers");

// The workers, started on first need. When they cannot be had (no threads or memory to spare),
// runs take the single-thread path, which writes the same streams.
bool LzssEncoder::startWorkers() {
    if (parallel_) return true;
    if (parallelUnavailable_) return false;
    try {
        parallel_ = std::make_unique<ParallelEncoder>(threads_);
    } catch (const std::system_error&) {
        parallelUnavailable_ = true;
    } catch (const std::bad_alloc&) {
        parallelUnavailable_ = true;
    }
    return !parallelUnavailable_;
}

StreamResult LzssEncoder::encode(std::FILE* inputStream, std::FILE* outputStream, ProgressObserver* observer) {
    StreamResult result;
    BlockReader<IoBufferSize> in(inputStream, inBuffer_, result, observer);
    BlockWriter<IoBufferSize> out(outputStream, outBuffer_, result);

    MatchFinder& f = finder_;
    std::uint8_t* const ring = f.ring;
    f.resetTrees();
    std::memset(ring, FillByte, FirstCodePosition);
    if (threads_ > 1 && in.prefetch() == IoBufferSize && startWorkers()) {
        parallel_->encode(f, in, out, result);
        out.flush(true);
        closeStreams(inputStream, outputStream, result);
        return result;
    }
    GroupWriter<BlockWriter<IoBufferSize>> units(out);
    int writePosition = 0;
    int codePosition = FirstCodePosition;

    int lookahead = 0;
    for (int c; lookahead < MaxMatch && (c = in.next()) >= 0; ++lookahead)
        ring[codePosition + lookahead] = static_cast<std::uint8_t>(c);

    if (lookahead > 0) {
        for (int i = 1; i <= MaxMatch; ++i) f.insertNode<false>(codePosition - i);
        std::uint32_t closest = f.insertTracked(codePosition);

        do {
            if (f.bestLength > lookahead) f.bestLength = lookahead;
            bool written;
            if (f.bestLength >= MinPairLength) {
                written = units.pair(f.bestPosition, f.bestLength);
            } else {
                written = units.literal(ring[codePosition]);
                f.bestLength = 1;
            }
            if (!written) break;
            const int unitLength = f.bestLength;
            const int source = f.bestPosition;  // for a pair: where the copied bytes come from

            int step = 0;
            for (int c; step < unitLength && (c = in.next()) >= 0; ++step) {
                f.removeNode(writePosition);
                ring[writePosition] = static_cast<std::uint8_t>(c);
                if (writePosition < MirrorLength)
                    ring[RingSize + writePosition] = static_cast<std::uint8_t>(c);
                writePosition = (writePosition + 1) & (RingSize - 1);
                codePosition = (codePosition + 1) & (RingSize - 1);
                // Only the insertion that ends the unit chooses the next unit; inside a pair only
                // where the new string lands matters, and a string that shares a prefix with it
                // shows where that is. Two such strings are at hand: the one after the pair's
                // source by as many bytes (sharing what remains of the pair), and the one after
                // the closest neighbour of the previous insertion (sharing one byte less than
                // that neighbour did). The one with the longer guaranteed prefix is taken.
                if (step + 1 == unitLength) {
                    closest = f.insertTracked(codePosition);
                } else {
                    const bool fromClosest = matchLength(closest) > unitLength - step;
                    // Plain conditionals here: which hint wins keeps to one choice for stretches,
                    // so a branch predicts it well.
                    const int hint = fromClosest ? (matchPosition(closest) + 1) & (RingSize - 1)
                                                 : (source + step + 1) & (RingSize - 1);
                    const int shared =
                        fromClosest ? matchLength(closest) - 1 : unitLength - step - 1;
                    // A hint that shares only the first byte is as good as the root.
                    if (shared >= 2 && f.parent(hint) != MatchFinder::NoNode &&
                        ring[hint] == ring[codePosition]) {
                        closest = f.insertNear(codePosition, hint);
                    } else {
                        closest = f.insertTracked(codePosition);
                    }
                }
            }
            for (; step < unitLength; ++step) {
                f.removeNode(writePosition);
                writePosition = (writePosition + 1) & (RingSize - 1);
                codePosition = (codePosition + 1) & (RingSize - 1);
                if (--lookahead > 0) f.insertString(codePosition);
            }
        } while (lookahead > 0);

        units.finish();
    }

    out.flush(true);
    closeStreams(inputStream, outputStream, result);
    return result;
}
