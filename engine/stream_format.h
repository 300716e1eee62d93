// The numbers of the qovex stream format, the one writer of its groups, and the longest stream an
// input can give. The format itself is described in docs/format.md.
#ifndef TARNWICK_STREAM_FORMAT_H
#define TARNWICK_STREAM_FORMAT_H

#include <cstdint>

namespace stream_format {

constexpr int RingSize = 4096;                       // positions of the ring, 0..4095
constexpr int MaxMatch = 18;                         // longest match, and the length of a string
constexpr int MinPairLength = 3;                     // shortest match written as a pair
constexpr int MirrorLength = MaxMatch - 1;           // bytes behind the ring that repeat its start
constexpr int FirstCodePosition = RingSize - MaxMatch;  // 4078: the position of input byte 0
constexpr std::uint8_t FillByte = 0x20;              // ring positions 0..4077 at the start
constexpr int UnitsPerGroup = 8;                     // units behind one flag byte
constexpr int MaxGroupLength = 1 + 2 * UnitsPerGroup;  // a flag byte and eight pairs

// Ring position of input byte j.
constexpr int positionOf(std::uint64_t j) {
    return static_cast<int>((FirstCodePosition + j) & (RingSize - 1));
}

// The longest stream that `n` input bytes can give: all literals, n + ceil(n / 8).
constexpr std::uint64_t maxStreamSize(std::uint64_t n) { return n + (n + UnitsPerGroup - 1) / UnitsPerGroup; }

// Collects units into groups and hands each complete group to `Out` (anything with
// put(std::uint8_t) and failed()), flag byte first. Every encode path writes through it.
template <class Out>
class GroupWriter {
public:
    explicit GroupWriter(Out& out) : out_(out) {}

    // Adds a literal. Returns false when this completed a group whose write failed: the caller
    // stops there.
    bool literal(std::uint8_t byte) {
        group_[0] |= static_cast<std::uint8_t>(flagBit_);
        group_[length_++] = byte;
        return advance();
    }

    // Adds a pair: a match of `length` bytes (MinPairLength..MaxMatch) that starts at ring
    // position `position` (0..RingSize - 1). Returns as literal() does.
    bool pair(int position, int length) {
        group_[length_++] = static_cast<std::uint8_t>(position);
        group_[length_++] = static_cast<std::uint8_t>(((position >> 4) & 0xF0) | (length - MinPairLength));
        return advance();
    }

    // Writes the last, partial group if it holds a unit; nothing after a complete group.
    void finish() {
        if (length_ > 1) write();
    }

private:
    bool advance() {
        flagBit_ = (flagBit_ << 1) & 0xFF;
        if (flagBit_ != 0) return true;
        write();
        group_[0] = 0;
        length_ = 1;
        flagBit_ = 1;
        return !out_.failed();
    }
    void write() {
        for (int i = 0; i < length_; ++i) out_.put(group_[i]);
    }

    Out& out_;
    std::uint8_t group_[MaxGroupLength] = {};
    int length_ = 1;
    unsigned flagBit_ = 1;
};

}  // namespace stream_format

#endif
