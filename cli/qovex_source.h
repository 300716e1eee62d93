// The first layer of a qovex file task: opening the input.
#ifndef QOVEX_SOURCE_H
#define QOVEX_SOURCE_H

#include <sys/stat.h>

#include "qovex_io.h"
#include "qovex_standard.h"

// The open input of one task and what its descriptor tells about it.
struct Source {
    Stream stream;            // handed to the coder, which closes it
    struct stat status {};    // valid when `known`
    bool known = false;       // fstat() succeeded on the open input
    bool regular = false;     // a regular file (its size is known, and it may be removed)
    bool ownName = false;     // opened by a name of its own: not "-", /dev/stdin, /dev/fd/N, ...
    bool removable = false;   // --rm unlinks it once the output is in place
};

// Opens the input of `task`: "-" through a copy of standard input, any other name as a file.
// Returns true with `source.stream` open. Returns false after the one message that names the
// input: a descriptor closed at the start behind /dev/stdin or /dev/fd/N (EBADF), standard input
// on a terminal where compressed data is to be read from it, a directory (EISDIR), or the reason
// the open failed.
bool openSource(const FileTask& task, Source& source);

#endif
