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
    Cancelled,    // the progress observer asked the run to stop; the output is incomplete
};

struct StreamResult {
    StreamStatus status = StreamStatus::Ok;
    int systemError = 0;          // errno of the failing call, 0 when there is none
    std::uint64_t bytesRead = 0;  // bytes taken from the input stream
    std::uint64_t bytesWritten = 0;  // bytes handed to the output stream

    bool ok() const { return status == StreamStatus::Ok; }
};

// Watches one run of the encoder or the decoder.
class ProgressObserver {
public:
    // Called at most once per block of input, right after the block has been read and before it
    // is coded, with the bytes read from the input and handed to the output so far. Returning
    // false asks the run to stop: it codes nothing more, writes nothing more, closes both streams
    // as on every path and ends with Cancelled (unless an earlier failure stands). Called on the
    // thread that runs the coder.
    virtual bool progress(std::uint64_t bytesRead, std::uint64_t bytesWritten) = 0;

protected:
    ~ProgressObserver() = default;
};

// Short English phrase for a status, e.g. "read error", for messages shown to users.
const char* describeStatus(StreamStatus status);

// Closes `input`, then `output`; a failure of either becomes CloseFailed unless `result` already
// holds an earlier failure.
void closeStreams(std::FILE* input, std::FILE* output, StreamResult& result);

#endif
