/*
 * Reads a flag byte, then up to eight units whose kind its bits give, lowest bit first: one
 * literal byte, or a two-byte pair that refers back into the ring. Each decoded byte goes through
 * put, which stores it in the ring as well as writing it, so later pairs can copy it. The first
 * failure stays in the status and ends the loops, and both streams are closed on every outcome.
 */
#include "plain_decoder.h"

#include <cstring>

StreamResult PlainDecoder::decode(std::FILE* in, std::FILE* out) {
    StreamResult result;
    std::memset(ring, 0x20, sizeof ring);
    // 4078 is 4096 - 18, the position where PlainEncoder starts too. Start and space fill must
    // agree with the encoder, or pairs would copy other bytes.
    unsigned position = 4078;
    auto get = [&]() -> int {
        const int c = std::getc(in);
        if (c == EOF) {
            if (std::ferror(in) && result.ok()) result.status = StreamStatus::ReadFailed;
        } else {
            ++result.bytesRead;
        }
        return c;
    };
    auto put = [&](std::uint8_t byte) {
        ring[position] = byte;
        position = (position + 1) % 4096;
        if (!result.ok()) return;
        if (std::putc(byte, out) == EOF)
            result.status = StreamStatus::WriteFailed;
        else
            ++result.bytesWritten;
    };
    auto truncated = [&] {
        if (result.ok()) result.status = StreamStatus::Truncated;
    };
    int flags;
    while (result.ok() && (flags = get()) != EOF) {
        for (int unit = 0; unit < 8 && result.ok(); ++unit) {
            const bool literal = (flags >> unit) & 1;
            const int first = get();
            // With flags 0x01, an end at unit 1 leaves 0 and is a normal end; with 0x05 it leaves
            // 2, a literal still to come, so the stream is truncated.
            if (first == EOF) {
                // No flag byte comes without a unit; a last group's absent units have 0 bits.
                if (unit == 0 || (flags >> unit) != 0) truncated();
                break;
            }
            if (literal) {
                put(static_cast<std::uint8_t>(first));
                continue;
            }
            const int second = get();
            if (second == EOF) {
                truncated();
                break;
            }
            // Bytes F0 F2 give position 0xFF0 (4080) and length 2 + 3 = 5.
            unsigned from = static_cast<unsigned>(first) | (static_cast<unsigned>(second & 0xF0) << 4);
            for (int j = 0; j < (second & 0x0F) + 3; ++j) {
                // Copying one byte at a time lets a pair read bytes it has just written: a source
                // one behind the write position repeats that byte.
                put(ring[from]);
                from = (from + 1) % 4096;
            }
        }
    }
    // Flushing first reports a failure to write buffered bytes as WriteFailed instead of
    // CloseFailed.
    if (result.ok() && std::fflush(out) != 0) result.status = StreamStatus::WriteFailed;
    const bool inClosed = std::fclose(in) == 0;
    const bool outClosed = std::fclose(out) == 0;
    if ((!inClosed || !outClosed) && result.ok()) result.status = StreamStatus::CloseFailed;
    return result;
}
