#include "atomic_output.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>

#ifdef _WIN32
#include <io.h>
#include <windows.h>

#include <cwchar>

namespace {

wchar_t pendingTemporary[MAX_PATH + 1];
volatile std::sig_atomic_t pendingSet = 0;

std::wstring widen(const std::string& text) {
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &wide[0], n);
    return wide;
}

std::string directoryOf(const std::string& path) {
    const auto slash = path.find_last_of("/\\");
    return slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
}

}  // namespace

void removePendingTemporary() {
    if (pendingSet) DeleteFileW(pendingTemporary);
}

int descriptorNamedBy(const std::string&) { return -1; }

int descriptorNamedLiterally(const std::string&) { return -1; }

int outputNameError(const std::string&) { return 0; }

void handleFatalSignals(void (*)()) {}

std::string systemErrorText(int error) { return std::strerror(error); }

std::FILE* streamOnCopy(int descriptor, const char* mode) {
    const int copy = _dup(descriptor);
    if (copy < 0) return nullptr;
    std::FILE* f = _fdopen(copy, mode);
    if (!f) {
        const int saved = errno;
        _close(copy);
        errno = saved;
    }
    return f;
}

std::FILE* AtomicOutput::open(const std::string& path) {
    static_cast<void>(kind_);  // one kind of temporary file here: a named one
    static_cast<void>(descriptor_);
    static_cast<void>(permissionLimit_);
    static_cast<void>(ownerGiven_);
    static_cast<void>(links_);
    static_cast<void>(owner_);
    static_cast<void>(group_);
    static_cast<void>(ownMode_);
    static_cast<void>(sparse_);
    static_cast<void>(timesGiven_);
    if (!begin(path)) return nullptr;
    const DWORD attributes = GetFileAttributesW(widen(target_).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        errno = EISDIR;
        return nullptr;
    }
    // "x" creates the file exclusively; a name that exists already is tried again with another.
    unsigned long long seed = GetTickCount64() ^ (static_cast<unsigned long long>(GetCurrentProcessId()) << 32);
    for (int attempt = 0; attempt < 100; ++attempt) {
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        char suffix[17];
        std::snprintf(suffix, sizeof suffix, "%016llx", seed);
        const std::string name = directoryOf(target_) + "\\.tarnwick-" + suffix;
        const std::wstring wide = widen(name);
        if (wide.size() > MAX_PATH) {
            errno = ENAMETOOLONG;
            return nullptr;
        }
        std::FILE* f = _wfopen(wide.c_str(), L"wbx");
        if (f) {
            temporary_ = name;
            std::wmemcpy(pendingTemporary, wide.c_str(), wide.size() + 1);
            pendingSet = 1;
            return f;
        }
        if (errno != EEXIST) break;
    }
    failure_ = Failure::Directory;
    failedError_ = errno;
    failedName_ = directoryOf(target_);
    return nullptr;
}

AtomicOutput::~AtomicOutput() { abandon(); }

void AtomicOutput::flushAhead() {}

bool AtomicOutput::commit() {
    if (temporary_.empty()) return true;
    if (!MoveFileExW(widen(temporary_).c_str(), widen(target_).c_str(),
                     (keepExisting_ ? 0 : MOVEFILE_REPLACE_EXISTING) | MOVEFILE_WRITE_THROUGH)) {
        const DWORD error = GetLastError();
        errno = error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS ? EEXIST : EACCES;
        return false;
    }
    pendingSet = 0;
    temporary_.clear();
    return true;
}

void AtomicOutput::abandon() {
    if (temporary_.empty()) return;
    pendingSet = 0;
    DeleteFileW(widen(temporary_).c_str());
    temporary_.clear();
}

#else
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "atomic_output_testing.h"
#include "sparse_stream.h"

