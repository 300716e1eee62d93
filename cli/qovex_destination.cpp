#include "qovex_destination.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "qovex_messages.h"

namespace {

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

bool toStandardOutput(const FileTask& task) { return task.operation != Operation::Test && task.output == "-"; }

}  // namespace

bool checkDestination(const FileTask& task) {
    const Operation operation = task.operation;
    const bool standard = toStandardOutput(task);
    if (operation == Operation::Compress && standard && !task.terminalOutputAllowed && isatty(STDOUT_FILENO))
        return fail(task.output, Role::Output, "refusing to write compressed data to a terminal");
    // No file can take the empty name, and a descriptor that was closed when we started is not
    // /dev/null's to stand in for.
    if (operation != Operation::Test && task.output.empty()) return fail(task.output, Role::Output, std::strerror(ENOENT));
    const int outputDescriptor =
        operation == Operation::Test ? -1 : standard ? STDOUT_FILENO : descriptorNamedBy(task.output);
    if (closedStandard(outputDescriptor)) return fail(task.output, Role::Output, std::strerror(EBADF));
    return true;
}

bool openDestination(const FileTask& task, const Source& source, Destination& destination) {
    const Operation operation = task.operation;
    const bool standard = toStandardOutput(task);
    const bool named = operation != Operation::Test && !standard && descriptorNamedBy(task.output) < 0;

    // An output that replaces the input itself leaves nothing to remove afterwards.
    if (named) {
        struct stat target, link;
        const bool exists = stat(task.output.c_str(), &target) == 0;
        if (!task.replaceExisting &&
            ((exists && S_ISREG(target.st_mode)) || (!exists && lstat(task.output.c_str(), &link) == 0)))
            return fail(task.output, Role::Output, ExistingOutputRefused);
        // A device or a FIFO keeps nothing of what it is given (/dev/null): the input would be gone.
        if (source.removable && exists && !S_ISREG(target.st_mode) && !S_ISDIR(target.st_mode))
            return fail(task.output, Role::Output, "not a regular file; --rm does not go with it");
        destination.isInput = exists && source.known && sameFile(target, source.status);
    }

    AtomicOutput& output = destination.output;
    if (operation == Operation::Test)
        destination.stream.reset(std::fopen("/dev/null", "wb"));
    else if (standard)
        destination.stream = standardStream(STDOUT_FILENO, "wb");
    else {
        // No wider than the input's: a private file's compressed copy stays private.
        if (source.regular) output.limitPermissions(source.status.st_mode);
        // Checked above already; a file made there during the run is not replaced either.
        output.keepExisting(!task.replaceExisting);
        destination.stream.reset(output.open(task.output));
    }
    if (!destination.stream) {
        const int error = errno;
        if (output.directoryFailed())
            return fail(output.failedName(), Role::Output,
                        std::string("cannot create a temporary file in this directory: ") + std::strerror(error));
        return fail(task.output, Role::Output, std::strerror(error));
    }
    // Written in place, the output could be the very file being read (qovex - - < f >> f): that
    // never ends and fills the disk, so it is refused before anything is written.
    struct stat outputStatus;
    if ((standard || output.inPlace()) && source.regular &&
        fstat(fileno(destination.stream.get()), &outputStatus) == 0 && sameFile(source.status, outputStatus))
        return fail(task.input, Role::Input, "input file is output file");
    return true;
}
