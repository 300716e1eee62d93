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
//
// The ring is not kept apart: the output is decoded straight into one linear buffer in which a
// byte's offset modulo 4096 is its ring position, with 4096 spaces (the ring's first contents) in
// front of the first byte, so that a pair is a copy from 1 to 4096 bytes back. The buffer is
// handed to the output stream as it is, and its last 4096 bytes move to its front for the next
// stretch.
#ifndef TARNWICK_LZSS_DECODER_H
#define TARNWICK_LZSS_DECODER_H

#include <cstdint>
#include <cstdio>
#include <memory>

#include "stream_format.h"
#include "stream_result.h"

class LzssDecoder {
public:
    static constexpr int RingSize = stream_format::RingSize;
    // The observer is asked once per block of this many input bytes, before the block is decoded.
    static constexpr std::size_t IoBufferSize = std::size_t(1) << 16;
    // Input is read this many bytes at a time; output goes to the output stream in pieces of a
    // little more than WriteSize (at most 4 KiB and one group's output more), the last one shorter.
    static constexpr std::size_t ReadSize = std::size_t(16) << 16;
    static constexpr std::size_t WriteSize = std::size_t(16) << 16;

    // A decoder holds its buffers (about 2 MiB); nothing is shared between decoders.
    LzssDecoder();

    // Reads the stream in `inputStream` to its end and writes the original bytes to
    // `outputStream`.
    // Precondition: both streams are open for binary use and used by no one else meanwhile.
    // Postcondition: both streams are closed (the input first), on every path.
    // Returns Ok, or the first failure: ReadFailed, Truncated, WriteFailed (the run stops there),
    // Cancelled (`observer` asked to stop) or CloseFailed, with the errno of the failing call in
    // systemError (0 for Truncated and Cancelled).
    // `observer`, when given, is called before each block of IoBufferSize input bytes is decoded
    // (see ProgressObserver), with the bytes read up to that block's end.
    // Each call starts from a fresh ring: decoding depends on the stream alone.
    StreamResult decode(std::FILE* inputStream, std::FILE* outputStream, ProgressObserver* observer = nullptr);

    // The ways of decoding that this processor can run, by name; path 0 is the portable one, which
    // runs on any machine, and a new decoder takes the last. All give the same bytes and results.
    static int pathCount();
    static const char* pathName(int path);
    // For tests and benchmarks: the path (0 .. pathCount() - 1) that this decoder takes from now on.
    void usePath(int path) { path_ = path; }

private:
    int path_;
    std::unique_ptr<std::uint8_t[]> in_;
    std::unique_ptr<std::uint8_t[]> out_;
};

#endif
