// For tests of AtomicOutput only: what a file system can refuse, made to happen on any.
#ifndef TARNWICK_ATOMIC_OUTPUT_TESTING_H
#define TARNWICK_ATOMIC_OUTPUT_TESTING_H

// With `on`, a commit that keeps an existing output meets what FUSE file systems such as exFAT
// give: renameat2(RENAME_NOREPLACE) fails with EINVAL and link() with EPERM, so the placeholder
// way of commit() is taken. POSIX systems only.
void simulateFileSystemWithoutNoReplace(bool on);

#endif
