// A write stream that leaves holes in a regular file where the data holds blocks of zeros, as
// cp --sparse and the decompressors of other formats do: a file of mostly zeros then takes little
// room on the disk, and reads back the same.
//
// The data is cut into blocks of the file system's size (st_blksize) at the file's own offsets.
// A block that is all zeros is not written; the file offset moves past it instead, which leaves a
// hole, and the file is extended over it (ftruncate), so that a file-size limit or a full disk
// shows as a failed write at once. Other blocks are written as they are, consecutive ones in one
// call. Where a file system cannot extend a file by truncation, a stream that ends in a hole
// gets its last byte written as a real zero, so that the file's size is exact everywhere; on
// file systems that keep no holes the skipped blocks simply read as the zeros they were.
//
// Only for a regular file that this process alone writes (such as a fresh temporary file), and
// that holds nothing past the descriptor's offset: the stream writes with pwrite() at offsets of
// its own, which an O_APPEND descriptor or another writer would defeat, and a hole over earlier
// content would leave that content there. Pipes, devices and terminals are to be written with a plain stream.
#ifndef TARNWICK_SPARSE_STREAM_H
#define TARNWICK_SPARSE_STREAM_H

#include <cstdio>

// A stream that writes sparsely, as above, to a copy of `descriptor` (close-on-exec, numbered 3
// or above) from its current offset on; closing the stream closes the copy alone and leaves the
// file's size at the end of the data. Null with errno set on failure (no copy is left open then),
// also where the system has no way to make such a stream (it is made with glibc's fopencookie).
std::FILE* sparseStreamOnCopy(int descriptor);

#endif
