// Safe replacement of an output file, shared by the window and qovex.
// A regular file (or a name that does not exist yet) gets a temporary file beside it, created
// exclusively under a unique name, that replaces it only once everything has been written;
// anything else that exists (a device, a FIFO) is written in place. Symbolic links are followed,
// so the file they point to is replaced and the link stays. The replacement keeps the mode of the
// file it replaces; a new file gets the usual mode (0666 less the umask). On Windows paths are
// UTF-8, the temporary file is created with the exclusive "x" mode and moved into place with
// MoveFileEx; links and devices get no special treatment there.
#ifndef TARNWICK_ATOMIC_OUTPUT_H
#define TARNWICK_ATOMIC_OUTPUT_H

#include <cstdio>
#include <string>

class AtomicOutput {
public:
    AtomicOutput() = default;
    AtomicOutput(const AtomicOutput&) = delete;
    AtomicOutput& operator=(const AtomicOutput&) = delete;
    // Removes the temporary file if commit() did not succeed.
    ~AtomicOutput();

    // Opens the stream to write to `path`. On failure returns null with errno set.
    std::FILE* open(const std::string& path);

    // After the stream has been closed without error: moves the temporary file into place
    // (nothing to do for in-place outputs). Returns false with errno set on failure.
    bool commit();

    // Removes the temporary file, if any; an existing OUTPUT stays as it was.
    void abandon();

private:
    std::string target_;
    std::string temporary_;
};

// Removes the temporary file of the output being written, if any; async-signal-safe, for use
// from a signal handler.
void removePendingTemporary();

#endif
