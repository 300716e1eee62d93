// Byte vectors and the streams the coders work on: run an encoder or decoder over bytes, make
// inputs. Used by the tests, the benchmarks and the fuzz targets alike.
#ifndef TARNWICK_TEST_STREAM_HELPERS_H
#define TARNWICK_TEST_STREAM_HELPERS_H

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

#include "stream_result.h"

using Bytes = std::vector<std::uint8_t>;

// A read stream positioned at the start of `data` (an anonymous temporary file).
std::FILE* streamOf(const Bytes& data);
// A read stream over `size` bytes at `data` in memory, which must outlive it; no temporary file,
// for callers that make many streams (the fuzz targets).
std::FILE* readStreamOf(const unsigned char* data, std::size_t size);

// Collects what is written to a stream until it is closed.
class Capture {
public:
    Capture();
    ~Capture();
    std::FILE* stream() const { return stream_; }
    // Valid once the stream has been closed (by whoever owns it by then).
    Bytes bytes() const;

private:
    std::FILE* stream_;
    char* buffer_ = nullptr;
    std::size_t size_ = 0;
};

// Runs `coder.encode` / `coder.decode` over `input`; `result` (optional) receives the report.
template <class Encoder>
Bytes encodeBytes(Encoder& encoder, const Bytes& input, StreamResult* result = nullptr);
template <class Decoder>
Bytes decodeBytes(Decoder& decoder, const Bytes& stream, StreamResult* result = nullptr);

Bytes bytesOf(const std::string& text);
Bytes hexBytes(const std::string& hex);      // "2F 61 62" -> {0x2F, 0x61, 0x62}
std::string hexString(const Bytes& bytes);   // inverse, for readable failures
Bytes repeated(std::uint8_t value, std::size_t count);
Bytes randomBytes(std::size_t count, std::uint32_t seed, int alphabet = 256);
Bytes sampleText(std::size_t count);    // English-like words with line breaks
Bytes sampleBinary(std::size_t count);  // runs of zeros, small integers and noise, as in object files
std::string textOf(const Bytes& bytes);
Bytes concat(std::initializer_list<Bytes> parts);  // the parts one after the other

#include "stream_helpers.inl"

#endif
