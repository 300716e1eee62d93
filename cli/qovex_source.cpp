#include "qovex_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "atomic_output.h"
#include "qovex_messages.h"

bool openSource(const FileTask& task, Source& source) {
    const bool fromStandardInput = task.input == "-";
    // /dev/stdin, /dev/fd/N, ... name a descriptor of ours: one that was closed at the start is
    // held on /dev/null, which must not pass for an empty input.
    const bool found = task.directory >= 0;  // by -r: relative to its directory, never through a link
    const int inputDescriptor = fromStandardInput ? STDIN_FILENO : found ? -1 : descriptorNamedBy(task.input);
    if (!fromStandardInput && closedStandard(inputDescriptor)) return fail(task.input, Role::Input, std::strerror(EBADF));
    if (fromStandardInput && task.refuseTerminalInput && task.operation != Operation::Compress && isatty(STDIN_FILENO))
        return fail(task.input, Role::Input, "refusing to read compressed data from a terminal");

    if (fromStandardInput) {
        source.stream = standardStream(STDIN_FILENO, "rb");
    } else {
        // O_NOFOLLOW refuses a link in the last component alone, in the same step as the open,
        // so a link put in the file's place meanwhile is refused too. Descriptor names such as
        // /dev/stdin are links of the system and mean the descriptor, as "-" does.
        const bool refuseLink = (task.refuseLinkedInput && inputDescriptor < 0) || found;
        // An input that must be a regular file is opened without waiting: a FIFO without a
        // writer would block the open, and is refused once fstat() has told what it is.
        const int flags = O_RDONLY | O_CLOEXEC | (refuseLink ? O_NOFOLLOW : 0) |
                          (task.regularInputOnly ? O_NONBLOCK | O_NOCTTY : 0);
        const std::string entry = entryName(task.input);
        const int fd = found ? openat(task.directory, entry.c_str(), flags) : ::open(task.input.c_str(), flags);
        struct stat link;
        if (fd < 0 && errno == ELOOP && refuseLink &&
            (found ? fstatat(task.directory, entry.c_str(), &link, AT_SYMLINK_NOFOLLOW)
                   : lstat(task.input.c_str(), &link)) == 0 &&
            S_ISLNK(link.st_mode))
            return fail(task.input, Role::Input,
                        found ? "a symbolic link in a directory; not followed" : "is a symbolic link; use -f to follow it");
        if (fd >= 0) {
            source.stream.reset(fdopen(fd, "rb"));
            if (!source.stream) {
                const int error = errno;
                close(fd);
                errno = error;
            }
        }
    }
    if (!source.stream) return fail(task.input, Role::Input, systemErrorText(errno));
    source.known = fstat(fileno(source.stream.get()), &source.status) == 0;
    const int statusError = errno;
    if (source.known && S_ISDIR(source.status.st_mode)) {
        source.stream.reset();
        return fail(task.input, Role::Input, std::strerror(EISDIR));
    }
    source.regular = source.known && S_ISREG(source.status.st_mode);
    if (task.regularInputOnly && !source.regular) {
        // No place beside it for an output: /dev/null.qovex, a FIFO's compressed twin, or a
        // device read until the disk is full.
        source.stream.reset();
        return fail(task.input, Role::Input, source.known ? NotRegularFile : std::strerror(statusError));
    }
    if (task.regularInputOnly && !fromStandardInput) {
        const int fd = fileno(source.stream.get());
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    }
    // A descriptor's name (/dev/stdin, ...) is not the input's own: removing it would remove a
    // link of the system, not the data.
    source.ownName = !fromStandardInput && inputDescriptor < 0;
    source.removable = task.removeInput && source.ownName && source.regular;
    return true;
}
