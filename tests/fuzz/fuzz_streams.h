// In-memory streams for the fuzz targets: the coders work on FILE streams.
#ifndef TARNWICK_FUZZ_STREAMS_H
#define TARNWICK_FUZZ_STREAMS_H

#include <cstdio>
#include <cstdlib>
#include <vector>

inline std::FILE* readStreamOf(const unsigned char* data, std::size_t size) {
    // fmemopen rejects an empty buffer on some C libraries; an empty device reads the same.
    return size == 0 ? std::fopen("/dev/null", "rb") : fmemopen(const_cast<unsigned char*>(data), size, "rb");
}

class MemoryOutput {
public:
    MemoryOutput() : stream_(open_memstream(&buffer_, &size_)) {
        if (!stream_) std::abort();
    }
    ~MemoryOutput() { std::free(buffer_); }
    std::FILE* stream() const { return stream_; }
    std::vector<unsigned char> bytes() const { return {buffer_, buffer_ + size_}; }

private:
    char* buffer_ = nullptr;
    std::size_t size_ = 0;
    std::FILE* stream_;
};

#endif
