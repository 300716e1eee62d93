// A deliberately plain LZSS encoder: getc/putc, byte-by-byte comparisons, separate child arrays,
// no tuning. It is the yardstick the engine is checked against (identical streams, identical trees)
// and the baseline the benchmarks compare with.
#ifndef TARNWICK_PLAIN_ENCODER_H
#define TARNWICK_PLAIN_ENCODER_H

#include <cstdint>
#include <cstdio>

class PlainEncoder {
public:
    static constexpr int RingSize = 4096;
    static constexpr int MaxMatch = 18;
    static constexpr int MinPairLength = 3;
    static constexpr int NoNode = RingSize;

    std::uint8_t ring[RingSize + MaxMatch - 1] = {};
    std::int32_t leftChild[RingSize] = {};
    std::int32_t rightChild[RingSize + 1 + 256] = {};
    std::int32_t parent[RingSize + 1] = {};
    std::int32_t bestPosition = 0;
    std::int32_t bestLength = 0;

    void resetTrees();
    void insertString(int r);
    void removeString(int p);

    // Reads the input to its end, writes the stream, closes the input and then the output.
    void encode(std::FILE* inputStream, std::FILE* outputStream);
};

#endif
