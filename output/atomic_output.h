// Safe replacement of an output file, shared by the window and qovex.
//
// A regular file (or a name that does not exist yet) is written to a temporary file in the same
// directory that replaces it only once everything has been written, so an earlier output is never
// lost. On Linux the temporary file is created without a name (O_TMPFILE): it gets one only at
// commit(), right before it is renamed over the target, so a process killed in the middle of a run
// (even by SIGKILL) leaves nothing behind. Where the file system cannot do that, a named temporary
// file ".tarnwick-XXXXXX" is created exclusively instead, and handlers for the catchable signals
// that end a process by default remove it before the process dies.
//
// At commit() the data is flushed to the disk (fsync) before the rename and the directory after
// it, so that after a crash the target holds either the old or the new content. The replacement
// keeps the mode bits 0777 of the file it replaces, but never its setuid, setgid or sticky bit,
// and keeps its owner and group where the process is allowed to (where it may keep neither, its
// group's bits are cut to those of others, so that the process's own group gets no more than
// everyone had); a new file gets the usual mode (0666 less the umask). takeOwnerAndMode() gives
// another owner and mode instead (an input's).
//
// Symbolic links are followed, so the file they point to is replaced and the link stays, unless
// links() says otherwise. Anything else that exists (a device, a FIFO) is written in place. Names that mean a descriptor of this
// process (/dev/stdout, /dev/stderr, /dev/stdin, /dev/fd/N, /proc/self/fd/N, also behind a link)
// are written in place too, through that descriptor at its current offset, like standard output;
// nothing is truncated or replaced then.
//
// The process keeps one pending temporary file at a time: the named temporary file that the signal
// handlers remove is the one of the output opened last, so two outputs written at once in one
// process are not both covered (an earlier one's named file may stay behind after a signal).
//
// On Windows paths are UTF-8, the temporary file is created with the exclusive "x" mode and moved
// into place with MoveFileEx; links, devices and descriptor names get no special treatment there.
#ifndef TARNWICK_ATOMIC_OUTPUT_H
#define TARNWICK_ATOMIC_OUTPUT_H

#include <cstdio>
#include <ctime>
#include <string>

class AtomicOutput {
public:
    // How the temporary file is made: Unnamed falls back to Named by itself where the file system
    // cannot create unnamed files; Named always takes the named temporary file.
    enum class Temporary { Unnamed, Named };

    explicit AtomicOutput(Temporary kind = Temporary::Unnamed) : kind_(kind) {}
    AtomicOutput(const AtomicOutput&) = delete;
    AtomicOutput& operator=(const AtomicOutput&) = delete;
    // Drops the temporary file if commit() did not succeed.
    ~AtomicOutput();

    // Keeps the permission bits of the file that open() makes within `bits` (0777, the default,
    // keeps them as described above): given the input's bits, a copy of a private file is as
    // private as the file. Only the 0777 bits count; ignored on Windows.
    void limitPermissions(unsigned bits) { permissionLimit_ = bits & 0777; }

    // Gives the file that open() makes (new, or replacing another) the owner `owner`, the group
    // `group` and the permission bits `mode` (those of the input, say), instead of the replaced
    // file's and of the umask; setuid, setgid and sticky bits are never set. They are set on the
    // temporary file, which stays private until then, before it takes its name. Where the
    // process may not give the file that owner (only root may), it gives it the group alone if it
    // may (a group of the process's own); where neither can be kept, the bits of the file's group
    // are cut to those `mode` gives others, so that no one gets more access to the data than
    // `mode` gave them. Ignored on Windows.
    void takeOwnerAndMode(unsigned owner, unsigned group, unsigned mode) {
        owner_ = owner;
        group_ = group;
        ownMode_ = mode & 0777;
        ownerGiven_ = true;
    }