namespace {

// The one named temporary file in progress, for the signal handlers, and the output it belongs to.
char pendingTemporary[PATH_MAX + 1];
volatile std::sig_atomic_t pendingSet = 0;
const AtomicOutput* pendingOwner = nullptr;

void publishPending(const AtomicOutput* owner, const std::string& name) {
    pendingSet = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    std::memcpy(pendingTemporary, name.c_str(), name.size() + 1);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    pendingSet = 1;
    pendingOwner = owner;
}

void withdrawPending(const AtomicOutput* owner) {
    if (pendingOwner != owner) return;
    pendingSet = 0;
    pendingOwner = nullptr;
}

// The placeholder that a commit without a no-replace rename holds under the output's name for a
// moment (see commit()), for the signal handlers.
char pendingPlaceholder[PATH_MAX + 1];
volatile std::sig_atomic_t placeholderSet = 0;

void publishPlaceholder(const std::string& name) {
    placeholderSet = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    std::memcpy(pendingPlaceholder, name.c_str(), name.size() + 1);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    placeholderSet = 1;
}

void withdrawPlaceholder() { placeholderSet = 0; }

// Called by the signal handlers once the temporary files are gone; set by handleFatalSignals().
void (*volatile beforeDefaultAction)() = nullptr;

// Set by tests: the no-replace rename and the new link fail as on FUSE file systems.
std::atomic<bool> noReplaceRefused{false};

// The signals that end a process by default and can be caught. A handler removes the named
// temporary file, then lets the signal take its default course.
const int FatalSignals[] = {
    SIGHUP, SIGINT, SIGQUIT, SIGILL, SIGTRAP, SIGABRT, SIGBUS, SIGFPE, SIGSEGV, SIGUSR1, SIGUSR2,
    SIGPIPE, SIGALRM, SIGTERM, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGSYS,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGPOLL
    SIGPOLL,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
};

extern "C" void onFatalSignal(int signal) {
    removePendingTemporary();
    if (void (*before)() = beforeDefaultAction) before();
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    sigaction(signal, &byDefault, nullptr);
    // Blocked while this handler runs; delivered, with its default action, once it returns.
    raise(signal);
}

void handleOne(int signal) {
    struct sigaction current {};
    if (sigaction(signal, nullptr, &current) != 0) return;
    // A signal the caller ignores stays ignored; a handler of the caller's own stays in place.
    if ((current.sa_flags & SA_SIGINFO) || current.sa_handler != SIG_DFL) return;
    struct sigaction ours {};
    ours.sa_handler = onFatalSignal;
    sigemptyset(&ours.sa_mask);
    ours.sa_flags = SA_RESTART;
    sigaction(signal, &ours, nullptr);
}

// Called at every open: a signal that is already ours, or that the caller has set meanwhile, is
// left as it is.
void installSignalHandlers() {
    for (int signal : FatalSignals) handleOne(signal);
#if defined(SIGRTMIN) && defined(SIGRTMAX)
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) handleOne(signal);
#endif
}

std::string directoryOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The descriptor that a name such as /dev/stdout or /proc/self/fd/3 stands for, or -1.
int descriptorNamed(const std::string& path) {
    if (path == "/dev/stdin") return 0;
    if (path == "/dev/stdout") return 1;
    if (path == "/dev/stderr") return 2;
    const std::string ownProcess = "/proc/" + std::to_string(getpid()) + "/fd/";
    for (const std::string& prefix : {std::string("/dev/fd/"), std::string("/proc/self/fd/"), ownProcess}) {
        if (path.compare(0, prefix.size(), prefix) != 0 || path.size() == prefix.size()) continue;
        long n = 0;
        for (std::size_t i = prefix.size(); i < path.size(); ++i) {
            if (path[i] < '0' || path[i] > '9' || n > INT_MAX / 10) return -1;
            n = n * 10 + (path[i] - '0');
        }
        return n <= INT_MAX ? static_cast<int>(n) : -1;
    }
    return -1;
}

// Follows symbolic links (also dangling ones) to the name that is really written. Stops early at
// a name that stands for one of this process's descriptors and returns that in `descriptor`.
bool resolveLinks(std::string& path, int& descriptor) {
    descriptor = -1;
    for (int depth = 0; depth < 40; ++depth) {
        descriptor = descriptorNamed(path);
        if (descriptor >= 0) return true;
        struct stat st;
        if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return true;
        char buffer[PATH_MAX];
        const ssize_t n = readlink(path.c_str(), buffer, sizeof buffer - 1);
        if (n < 0) return false;
        std::string link(buffer, static_cast<std::size_t>(n));
        path = link[0] == '/' ? link : directoryOf(path) + "/" + link;
    }
    errno = ELOOP;
    return false;
}

// A name in `directory` that is unlikely to exist; callers create it exclusively and try again
// with another on EEXIST.
std::string candidateName(const std::string& directory) {
    static std::atomic<unsigned long long> state{0};
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    unsigned long long x = state.fetch_add(0x9E3779B97F4A7C15ULL) ^
                           (static_cast<unsigned long long>(now.tv_nsec) << 20) ^
                           static_cast<unsigned long long>(getpid());
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
    x ^= x >> 31;
    static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    std::string name = directory + "/.tarnwick-";
    for (int i = 0; i < 6; ++i, x /= 62) name += digits[x % 62];
    return name;
}

