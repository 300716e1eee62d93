#include "qovex_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <system_error>

#include "qovex_destination.h"
#include "qovex_memory.h"
#include "qovex_messages.h"
#include "qovex_run.h"
#include "qovex_source.h"

std::string entryName(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string reachedName(const FileTask& task, const std::string& path) {
    static const bool proc = access("/proc/self/fd", X_OK) == 0;
    if (task.directory < 0 || !proc) return path;
    return "/proc/self/fd/" + std::to_string(task.directory) + "/" + entryName(path);
}

namespace {

// The directory descriptor of a task found by -r, closed when the task is over.
struct DirectoryHeld {
    int fd = -1;
    ~DirectoryHeld() {
        if (fd >= 0) close(fd);
    }
};

// Opens the directory of a file that -r found: its top as named, then each directory below
// relative to the one before, never through a link. False after the message that names the file.
bool openDirectory(const FileTask& task, DirectoryHeld& held) {
    held.fd = ::open(task.top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (held.fd < 0) return fail(task.input, Role::Input, systemErrorText(errno));
    for (const std::string& name : task.below) {
        const int next = openat(held.fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int error = errno;
        if (next < 0) {
            // ELOOP: a link put in the directory's place since the walk; ENOTDIR: a file.
            struct stat status;
            if ((error == ELOOP || error == ENOTDIR) && fstatat(held.fd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0)
                return fail(task.input, Role::Input,
                            S_ISLNK(status.st_mode) ? "a directory on its way is a symbolic link now; not followed"
                                                    : "a directory on its way is no directory now; passed over");
            return fail(task.input, Role::Input, systemErrorText(error));
        }
        close(held.fd);
        held.fd = next;
    }
    return true;
}

bool runLayers(const FileTask& task, const RunSettings& settings, StreamResult* outcome) {
    if (!checkDestination(task)) return false;
    Source source;
    if (!openSource(task, source)) return false;
    Destination destination;
    if (!openDestination(task, source, destination)) return false;
    return runAndCommit(task, settings, source, destination, outcome);
}

}  // namespace

bool processFile(const FileTask& task, const RunSettings& settings, StreamResult* outcome) {
    // Memory or a thread that cannot be had (ulimit -v, ulimit -u) fails this file alone; the
    // layers' owners have dropped the temporary output and the progress line on the way out.
    bool done = false;
    try {
        setFileAtHand(shownName(task.input, Role::Input));
        if (task.top.empty()) {
            done = runLayers(task, settings, outcome);
        } else {
            DirectoryHeld held;
            FileTask inDirectory = task;
            if (openDirectory(task, held)) {
                inDirectory.directory = held.fd;
                done = runLayers(inDirectory, settings, outcome);
            }
        }
    } catch (const std::bad_alloc&) {
        failWithoutMemory(task.input, Role::Input, ENOMEM);
    } catch (const std::system_error& e) {
        failWithoutMemory(task.input, Role::Input, e.code().value());
    }
    renewMemoryReserve();
    return done;
}
