/*
 * Output goes to a temporary file in the target's own directory, and a rename puts it under the
 * final name, so readers of that name find either the old content or the complete new one. open()
 * picks and creates the temporary file, the caller writes and closes the stream, and then commit()
 * renames it or abandon() deletes it. An empty temporary_ means there is nothing to move or
 * delete, which makes both calls harmless after an in-place open, a failed open or a finished
 * commit. A file-wide name buffer and flag mirror temporary_ for the signal handler; they hold one
 * name, so one output at a time is covered.
 */
#include "atomic_output.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <windows.h>

#include <cwchar>

namespace {

wchar_t pendingTemporary[MAX_PATH + 1];
volatile std::sig_atomic_t pendingSet = 0;

// The first call only measures. The length is passed explicitly, so no terminator is counted or
// stored.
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

std::FILE* AtomicOutput::open(const std::string& path) {
    target_ = path;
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
        // At most MAX_PATH characters, so that the name and its terminator fit pendingTemporary.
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
        // Only a name collision is worth another attempt; any other error would come back with
        // every name.
        if (errno != EEXIST) return nullptr;
    }
    return nullptr;
}

namespace {

bool moveOver(const std::string& from, const std::string& to) {
    if (MoveFileExW(widen(from).c_str(), widen(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    // MoveFileExW reports through GetLastError() and leaves errno alone, so every failure is given
    // this one code.
    errno = EACCES;
    return false;
}

void removeFile(const std::string& path) { DeleteFileW(widen(path).c_str()); }

}  // namespace

#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The one temporary file in progress, for the signal handler.
char pendingTemporary[PATH_MAX + 1];
volatile std::sig_atomic_t pendingSet = 0;

std::string directoryOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Follows symbolic links (also dangling ones) to the name that is really written.
bool resolveLinks(std::string& path) {
    // The bound ends a cycle of links, which would otherwise be followed forever.
    for (int depth = 0; depth < 40; ++depth) {
        struct stat st;
        // A name that does not exist ends the search successfully too: it is the file to be
        // created.
        if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return true;
        char buffer[PATH_MAX];
        const ssize_t n = readlink(path.c_str(), buffer, sizeof buffer - 1);
        if (n < 0) return false;
        std::string link(buffer, static_cast<std::size_t>(n));
        // A relative link counts from the directory that holds it: /a/out pointing to b/x becomes
        // /a/b/x.
        path = link[0] == '/' ? link : directoryOf(path) + "/" + link;
    }
    errno = ELOOP;
    return false;
}

mode_t creationMode() {
    // The mask can be read only by setting it, so it is put back at once; a mask of 022 gives mode
    // 0644.
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

}  // namespace

void removePendingTemporary() {
    if (pendingSet) unlink(pendingTemporary);
}

std::FILE* AtomicOutput::open(const std::string& path) {
    target_ = path;
    if (!resolveLinks(target_)) return nullptr;

    struct stat st;
    const bool exists = stat(target_.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        return nullptr;
    }
    if (exists && !S_ISREG(st.st_mode)) {  // a device or a FIFO: written where it is
        std::FILE* f = std::fopen(target_.c_str(), "wb");
        // temporary_ stays empty here, so commit() has nothing to rename and abandon() never
        // deletes the device.
        target_.clear();
        return f;
    }

    std::string name = directoryOf(target_) + "/.tarnwick-XXXXXX";
    if (name.size() > PATH_MAX) {
        errno = ENAMETOOLONG;
        return nullptr;
    }
    // mkstemp() writes the chosen name over the X's, so the name is recorded only afterwards.
    const int fd = mkstemp(&name[0]);
    if (fd < 0) return nullptr;
    temporary_ = name;
    std::memcpy(pendingTemporary, name.c_str(), name.size() + 1);
    // Set after the copy, so that a signal in between never finds a half-written name.
    pendingSet = 1;
    // The new file gets the mode of the file it replaces, or the usual mode of a new file.
    fchmod(fd, exists ? (st.st_mode & 07777) : creationMode());
    std::FILE* f = fdopen(fd, "wb");
    if (!f) {
        // close() and the unlink in abandon() may change errno, and the caller needs the reason
        // fdopen() failed.
        const int saved = errno;
        close(fd);
        abandon();
        errno = saved;
    }
    return f;
}

namespace {

bool moveOver(const std::string& from, const std::string& to) { return std::rename(from.c_str(), to.c_str()) == 0; }

void removeFile(const std::string& path) { unlink(path.c_str()); }

}  // namespace

#endif

// The same on every system, given moveOver and removeFile above.

AtomicOutput::~AtomicOutput() { abandon(); }

bool AtomicOutput::commit() {
    if (temporary_.empty()) return true;
    // On failure temporary_ is kept, so abandon() or the destructor still removes the file.
    if (!moveOver(temporary_, target_)) return false;
    pendingSet = 0;
    temporary_.clear();
    return true;
}

void AtomicOutput::abandon() {
    if (temporary_.empty()) return;
    pendingSet = 0;
    removeFile(temporary_);
    temporary_.clear();
}