    // What open() does with a symbolic link at the output's name (its last part).
    enum class Links {
        Followed,           // the file it leads to is written or replaced, and the link stays
        Replaced,           // the link is an entry like any other: commit() replaces it with the
                            // new file (or, with keepExisting(), refuses it); nothing it leads
                            // to is touched
        FollowedToDevices,  // followed where it leads to a device, a FIFO or a descriptor of
                            // this process, which are written in place; otherwise Replaced
    };
    // Followed by default. A name that is itself a descriptor's (/dev/stdout, /dev/fd/N, ...)
    // always means that descriptor. Ignored on Windows.
    void links(Links mode) { links_ = mode; }

    // With `keep` true, commit() never replaces a file that exists by then, not even one made by
    // someone else while the output was being written: it fails with EEXIST instead.
    void keepExisting(bool keep) { keepExisting_ = keep; }

    // Gives the file that commit() puts in place these access and modification times (those of
    // the input, say). They are set on the temporary file, after its last byte and before it
    // takes its name, so no other file is ever touched; an output written in place keeps its own.
    // A failure to set them does not fail the commit: timesError() tells it afterwards. Ignored on
    // Windows.
    void keepTimes(const std::timespec& access, const std::timespec& modification) {
        times_[0] = access;
        times_[1] = modification;
        timesGiven_ = true;
    }
    // The errno of a failure to set the times at the last commit(), or 0.
    int timesError() const { return timesError_; }

    // With `sparse` true, open() gives a stream that leaves holes in the temporary file where the
    // data holds blocks of zeros (see sparse_stream.h); an output written in place (a device, a
    // FIFO, a descriptor) is written plainly. Ignored on Windows.
    void writeSparse(bool sparse) { sparse_ = sparse; }

    // Opens the stream to write to `path`; the caller closes it before commit(). On failure
    // returns null with errno set; failure(), failedName() and failureReason() then say what the
    // failure concerns. An empty `path` fails with ENOENT, a new name longer than its directory
    // takes (NAME_MAX) with ENAMETOOLONG, before anything is made.
    std::FILE* open(const std::string& path);

    // What a failed open() is about; after a failed commit(), DirectoryGone when the directory
    // was removed during the run (None otherwise).
    enum class Failure {
        None,             // open() succeeded, or has not been called
        Name,             // `path` itself; errno says why (ENOENT, EISDIR, ENAMETOOLONG, EACCES, ...)
        Directory,        // the directory takes no temporary file (its permissions, a full or
                          // read-only file system, ...)
        DirectoryGone,    // the directory no longer exists: removed while it was in use, e.g. a
                          // working directory deleted under the process (errno ENOENT)
        DescriptorLimit,  // the process (EMFILE) or the system (ENFILE) has as many files open as
                          // it may; no directory or name is to blame
    };
    Failure failure() const { return failure_; }

    // The name a failed open() concerns: the directory, for Failure::Directory, in which no
    // temporary file could be made (e.g. "." for a name without a directory); `path` otherwise.
    const std::string& failedName() const { return failedName_; }
    bool directoryFailed() const { return failure_ == Failure::Directory; }

    // The reason of a failed open(), for a message that names failedName() first; one line, in
    // English: "cannot create a temporary file in this directory: Permission denied", "the
    // directory no longer exists", "Too many open files: this process may have 4 open at once
    // (ulimit -n)", or systemErrorText() of the error for a Name failure.
    std::string failureReason() const;

    // True when the output is written in place (a device, a FIFO, a descriptor): nothing to
    // replace at commit().
    bool inPlace() const { return inPlace_; }

    // After the stream has been closed without error: flushes the temporary file to the disk and
    // moves it into place (nothing to do for in-place outputs). Returns false with errno set on
    // failure (EEXIST: keepExisting() and the name exists); the temporary file is still there
    // then, for abandon() or the destructor to drop.
    //
    // With keepExisting(), the move refuses an existing name in the same step as it takes it:
    // renameat2(RENAME_NOREPLACE), or a new link where the file system lacks that rename. Where it
    // has neither (FUSE file systems such as exFAT give EINVAL and EPERM), the name is first
    // created exclusively (O_CREAT | O_EXCL) as an empty placeholder of ours, and the temporary file
    // is renamed over it. What remains open there, for the microseconds between a last check that
    // the placeholder is still ours and empty and the rename: a writer that opens the existing name
    // without O_EXCL and writes into it, or renames its own file onto it, loses that data to ours.
    // Until the rename, the name shows an empty file; a signal removes it with the temporary file,
    // a SIGKILL or a crash can leave it.
    bool commit();

