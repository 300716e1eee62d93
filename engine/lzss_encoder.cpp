#include "lzss_encoder.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "block_io.h"
#include "match_finder_impl.h"
#include "parallel_encoder.h"
#include "serial_encoder.h"

using stream_format::FillByte;
using stream_format::GroupWriter;

LzssEncoder::LzssEncoder(int threads)
    : threads_(thread_setting::resolveThreadCount(threads)), inBuffer_{}, outBuffer_{} {}

LzssEncoder::~LzssEncoder() = default;

static_assert(LzssEncoder::IoBufferSize == ParallelEncoder::BlockSize, "one block size for both paths");
static_assert(LzssEncoder::MaxThreads <= ParallelEncoder::MaxWorkers, "every thread count has its workers");

// The threaded engine, set up on first need (its threads start with the first run that uses them).
// When its buffers or threads cannot be had,
// runs take the single-thread path, which writes the same streams.
bool LzssEncoder::startWorkers() {
    if (parallel_) return true;
    if (parallelUnavailable_) return false;
    try {
        parallel_ = std::make_unique<ParallelEncoder>(threads_);
    } catch (const std::bad_alloc&) {
        parallelUnavailable_ = true;
    }
    return !parallelUnavailable_;
}

namespace {

// Input already read whole, as the single-thread path's reader.
class MemoryReader {
public:
    MemoryReader(const std::uint8_t* data, std::size_t length) : data_(data), length_(length) {}
    int next() { return pos_ < length_ ? data_[pos_++] : -1; }

private:
    const std::uint8_t* data_;
    std::size_t length_;
    std::size_t pos_ = 0;
};

// Input read ahead into memory, then the rest of the stream.
class ReadAheadReader {
public:
    ReadAheadReader(const std::uint8_t* data, std::size_t length, BlockReader<LzssEncoder::IoBufferSize>& rest)
        : ahead_(data, length), rest_(rest) {}
    int next() {
        if (!onRest_) {
            const int c = ahead_.next();
            if (c >= 0) return c;
            onRest_ = true;
        }
        return rest_.next();
    }

private:
    MemoryReader ahead_;
    BlockReader<LzssEncoder::IoBufferSize>& rest_;
    bool onRest_ = false;
};

// The single-thread path over `in` (anything with next(): a byte, or -1 at the end), on `f`, whose
// trees are empty and whose ring holds the run's start.
template <class Reader>
void encodeSerially(MatchFinder& f, Reader& in, BlockWriter<LzssEncoder::IoBufferSize>& out) {
    GroupWriter<BlockWriter<LzssEncoder::IoBufferSize>> units(out);
    SerialState state;
    if (!startSerially(f, in, state)) return;
    continueSerially(f, in, units, state);
    units.finish();
}

}  // namespace

StreamResult LzssEncoder::encode(std::FILE* inputStream, std::FILE* outputStream, ProgressObserver* observer) {
    StreamResult result;
    BlockReader<IoBufferSize> in(inputStream, inBuffer_, result, observer);
    BlockWriter<IoBufferSize> out(outputStream, outBuffer_, result);

    MatchFinder& f = finder_;
    f.resetTrees();
    std::memset(f.ring, FillByte, FirstCodePosition);
    if (threads_ >= ParallelEncoder::MinWorkers && in.prefetch() == IoBufferSize && startWorkers()) {
        if (!parallel_->encode(f, in, out, result)) {
            if (parallel_->inputEnded()) {
                MemoryReader whole(parallel_->bufferedInput(), parallel_->buffered());
                encodeSerially(f, whole, out);
            } else {
                ReadAheadReader ahead(parallel_->bufferedInput(), parallel_->buffered(), in);
                encodeSerially(f, ahead, out);
            }
        }
    } else {
        encodeSerially(f, in, out);
    }
    out.flush(true);
    closeStreams(inputStream, outputStream, result);
    return result;
}
