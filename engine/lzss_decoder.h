// Reader of the qovex stream format written by LzssEncoder (see lzss_encoder.h for the layout).
//
// The reader keeps a 4096-byte ring that starts filled with spaces; input byte i takes ring
// position (4078 + i) mod 4096. A literal is output and placed at the next position; a pair
// (p, n) copies n bytes starting at ring position p one at a time, each placed before the next
// is fetched, so copies that overlap their own output come out right.
//
// Any sequence of whole units is accepted, including pairs that name positions no encoder would
// name (they read whatever the ring holds there). A stream is reported as Truncated when it ends
// after the first byte of a pair, right after a flag byte (the encoder never writes a flag byte
// without a unit behind it), or while its last flag byte still announces a literal (the encoder
// writes the bits of the units that a last group lacks as 0, so a 1 still to come means the
// stream was cut); everything before the cut has been written by then. A cut right after a whole
// group, or one that leaves only pairs of a group unread, cannot be told from a complete stream.
#ifndef TARNWICK_LZSS_DECODER_H
#define TARNWICK_LZSS_DECODER_H

#include <cstdint>
#include <cstdio>

#include "stream_result.h"

class LzssDecoder {
public:
    static constexpr int RingSize = 4096;
    static constexpr int IoBufferSize = 1 << 16;

    LzssDecoder();

    // Reads the stream in `inputStream` to its end and writes the original bytes to
    // `outputStream`.
    // Precondition: both streams are open for binary use and used by no one else meanwhile.
    // Postcondition: both streams are closed (the input first), on every path.
    // Returns Ok, or the first failure: ReadFailed, Truncated, WriteFailed (the run stops there),
    // Cancelled (`observer` asked to stop) or CloseFailed, with the errno of the failing call in
    // systemError (0 for Truncated and Cancelled).
    // `observer`, when given, is called after each block of input is read (see ProgressObserver).
    // Each call starts from a fresh ring: decoding depends on the stream alone.
    StreamResult decode(std::FILE* inputStream, std::FILE* outputStream, ProgressObserver* observer = nullptr);

private:
    std::uint8_t ring_[RingSize];
    std::uint8_t inBuffer_[IoBufferSize];
    std::uint8_t outBuffer_[IoBufferSize];
};

#endif
