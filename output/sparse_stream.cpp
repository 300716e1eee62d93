#include "sparse_stream.h"

#include <cerrno>

#if defined(__GLIBC__)
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

namespace {

// Blocks smaller than a sector or larger than this gain nothing: no file system keeps holes
// finer than its blocks, and larger ones would only cost memory.
constexpr std::size_t SmallestBlock = 512;
constexpr std::size_t LargestBlock = 1 << 20;

bool allZero(const unsigned char* data, std::size_t length) {
    // Each byte equals the one before it and the first is 0: memcmp does the scan at its speed.
    return length == 0 || (data[0] == 0 && std::memcmp(data, data + 1, length - 1) == 0);
}

class SparseFile {
public:
    SparseFile(int descriptor, off_t start, off_t size, std::size_t blockSize)
        : descriptor_(descriptor), base_(start), size_(std::max(start, size)), blockSize_(blockSize), block_(blockSize) {}

    // Takes all of `data`; false with errno set when a write failed.
    bool write(const unsigned char* data, std::size_t length) {
        while (length > 0) {
            const std::size_t toBlockEnd = static_cast<std::size_t>(blockEnd(base_) - base_);
            if (fill_ == 0 && length >= toBlockEnd) {
                // Straight from the caller's data: the longest run of whole blocks that are all
                // zeros, or that all hold data, from here on.
                const bool zeros = allZero(data, toBlockEnd);
                std::size_t run = toBlockEnd;
                while (length - run >= blockSize_ && allZero(data + run, blockSize_) == zeros) run += blockSize_;
                if (zeros ? !skipTo(base_ + static_cast<off_t>(run)) : !writeAt(data, run, base_)) return false;
                base_ += static_cast<off_t>(run);
                data += run;
                length -= run;
                continue;
            }
            // A block that the data fills only in part so far waits in our buffer.
            const std::size_t take = std::min(length, toBlockEnd - fill_);
            std::memcpy(block_.data() + fill_, data, take);
            fill_ += take;
            data += take;
            length -= take;
            if (fill_ == toBlockEnd) {
                if (allZero(block_.data(), fill_) ? !skipTo(base_ + static_cast<off_t>(fill_))
                                                  : !writeAt(block_.data(), fill_, base_))
                    return false;
                base_ += static_cast<off_t>(fill_);
                fill_ = 0;
            }
        }
        return true;
    }

    // Writes what is left and ends a trailing hole with a real byte; then closes the descriptor.
    bool close() {
        bool ok = true;
        if (fill_ > 0) {  // the last, partial block: written as it is, zeros or not
            ok = writeAt(block_.data(), fill_, base_);
            base_ += static_cast<off_t>(fill_);
            fill_ = 0;
        } else if (base_ > size_) {  // the file system would not extend the file over the hole
            const unsigned char zero = 0;
            ok = writeAt(&zero, 1, base_ - 1);
        }
        const int saved = errno;
        if (::close(descriptor_) != 0 && ok) return false;
        errno = saved;
        return ok;
    }

private:
    // Leaves a hole up to `end`: the file is extended over it at once, so that a limit on the
    // file's size (EFBIG) or a full disk shows as a failed write, as with the data itself. Where
    // the file system cannot extend a file so, the hole waits for the next data, or for the last
    // byte that close() writes.
    bool skipTo(off_t end) {
        if (!extends_ || end <= size_) return true;
        while (ftruncate(descriptor_, end) != 0) {
            if (errno == EINTR) continue;
            if (errno == EFBIG || errno == ENOSPC || errno == EIO || errno == EDQUOT) return false;
            extends_ = false;
            return true;
        }
        size_ = end;
        return true;
    }

    off_t blockEnd(off_t offset) const {
        const auto size = static_cast<off_t>(blockSize_);
        return (offset / size + 1) * size;
    }

    bool writeAt(const unsigned char* data, std::size_t length, off_t offset) {
        while (length > 0) {
            const ssize_t n = pwrite(descriptor_, data, length, offset);
            if (n < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            if (n == 0) {
                errno = EIO;
                return false;
            }
            data += n;
            length -= static_cast<std::size_t>(n);
            offset += n;
        }
        if (offset > size_) size_ = offset;
        return true;
    }

    int descriptor_;
    off_t base_;  // where the bytes in block_ start: the data handed over so far ends at base_ + fill_
    off_t size_;  // the file's size as far as we made it
    bool extends_ = true;  // ftruncate() extends the file over a hole
    std::size_t blockSize_;
    std::vector<unsigned char> block_;
    std::size_t fill_ = 0;
};

ssize_t writeSparse(void* cookie, const char* data, std::size_t length) {
    // Less than `length` marks the stream as failed; errno tells why.
    return static_cast<SparseFile*>(cookie)->write(reinterpret_cast<const unsigned char*>(data), length)
               ? static_cast<ssize_t>(length)
               : 0;
}

int closeSparse(void* cookie) {
    auto* file = static_cast<SparseFile*>(cookie);
    const bool ok = file->close();
    const int saved = errno;
    delete file;
    errno = saved;
    return ok ? 0 : EOF;
}

}  // namespace

std::FILE* sparseStreamOnCopy(int descriptor) {
    struct stat status;
    if (fstat(descriptor, &status) != 0) return nullptr;
    if (!S_ISREG(status.st_mode) || (fcntl(descriptor, F_GETFL) & O_APPEND)) {
        errno = EINVAL;  // holes need offsets of our own in a file of our own
        return nullptr;
    }
    const off_t start = lseek(descriptor, 0, SEEK_CUR);
    if (start < 0) return nullptr;
    if (status.st_size > start) {
        errno = EINVAL;  // a hole would leave there what the file held before
        return nullptr;
    }
    std::size_t blockSize = status.st_blksize > 0 ? static_cast<std::size_t>(status.st_blksize) : 4096;
    if (blockSize < SmallestBlock) blockSize = SmallestBlock;
    if (blockSize > LargestBlock) blockSize = LargestBlock;

    const int copy = fcntl(descriptor, F_DUPFD_CLOEXEC, 3);
    if (copy < 0) return nullptr;
    SparseFile* file = nullptr;
    try {
        file = new SparseFile(copy, start, status.st_size, blockSize);
    } catch (const std::bad_alloc&) {
    }
    std::FILE* stream = nullptr;
    if (file) {
        cookie_io_functions_t functions{};
        functions.write = writeSparse;
        functions.close = closeSparse;
        stream = fopencookie(file, "wb", functions);
    } else {
        errno = ENOMEM;
    }
    if (!stream) {
        const int saved = errno;
        delete file;
        ::close(copy);
        errno = saved;
    }
    return stream;
}

#else

std::FILE* sparseStreamOnCopy(int) {
    errno = ENOSYS;
    return nullptr;
}

#endif
