// Outcome of one pass of the encoder or the decoder over a pair of streams.
#ifndef TARNWICK_STREAM_RESULT_H
#define TARNWICK_STREAM_RESULT_H

#include <cstdint>
#include <cstdio>

enum class StreamStatus {
    Ok,           // every byte read and written, both streams closed without error
    ReadFailed,   // the input reported an error (not its end); the output holds the prefix read so far
    WriteFailed,  // a write or the final flush of the output failed
    CloseFailed,  // closing the input or the output failed
    Truncated,    // decoder only: the stream ended inside a unit
};

struct StreamResult {
    StreamStatus status = StreamStatus::Ok;
    int systemError = 0;          // errno of the failing call, 0 when there is none
    std::uint64_t bytesRead = 0;  // bytes taken from the input stream
    std::uint64_t bytesWritten = 0;  // bytes handed to the output stream

    bool ok() const { return status == StreamStatus::Ok; }
};

// Short English phrase for a status, e.g. "read error", for messages shown to users.
const char* describeStatus(StreamStatus status);

// Closes `input`, then `output`; a failure of either becomes CloseFailed unless `result` already
// holds an earlier failure.
void closeStreams(std::FILE* input, std::FILE* output, StreamResult& result);

#endif
