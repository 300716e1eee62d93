/*
 * Turns a run's outcome into a phrase and closes its two streams, recording the first failure in
 * the result.
 */
#include "stream_result.h"

#include <cerrno>
#include <initializer_list>

const char* describeStatus(StreamStatus status) {
    switch (status) {
    case StreamStatus::Ok: return "success";
    case StreamStatus::ReadFailed: return "read error";
    case StreamStatus::WriteFailed: return "write error";
    case StreamStatus::CloseFailed: return "close error";
    case StreamStatus::Truncated: return "truncated stream";
    case StreamStatus::Cancelled: return "cancelled";
    }
    return "unknown error";
}

void closeStreams(std::FILE* input, std::FILE* output, StreamResult& result) {
    for (std::FILE* stream : {input, output}) {
        // fclose() comes before the ok() test, so both streams are closed even after a failure,
        // while the earliest status and errno stay.
        if (std::fclose(stream) != 0 && result.ok()) {
            result.status = StreamStatus::CloseFailed;
            result.systemError = errno;
        }
    }
}
