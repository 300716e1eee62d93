// A deliberately plain reader of the qovex stream: getc/putc and a ring of 4096 bytes, one byte
// copied at a time, exactly as the format is described. It is the yardstick the decoder is
// checked against (same bytes, same status on every stream and every cut) and the baseline the
// benchmarks compare with.
#ifndef TARNWICK_PLAIN_DECODER_H
#define TARNWICK_PLAIN_DECODER_H

#include <cstdint>
#include <cstdio>

#include "stream_result.h"

class PlainDecoder {
public:
    // Reads the stream to its end, writes the original bytes, closes the input and then the
    // output. Returns Ok; Truncated when the stream ends inside a pair, right after a flag byte or
    // while its last flag byte still announces a literal; ReadFailed, WriteFailed or CloseFailed.
    // Counts the bytes read and written; no observer, no systemError.
    StreamResult decode(std::FILE* inputStream, std::FILE* outputStream);

    std::uint8_t ring[4096] = {};
};

#endif
