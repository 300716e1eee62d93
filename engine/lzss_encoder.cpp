#include "lzss_encoder.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <system_error>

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
            MemoryReader whole(parallel_->bufferedInput(), parallel_->buffered());
            encodeSerially(f, whole, out);
        }
    } else {
        encodeSerially(f, in, out);
    }
    out.flush(true);
    closeStreams(inputStream, outputStream, result);
    return result;
}
