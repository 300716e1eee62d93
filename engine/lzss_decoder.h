// Reader of the qovex stream format written by LzssEncoder (docs/format.md describes the format,
// and which cuts of a stream a reader can tell: the cases reported as Truncated below).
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

#include "stream_format.h"
#include "stream_result.h"

class LzssDecoder {
public:
    static constexpr int RingSize = stream_format::RingSize;
    static constexpr int IoBufferSize = 1 << 16;

    // A decoder holds its ring and buffers; nothing is shared between decoders.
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

    // The ways of decoding that this processor can run, by name; the first is the portable one,
    // the last the one a new decoder takes. All give the same bytes and the same results.
    static int pathCount();
    static const char* pathName(int path);
    // For tests and benchmarks: the path (0 .. pathCount() - 1) that this decoder takes from now on.
    void usePath(int path) { path_ = path; }

private:
    int path_ = pathCount() - 1;
    std::uint8_t ring_[RingSize];
    std::uint8_t inBuffer_[IoBufferSize];
    std::uint8_t outBuffer_[IoBufferSize];
};

#endif
