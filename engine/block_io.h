// Block-wise reading and writing for the coders, over buffers that the coders own. Both record
// the first failure in a StreamResult and count the bytes that passed. Internal to the engine.
#ifndef TARNWICK_BLOCK_IO_H
#define TARNWICK_BLOCK_IO_H

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "stream_result.h"

// Reads the input in blocks of Size bytes; tells the end of the input from a read error. After
// each block it asks the observer, if there is one, whether to go on; when told to stop it
// records Cancelled and reports the end of the input from then on.
template <std::size_t Size>
class BlockReader {
public:
    BlockReader(std::FILE* stream, std::uint8_t* buffer, StreamResult& result,
                ProgressObserver* observer = nullptr)
        : stream_(stream), buffer_(buffer), result_(result), observer_(observer) {}

    // Next byte, or -1 at the end of the input or after a read error.
    int next() {
        if (pos_ == len_ && !refill()) return -1;
        return buffer_[pos_++];
    }

    // Reads the next block now if none is buffered, and returns how many bytes are buffered: a
    // caller can see whether the input holds at least a whole block before it starts coding.
    std::size_t prefetch() {
        if (pos_ == len_) refill();
        return len_ - pos_;
    }

    // Copies up to `max` bytes to `destination`, reading a block when none is buffered; returns
    // how many it copied, 0 at the end of the input (or after a read error or a cancel).
    std::size_t read(std::uint8_t* destination, std::size_t max) {
        if (pos_ == len_ && !refill()) return 0;
        const std::size_t n = len_ - pos_ < max ? len_ - pos_ : max;
        std::memcpy(destination, buffer_ + pos_, n);
        pos_ += n;
        return n;
    }

private:
    bool refill() {
        if (done_) return false;
        len_ = std::fread(buffer_, 1, Size, stream_);
        pos_ = 0;
        result_.bytesRead += len_;
        if (len_ == 0) {
            done_ = true;
            if (std::ferror(stream_) && result_.ok()) {
                result_.status = StreamStatus::ReadFailed;
                result_.systemError = errno;
            }
            return false;
        }
        if (observer_ && !observer_->progress(result_.bytesRead, result_.bytesWritten)) {
            done_ = true;
            len_ = 0;
            if (result_.ok()) result_.status = StreamStatus::Cancelled;
            return false;
        }
        return true;
    }

    std::FILE* stream_;
    std::uint8_t* buffer_;
    StreamResult& result_;
    ProgressObserver* observer_;
    std::size_t pos_ = 0;
    std::size_t len_ = 0;
    bool done_ = false;
};

// Collects bytes and hands them to the output in blocks of up to Size bytes; after a failed write,
// or once the run has been cancelled, it writes no more.
template <std::size_t Size>
class BlockWriter {
public:
    BlockWriter(std::FILE* stream, std::uint8_t* buffer, StreamResult& result)
        : stream_(stream), buffer_(buffer), result_(result) {}

    bool failed() const { return failed_ || result_.status == StreamStatus::Cancelled; }

    void put(std::uint8_t byte) {
        buffer_[len_++] = byte;
        if (len_ == Size) flush();
    }

    // Writes what is buffered; with `drain`, also flushes the stream's own buffer so that a full
    // disk shows up here rather than only at the close.
    void flush(bool drain = false) {
        if (failed()) {  // nothing more reaches the output; the buffer is only recycled
            len_ = 0;
            return;
        }
        if (len_ > 0) {
            std::size_t written = std::fwrite(buffer_, 1, len_, stream_);
            result_.bytesWritten += written;
            if (written != len_) fail();
            len_ = 0;
        }
        if (drain && !failed_ && std::fflush(stream_) != 0) fail();
    }

private:
    void fail() {
        failed_ = true;
        if (result_.ok()) {
            result_.status = StreamStatus::WriteFailed;
            result_.systemError = errno;
        }
    }

    std::FILE* stream_;
    std::uint8_t* buffer_;
    StreamResult& result_;
    std::size_t len_ = 0;
    bool failed_ = false;
};

#endif