    // Flushes the temporary file to the disk ahead of commit(), whose own flush then has little
    // left to do; may run on another thread than commit(). Nothing to do for in-place outputs or
    // on Windows. A failure shows again, and is reported, at commit().
    void flushAhead();

    // Drops the temporary file, if any; an existing output stays as it was.
    void abandon();

private:
    // Drops what an earlier open() left and takes `path`; false (ENOENT) for the empty name.
    bool begin(const std::string& path);

    // Records what a failed open() is about from `error` and the state of `directory`, sets errno
    // to `error` and returns null.
    std::FILE* failOpen(int error, const std::string& directory, bool creatingInDirectory);

    // Notes a directory removed during the run as the cause of a failed commit(); returns false
    // with errno as it was.
    bool failCommit(const std::string& directory);

    Temporary kind_;
    std::string target_;     // the name to replace, links resolved
    std::string temporary_;  // the name of the temporary file, once it has one
    // Our own descriptor of the temporary file, apart from the stream's; on POSIX systems it is
    // >= 0 exactly while a temporary file awaits commit().
    int descriptor_ = -1;
    bool inPlace_ = false;
    Failure failure_ = Failure::None;
    int failedError_ = 0;
    unsigned permissionLimit_ = 0777;
    Links links_ = Links::Followed;
    bool ownerGiven_ = false;
    unsigned owner_ = 0;
    unsigned group_ = 0;
    unsigned ownMode_ = 0;
    bool keepExisting_ = false;
    bool sparse_ = false;
    bool timesGiven_ = false;
    int timesError_ = 0;
    std::timespec times_[2] = {};
    std::string failedName_;
};

// The descriptor of this process that `path` stands for (/dev/stdout, /dev/fd/N, ... also behind
// symbolic links), which AtomicOutput writes in place; -1 for any other name. Always -1 on Windows.
int descriptorNamedBy(const std::string& path);

// The descriptor that `path` itself names (/dev/stdout, /dev/fd/N, ...), without following any
// link of the caller's; -1 for any other name. Always -1 on Windows.
int descriptorNamedLiterally(const std::string& path);

// A stream of its own on a copy of `descriptor` (close-on-exec, numbered 3 or above), so that
// closing the stream leaves `descriptor` open. Null with errno set on failure; no copy is left
// open then.
std::FILE* streamOnCopy(int descriptor, const char* mode);

// 0 when a file named `path` may exist as far as its name goes (links resolved as open() resolves
// them; an existing file, a descriptor name); ENAMETOOLONG when its last part is longer than its
// directory takes (pathconf NAME_MAX) or the whole is longer than PATH_MAX. Lets a caller refuse
// such an output before it reads anything. Always 0 on Windows.
int outputNameError(const std::string& path);

// strerror(error), and for EMFILE the limit that was met, e.g. "Too many open files: this
// process may have 4 open at once (ulimit -n)"; a file or directory is not to blame for it.
std::string systemErrorText(int error);

// Removes the named temporary file of the output being written (and the placeholder a commit
// may hold, see commit()), if any; async-signal-safe, for use from a signal handler.
void removePendingTemporary();

// Installs, now, the handlers that open() installs for every catchable signal that ends a process
// by default: they remove what removePendingTemporary() removes, call `before` (if not null; it
// must be async-signal-safe, e.g. to wipe a line on the terminal), then let the signal take its
// default course. Signals the caller ignores or handles itself are left as they are. Calling it
// again replaces `before`. Does nothing on Windows.
void handleFatalSignals(void (*before)() = nullptr);

#endif
