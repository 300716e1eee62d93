// Descriptors 0, 1 and 2 of qovex: held open from the start, and read or written through copies
// of their own.
#ifndef QOVEX_STANDARD_H
#define QOVEX_STANDARD_H

#include <cstddef>
#include <cstdio>
#include <memory>

// Called first, before anything is opened: descriptors 0, 1 and 2 that are closed are held open
// on /dev/null, so that no file opened later takes their place (a closed one still reads as closed
// to "-" and /dev/stdin, /dev/stdout, ...), and SIGXFSZ is ignored, so that a file-size limit
// shows as a write error (EFBIG) instead of ending the process. The signals that end a process by
// default remove an unfinished temporary output and wipe the progress line first; those the
// caller ignores stay ignored.
void prepareProcess();

// Writes all of `text` to standard error with write(2) alone, giving up at the first failure;
// safe in a signal handler and with no memory left.
void writeToStandardError(const char* text, std::size_t length) noexcept;

// True when `fd` is one of 0-2 and was closed when the process started (it is held on /dev/null
// now, which must not pass for the stream the user meant).
bool closedStandard(int fd);

// A stream that owns the FILE* it holds and closes it unless it is released (to the coder, which
// closes both of its streams itself).
struct StreamCloser {
    void operator()(std::FILE* stream) const { std::fclose(stream); }
};
using Stream = std::unique_ptr<std::FILE, StreamCloser>;

// A stream of its own on standard input or output (`fd` 0 or 1), so that the coder may close it
// and later tasks still find the descriptor open. Null with errno set on failure (EBADF for a
// descriptor closed at the start).
Stream standardStream(int fd, const char* mode);

#endif
