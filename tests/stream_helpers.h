// Helpers shared by the engine tests: run an encoder or decoder over byte vectors, make inputs.
#ifndef TARNWICK_TEST_STREAM_HELPERS_H
#define TARNWICK_TEST_STREAM_HELPERS_H

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "stream_result.h"

using Bytes = std::vector<std::uint8_t>;

// A read stream positioned at the start of `data` (an anonymous temporary file).
std::FILE* streamOf(const Bytes& data);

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
Bytes fileBytes(const std::string& path);

// An empty directory of the running test's own, under the system's temporary folder:
// PREFIX-PID-TESTNAME, emptied first if an earlier run left it.
std::filesystem::path freshTestDirectory(const std::string& prefix);

// True when `fd` no longer names an open file.
bool descriptorClosed(int fd);

#include "stream_helpers.inl"

#endif
