#include "lzss_encoder.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <system_error>
#include <thread>

#include "block_io.h"
#include "match_finder_impl.h"
#include "parallel_encoder.h"

using match_finder_detail::matchLength;
using match_finder_detail::matchPosition;

namespace {

constexpr std::uint8_t FillByte = 0x20;
constexpr int UnitsPerGroup = 8;
constexpr int MaxGroupLength = 1 + 2 * UnitsPerGroup;

}  // namespace

bool LzssEncoder::parseThreadCount(const char* text, int& threads) {
    if (!text || !*text) return false;
    long value = 0;
    for (const char* c = text; *c; ++c) {
        if (*c < '0' || *c > '9') return false;
        value = value * 10 + (*c - '0');
        if (value > 1000000) return false;
    }
    threads = static_cast<int>(value);
    return true;
}

namespace {

int onlineProcessors() {
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : static_cast<int>(std::min<unsigned>(n, LzssEncoder::MaxThreads));
}

}  // namespace

int LzssEncoder::defaultThreadCount(std::string* problem) {
    const char* setting = std::getenv("TARNWICK_THREADS");
    int threads = 0;
    if (setting && !parseThreadCount(setting, threads)) {
        if (problem)
            *problem = std::string("TARNWICK_THREADS=\"") + setting +
                       "\" is not a thread count (a whole number, 0 for all processors); using " +
                       std::to_string(onlineProcessors());
        return onlineProcessors();
    }
    if (!setting || threads == AllProcessors) return onlineProcessors();
    return std::min(threads, MaxThreads);
}

LzssEncoder::LzssEncoder(int threads) : inBuffer_{}, outBuffer_{} {
    if (threads == DefaultThreads) threads = defaultThreadCount();
    threads_ = threads <= AllProcessors ? onlineProcessors() : std::min(threads, MaxThreads);
}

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

    resetTrees();
    std::memset(ring, FillByte, FirstCodePosition);
    if (threads_ > 1 && in.prefetch() == IoBufferSize && startWorkers()) {
        parallel_->encode(*this, in, out, result);
        out.flush(true);
        closeStreams(inputStream, outputStream, result);
        return result;
    }
    std::uint8_t group[MaxGroupLength];
    group[0] = 0;
    int groupLength = 1;
    auto writeGroup = [&] {
        for (int i = 0; i < groupLength; ++i) out.put(group[i]);
    };
    unsigned flagBit = 1;
    int writePosition = 0;
    int codePosition = FirstCodePosition;

    int lookahead = 0;
    for (int c; lookahead < MaxMatch && (c = in.next()) >= 0; ++lookahead)
        ring[codePosition + lookahead] = static_cast<std::uint8_t>(c);

    if (lookahead > 0) {
        for (int i = 1; i <= MaxMatch; ++i) insertNode<false>(codePosition - i);
        std::uint32_t closest = insertTracked(codePosition);

        do {
            if (bestLength > lookahead) bestLength = lookahead;
            if (bestLength >= MinPairLength) {
                group[groupLength++] = static_cast<std::uint8_t>(bestPosition);
                group[groupLength++] = static_cast<std::uint8_t>(
                    ((bestPosition >> 4) & 0xF0) | (bestLength - MinPairLength));
            } else {
                group[0] |= static_cast<std::uint8_t>(flagBit);
                group[groupLength++] = ring[codePosition];
                bestLength = 1;
            }
            const int unitLength = bestLength;
            const int source = bestPosition;  // for a pair: where the copied bytes come from

            flagBit = (flagBit << 1) & 0xFF;
            if (flagBit == 0) {
                writeGroup();
                if (out.failed()) break;
                group[0] = 0;
                groupLength = 1;
                flagBit = 1;
            }

            int step = 0;
            for (int c; step < unitLength && (c = in.next()) >= 0; ++step) {
                removeNode(writePosition);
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
                    closest = insertTracked(codePosition);
                } else {
                    const bool fromClosest = matchLength(closest) > unitLength - step;
                    // Plain conditionals here: which hint wins keeps to one choice for stretches,
                    // so a branch predicts it well.
                    const int hint = fromClosest ? (matchPosition(closest) + 1) & (RingSize - 1)
                                                 : (source + step + 1) & (RingSize - 1);
                    const int shared =
                        fromClosest ? matchLength(closest) - 1 : unitLength - step - 1;
                    // A hint that shares only the first byte is as good as the root.
                    if (shared >= 2 && parent_[hint] != NoNode &&
                        ring[hint] == ring[codePosition]) {
                        closest = insertNear(codePosition, hint);
                    } else {
                        closest = insertTracked(codePosition);
                    }
                }
            }
            for (; step < unitLength; ++step) {
                removeNode(writePosition);
                writePosition = (writePosition + 1) & (RingSize - 1);
                codePosition = (codePosition + 1) & (RingSize - 1);
                if (--lookahead > 0) insertString(codePosition);
            }
        } while (lookahead > 0);

        if (groupLength > 1) writeGroup();
    }

    out.flush(true);
    closeStreams(inputStream, outputStream, result);
    return result;
}
