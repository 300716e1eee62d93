/*
 * Turns byte vectors into C streams and back, converts between bytes, text and hex, and generates
 * test inputs. streamOf and readStreamOf give a stream at its start for the caller to close, while
 * Capture keeps what is written in a memory buffer. The generators seed their engine with a
 * constant or the caller's seed, so the same arguments give the same bytes again on the same
 * standard library.
 */
#include "stream_helpers.h"

#include <cstdlib>
#include <random>
#include <stdexcept>

std::FILE* streamOf(const Bytes& data) {
    std::FILE* f = std::tmpfile();
    if (!f) throw std::runtime_error("tmpfile failed");
    if (!data.empty() && std::fwrite(data.data(), 1, data.size(), f) != data.size())
        throw std::runtime_error("tmpfile write failed");
    // Besides going back to the start, this is the positioning call that C requires between
    // writing a stream and reading it.
    std::rewind(f);
    return f;
}

// The stream reads straight from `data`, so the bytes must outlive it. The cast is there because
// fmemopen takes a non-const pointer; mode "rb" does not write through it.
std::FILE* readStreamOf(const unsigned char* data, std::size_t size) {
    // fmemopen rejects an empty buffer on some C libraries; an empty device reads the same.
    std::FILE* f = size == 0 ? std::fopen("/dev/null", "rb") : fmemopen(const_cast<unsigned char*>(data), size, "rb");
    if (!f) throw std::runtime_error("fmemopen failed");
    return f;
}

Capture::Capture() : stream_(open_memstream(&buffer_, &size_)) {
    if (!stream_) throw std::runtime_error("open_memstream failed");
}

// Closing a memory stream leaves its malloc'ed buffer to the caller, so it is freed here.
Capture::~Capture() { std::free(buffer_); }

// open_memstream brings the pointer and size up to date on a flush or close, so earlier reads
// could miss bytes.
Bytes Capture::bytes() const { return Bytes(buffer_, buffer_ + size_); }

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

std::string textOf(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Spaces are skipped between pairs and are optional: "2F61" and "2F 61" give the same bytes. A
// lone last digit counts as a whole byte, and std::stoul throws when it finds no hex digit.
Bytes hexBytes(const std::string& hex) {
    Bytes out;
    std::size_t pos = 0;
    while (pos < hex.size()) {
        if (hex[pos] == ' ') {
            ++pos;
            continue;
        }
        out.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(pos, 2), nullptr, 16)));
        pos += 2;
    }
    return out;
}

std::string hexString(const Bytes& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    for (std::uint8_t b : bytes) {
        if (!s.empty()) s += ' ';
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

Bytes repeated(std::uint8_t value, std::size_t count) { return Bytes(count, value); }

// Values run from 0 to alphabet - 1, so a small alphabet gives more repeats. The standard fixes
// the output of mt19937 but not of the distribution, so another library may produce other bytes
// for the same seed.
Bytes randomBytes(std::size_t count, std::uint32_t seed, int alphabet) {
    std::mt19937 gen(seed);
    std::uniform_int_distribution<int> dist(0, alphabet - 1);
    Bytes out(count);
    for (auto& b : out) b = static_cast<std::uint8_t>(dist(gen));
    return out;
}

Bytes sampleText(std::size_t count) {
    static const char* const words[] = {
        "the", "ring", "buffer", "holds", "four", "thousand", "bytes", "and", "every", "match",
        "is", "found", "in", "a", "binary", "search", "tree", "of", "positions", "compress",
        "picture", "window", "stream", "literal", "pair", "flag", "group", "Tarnwick", "quickly",
        "reads", "writes", "that", "with", "from", "which", "while", "length", "position"};
    std::mt19937 gen(7);
    // The bounds are inclusive, hence the - 1.
    std::uniform_int_distribution<int> pick(0, sizeof words / sizeof *words - 1);
    std::uniform_int_distribution<int> lineBreak(0, 11);
    std::string text;
    while (text.size() < count) {
        text += words[pick(gen)];
        text += lineBreak(gen) == 0 ? ".\n" : " ";
    }
    // The last word usually overshoots, so the text is cut to exactly `count`, possibly inside a
    // word.
    text.resize(count);
    return bytesOf(text);
}

// Each round appends up to 63 zeros, 31 values below 8 or 47 arbitrary bytes. A drawn length of 0
// adds nothing and the loop draws again. Using the engine directly, without a distribution, keeps
// the bytes the same across standard libraries.
Bytes sampleBinary(std::size_t count) {
    std::mt19937 gen(5);
    Bytes out;
    while (out.size() < count) {
        switch (gen() % 3) {
        case 0: out.insert(out.end(), gen() % 64, 0); break;
        case 1:
            for (int i = gen() % 32; i > 0; --i) out.push_back(static_cast<std::uint8_t>(gen() % 8));
            break;
        default:
            for (int i = gen() % 48; i > 0; --i) out.push_back(static_cast<std::uint8_t>(gen()));
        }
    }
    out.resize(count);
    return out;
}
