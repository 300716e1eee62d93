// The second layer of a qovex file task: opening where its result goes.
#ifndef QOVEX_DESTINATION_H
#define QOVEX_DESTINATION_H

#include "atomic_output.h"
#include "qovex_io.h"
#include "qovex_source.h"
#include "qovex_standard.h"

// Where the result of one task goes: a temporary file that takes the output's name at commit, a
// device, FIFO or descriptor written in place, standard output, or /dev/null for -t.
struct Destination {
    AtomicOutput output;   // declared first: it drops the temporary file after the stream is closed
    Stream stream;         // handed to the coder, which closes it
    bool isInput = false;  // the output's name is the input itself: --rm has nothing to remove
    bool file = false;     // a temporary file that takes the output's name at commit
};

// The refusals that need nothing opened, made before any input is read: compressed data for a
// terminal on standard output, the empty name (ENOENT; no file can take it), a descriptor name
// whose descriptor was closed at the start (EBADF), and a new name too long for its directory
// (ENAMETOOLONG). Returns true when the task may go on; false
// after the one message that names the output.
bool checkDestination(const FileTask& task);

// Opens the destination of `task`, whose input `source` is open. Returns true with
// `destination.stream` open. Returns false after the one message that names the output (or the
// directory that takes no temporary file, or the input when it is the output itself or when -t
// cannot open /dev/null): an existing
// output without -f, --rm with an output that is no file of that name (a device, a FIFO, a
// descriptor), the reason the open failed (AtomicOutput::failureReason()), compressed data for a
// terminal however it is named, or an output written in place that is the input file.
bool openDestination(const FileTask& task, const Source& source, Destination& destination);

#endif