bool fallsBackToNamed(int error) {
    // EOPNOTSUPP: the file system cannot make unnamed files; EISDIR: the kernel predates them.
    return error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
}

// Errors of creating the temporary file that concern the output's name rather than its
// directory's permissions or space.
bool aboutTheName(int error) {
    return error == ENOENT || error == ENOTDIR || error == ENAMETOOLONG || error == ELOOP;
}

// A directory that still exists for us (our working directory, say) but has been removed: it has
// no link left, and no file can be made in it any more.
bool directoryRemoved(const std::string& directory) {
    struct stat st;
    return stat(directory.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_nlink == 0;
}

// ENAMETOOLONG when a new file `path` (links resolved) cannot have its name, 0 otherwise.
int newNameError(const std::string& path) {
    if (path.size() >= PATH_MAX) return ENAMETOOLONG;
    const auto slash = path.rfind('/');
    const std::size_t length = slash == std::string::npos ? path.size() : path.size() - slash - 1;
    errno = 0;
    const long most = pathconf(directoryOf(path).c_str(), _PC_NAME_MAX);
    // -1: no directory to ask (open() reports that), or no limit.
    return most > 0 && length > static_cast<unsigned long>(most) ? ENAMETOOLONG : 0;
}

bool sameInode(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Gives the file open on `fd` the owner and group, else the group alone, and the bits `mode`
// (0777 alone). Where the group could not be given either, the file's group is one of ours that
// `mode` did not name: its bits are cut to those that `mode` gives others.
void giveOwnerAndMode(int fd, uid_t owner, gid_t group, mode_t mode) {
    mode &= 0777;
    if (fchown(fd, owner, group) != 0 && fchown(fd, static_cast<uid_t>(-1), group) != 0)
        mode = (mode & 0707) | (mode & ((mode & 07) << 3));
    fchmod(fd, mode);
}

// Renames `from` over `to`, which does not exist, by way of an empty placeholder made at `to`
// exclusively, for file systems that refuse both the no-replace rename and new links. EEXIST when
// `to` exists, or when the placeholder is no longer the empty file we made.
bool moveOverPlaceholder(const std::string& from, const std::string& to) {
    const int fd = ::open(to.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    publishPlaceholder(to);
    struct stat made, named;
    const bool ours = fstat(fd, &made) == 0 && made.st_size == 0 && lstat(to.c_str(), &named) == 0 &&
                      sameInode(made, named);
    if (!ours) {  // someone wrote into it, or put a file of theirs there: that stays
        withdrawPlaceholder();
        close(fd);
        errno = EEXIST;
        return false;
    }
    if (std::rename(from.c_str(), to.c_str()) != 0) {
        const int error = errno;
        unlink(to.c_str());
        withdrawPlaceholder();
        close(fd);
        errno = error;
        return false;
    }
    withdrawPlaceholder();
    close(fd);
    return true;
}

void syncDirectory(const std::string& directory) {
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    // The rename has happened by now; a directory that cannot be synced (some file systems refuse)
    // changes nothing about the outcome.
    fsync(fd);
    close(fd);
}

// Renames `from` to `to`; with `keep`, only where `to` does not exist, checked by the kernel in
// the same step (EEXIST otherwise), so that nothing made meanwhile is replaced.
bool moveIntoPlace(const std::string& from, const std::string& to, bool keep) {
    if (!keep) return std::rename(from.c_str(), to.c_str()) == 0;
    const bool refused = noReplaceRefused.load();
#ifdef RENAME_NOREPLACE
    if (!refused && renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (!refused && errno != EINVAL && errno != ENOSYS) return false;
#endif
    // A file system without that rename: a new link fails on an existing name just as well.
    if (!refused && link(from.c_str(), to.c_str()) == 0) {
        unlink(from.c_str());
        return true;
    }
    if (refused) errno = EPERM;
    // Neither (FUSE file systems): an exclusive placeholder of our own, then a rename over it.
    if (errno == EPERM || errno == EOPNOTSUPP || errno == ENOSYS || errno == EINVAL || errno == EMLINK)
        return moveOverPlaceholder(from, to);
    return false;
}

}  // namespace

void removePendingTemporary() {
    if (pendingSet) unlink(pendingTemporary);
    if (placeholderSet) unlink(pendingPlaceholder);
}

void handleFatalSignals(void (*before)()) {
    beforeDefaultAction = before;
    installSignalHandlers();
}

void simulateFileSystemWithoutNoReplace(bool on) { noReplaceRefused = on; }

int outputNameError(const std::string& path) {
    std::string resolved = path;
    int descriptor = -1;
    if (path.empty() || !resolveLinks(resolved, descriptor) || descriptor >= 0) return 0;
    struct stat st;
    return stat(resolved.c_str(), &st) == 0 ? 0 : newNameError(resolved);
}

std::string systemErrorText(int error) {
    std::string text = std::strerror(error);
    struct rlimit limit;
    if (error == EMFILE && getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        text += ": this process may have " + std::to_string(limit.rlim_cur) + " open at once (ulimit -n)";
    return text;
}

std::FILE* streamOnCopy(int descriptor, const char* mode) {
    const int copy = fcntl(descriptor, F_DUPFD_CLOEXEC, 3);
    if (copy < 0) return nullptr;
    std::FILE* f = fdopen(copy, mode);
    if (!f) {
        const int saved = errno;
        close(copy);
        errno = saved;
    }
    return f;
}

int descriptorNamedBy(const std::string& path) {
    std::string resolved = path;
    int descriptor = -1;
    return resolveLinks(resolved, descriptor) ? descriptor : -1;
}

int descriptorNamedLiterally(const std::string& path) { return descriptorNamed(path); }

std::FILE* AtomicOutput::open(const std::string& path) {
    if (!begin(path)) return nullptr;
    int named = -1;
    // A link that is not followed is an entry to replace: the new file is made as a new one.
    bool linkReplaced = false;
    if (links_ == Links::Followed) {
        if (!resolveLinks(target_, named)) return failOpen(errno, directoryOf(target_), false);
    } else if ((named = descriptorNamed(target_)) < 0) {
        struct stat entry;
        if (lstat(target_.c_str(), &entry) == 0 && S_ISLNK(entry.st_mode)) {
            linkReplaced = true;
            std::string resolved = target_;
            int descriptor = -1;
            struct stat led;
            if (links_ == Links::FollowedToDevices && resolveLinks(resolved, descriptor) &&
                (descriptor >= 0 ||
                 (stat(resolved.c_str(), &led) == 0 && !S_ISREG(led.st_mode) && !S_ISDIR(led.st_mode)))) {
                target_ = resolved;
                named = descriptor;
                linkReplaced = false;
            }
        }
    }
    if (named >= 0) {  // a descriptor of ours: written where it stands, never truncated
        std::FILE* f = streamOnCopy(named, "wb");
        if (!f) return failOpen(errno, ".", false);
        inPlace_ = true;
        return f;
    }

    const std::string directory = directoryOf(target_);
    struct stat st;
    const bool exists = !linkReplaced && stat(target_.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) return failOpen(EISDIR, directory, false);
    if (exists && !S_ISREG(st.st_mode)) {  // a device or a FIFO: written where it is
        std::FILE* f = std::fopen(target_.c_str(), "wb");
        if (!f) return failOpen(errno, directory, false);
        inPlace_ = true;
        return f;
    }
    // Found now rather than at commit, after all the work.
    if (!exists && !linkReplaced) {
        const int error = newNameError(target_);
        if (error != 0) return failOpen(error, directory, false);
    }

    // A replacement starts private and takes the old file's mode below; a new file takes 0666
    // less the umask, which the kernel applies at creation.
    const mode_t creation = exists || ownerGiven_ ? 0600 : 0666 & permissionLimit_;
    installSignalHandlers();
    int fd = -1;
    int error = EOPNOTSUPP;
#ifdef O_TMPFILE
    // An unnamed file is named at commit through /proc/self/fd, or, without /proc, with a call
    // that needs root; where neither can work the named file is the only one that can be kept.
    if (kind_ == Temporary::Unnamed && (access("/proc/self/fd", F_OK) == 0 || geteuid() == 0)) {
        fd = ::open(directory.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, creation);
        error = errno;
    }
#endif
    if (fd < 0 && fallsBackToNamed(error)) {
        for (int attempt = 0; attempt < 100; ++attempt) {
            const std::string name = candidateName(directory);
            if (name.size() > PATH_MAX) {
                errno = ENAMETOOLONG;
                break;
            }
            fd = ::open(name.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, creation);
            if (fd >= 0) {
                temporary_ = name;
                publishPending(this, name);
                break;
            }
            if (errno != EEXIST) break;
        }
        error = errno;
    }
    if (fd < 0) return failOpen(error, directory, true);
    descriptor_ = fd;

    if (ownerGiven_) {
        giveOwnerAndMode(fd, static_cast<uid_t>(owner_), static_cast<gid_t>(group_), ownMode_);
    } else if (exists) {
        // Owner and group as before where we may set them (root may; others only their own
        // groups); where we may not, the file becomes ours, which is all an ordinary user can
        // do. Setuid, setgid and sticky bits are not carried over to new content.
        giveOwnerAndMode(fd, st.st_uid, st.st_gid, st.st_mode & permissionLimit_);
    }
    // A stream that cannot be sparse (no fopencookie) is a plain one.
    std::FILE* f = sparse_ ? sparseStreamOnCopy(fd) : nullptr;
    if (!f) f = streamOnCopy(fd, "wb");
    if (!f) {
        const int saved = errno;
        abandon();
        return failOpen(saved, directory, false);
    }
    return f;
}

std::FILE* AtomicOutput::failOpen(int error, const std::string& directory, bool creatingInDirectory) {
    failedError_ = error;
    if (error == EMFILE || error == ENFILE) {
        failure_ = Failure::DescriptorLimit;
    } else if (directoryRemoved(directory)) {
        failure_ = Failure::DirectoryGone;
        failedError_ = error = ENOENT;
    } else if (creatingInDirectory && !aboutTheName(error)) {
        failure_ = Failure::Directory;
        failedName_ = directory;
    } else {
        failure_ = Failure::Name;
    }
    errno = error;
    return nullptr;
}

AtomicOutput::~AtomicOutput() { abandon(); }

void AtomicOutput::flushAhead() {
    if (descriptor_ >= 0) (void)fsync(descriptor_);
}

bool AtomicOutput::failCommit(const std::string& directory) {
    const int error = errno;
    struct stat st;
    // The temporary file was made there, so a directory that cannot be found now, or that has no
    // link left, went during the run: the name's ENOENT says too little.
    if (error == ENOENT && (stat(directory.c_str(), &st) != 0 ? errno == ENOENT : st.st_nlink == 0)) {
        failure_ = Failure::DirectoryGone;
        failedError_ = ENOENT;
    }
    errno = error;
    return false;
}

bool AtomicOutput::commit() {
    timesError_ = 0;
    failure_ = Failure::None;
    if (descriptor_ < 0) return true;
    // The stream is closed by now, so no later write moves the modification time again; the
    // rename leaves it as it is.
    if (timesGiven_ && futimens(descriptor_, times_) != 0) timesError_ = errno;
    // The data first, so that the name never points at a file whose content is not on the disk.
    if (fsync(descriptor_) != 0) return false;
    const std::string directory = directoryOf(target_);
    if (temporary_.empty()) {
        // An unnamed file gets its name now, right before the rename.
        char self[64];
        std::snprintf(self, sizeof self, "/proc/self/fd/%d", descriptor_);
        for (int attempt = 0;; ++attempt) {
            const std::string name = candidateName(directory);
            int linked = linkat(AT_FDCWD, self, AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW);
            if (linked != 0 && errno == ENOENT) {  // no /proc: the privileged way, if we may
                const int saved = errno;
                linked = linkat(descriptor_, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH);
                if (linked != 0 && errno != EEXIST) errno = saved;
            }
            if (linked == 0) {
                temporary_ = name;
                publishPending(this, name);
                break;
            }
            if (errno != EEXIST || attempt == 100) return failCommit(directory);
        }
    }
    if (!moveIntoPlace(temporary_, target_, keepExisting_)) return failCommit(directory);
    withdrawPending(this);
    temporary_.clear();
    close(descriptor_);
    descriptor_ = -1;
    syncDirectory(directory);
    return true;
}

void AtomicOutput::abandon() {
    if (!temporary_.empty()) {
        withdrawPending(this);
        unlink(temporary_.c_str());
        temporary_.clear();
    }
    if (descriptor_ >= 0) {
        close(descriptor_);
        descriptor_ = -1;
    }
}

#endif

// The same on every system: a fresh start for each open().
bool AtomicOutput::begin(const std::string& path) {
    abandon();
    failedName_ = path;
    failure_ = Failure::None;
    failedError_ = 0;
    inPlace_ = false;
    target_ = path;
    if (!path.empty()) return true;
    failure_ = Failure::Name;
    failedError_ = errno = ENOENT;
    return false;
}

std::string AtomicOutput::failureReason() const {
    switch (failure_) {
    case Failure::None: return "";
    case Failure::Directory:
        return std::string("cannot create a temporary file in this directory: ") + std::strerror(failedError_);
    case Failure::DirectoryGone: return "the directory no longer exists";
    case Failure::Name:
    case Failure::DescriptorLimit: break;
    }
    return systemErrorText(failedError_);
}
