#include "qovex_destination.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "qovex_messages.h"

namespace {

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

bool toStandardOutput(const FileTask& task) { return task.operation != Operation::Test && task.output == "-"; }

// The descriptor of ours that the output's name stands for, as the task's links are taken.
int outputDescriptorNamed(const FileTask& task) {
    return task.outputLinks == AtomicOutput::Links::Replaced ? descriptorNamedLiterally(task.output)
                                                               : descriptorNamedBy(task.output);
}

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
        operation == Operation::Test ? -1 : standard ? STDOUT_FILENO : outputDescriptorNamed(task);
    if (closedStandard(outputDescriptor)) return fail(task.output, Role::Output, std::strerror(EBADF));
    // A name that cannot exist (too long for its directory) would be found only at the end.
    if (operation != Operation::Test && !standard && outputDescriptor < 0) {
        const int error = outputNameError(reachedName(task, task.output));
        if (error != 0) return fail(task.output, Role::Output, std::strerror(error));
    }
    return true;
}

bool openDestination(const FileTask& task, const Source& source, Destination& destination) {
    const Operation operation = task.operation;
    const bool standard = toStandardOutput(task);
    const bool named = operation != Operation::Test && !standard && outputDescriptorNamed(task) < 0;

    // An output that replaces the input itself leaves nothing to remove afterwards.
    const std::string reached = reachedName(task, task.output);
    if (named) {
        struct stat target, entry;
        const bool present = lstat(reached.c_str(), &entry) == 0;
        bool exists = stat(reached.c_str(), &target) == 0;
        // A link that is not followed: its entry is replaced by a new file (with -f), and what it
        // leads to is never touched.
        if (present && S_ISLNK(entry.st_mode) && task.outputLinks != AtomicOutput::Links::Followed &&
            !(task.outputLinks == AtomicOutput::Links::FollowedToDevices && exists && !S_ISREG(target.st_mode) &&
              !S_ISDIR(target.st_mode)))
            exists = false;
        if (!task.replaceExisting && ((exists && S_ISREG(target.st_mode)) || (!exists && present)))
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
        // The input's owner, group and permission bits, as gzip gives them: a user's file that
        // root compresses stays the user's, and a script comes back executable. Otherwise no
        // wider than the input's: a private file's compressed copy stays private.
        if (task.keepOwner && source.regular && source.ownName)
            output.takeOwnerAndMode(source.status.st_uid, source.status.st_gid, source.status.st_mode);
        else if (source.regular)
            output.limitPermissions(source.status.st_mode);
        // Checked above already; a file made there during the run is not replaced either.
        output.keepExisting(!task.replaceExisting);
        // Times as gzip keeps them: those of the input, taken before it was read. Set on the
        // temporary file before it takes its name, so no file but ours is touched.
        if (task.keepTimes && source.regular && source.ownName)
            output.keepTimes(source.status.st_atim, source.status.st_mtim);
        // Runs of zeros in what a stream decompresses to become holes in the new file.
        output.writeSparse(operation == Operation::Decompress);
        output.links(task.outputLinks);
        destination.stream.reset(output.open(reached));
    }
    if (!destination.stream) {
        // -t and -l name no output: the file at hand is the input.
        if (operation == Operation::Test) return fail(task.input, Role::Input, systemErrorText(errno));
        if (output.failure() != AtomicOutput::Failure::None) {
            // Reached through the directory's descriptor: named as the user knows it.
            std::string failed = output.failedName();
            if (failed == reached) failed = task.output;
            else if (reached != task.output && failed == reached.substr(0, reached.rfind('/')))
                failed = task.output.substr(0, task.output.size() - entryName(task.output).size() - 1);
            return fail(failed, Role::Output, output.failureReason());
        }
        return fail(task.output, Role::Output, systemErrorText(errno));
    }
    const int descriptor = fileno(destination.stream.get());
    // Where the bytes go, whatever the name: /dev/stdout, /dev/fd/1, /dev/tty, a pty's path.
    if (operation == Operation::Compress && !task.terminalOutputAllowed && isatty(descriptor))
        return fail(task.output, Role::Output, "refusing to write compressed data to a terminal");
    destination.file = operation != Operation::Test && !standard && !output.inPlace();
    // --rm removes an input only once its data is in a file of the output's name; a descriptor,
    // device or FIFO reached by that name (a link to /dev/stdout, say) keeps nothing.
    if (source.removable && !destination.file)
        return fail(task.output, Role::Output, "not a regular file; --rm does not go with it");
    // Written in place, the output could be the very file being read (qovex - - < f >> f): that
    // never ends and fills the disk, so it is refused before anything is written.
    struct stat outputStatus;
    if ((standard || output.inPlace()) && source.regular &&
        fstat(descriptor, &outputStatus) == 0 && sameFile(source.status, outputStatus))
        return fail(task.input, Role::Input, "input file is output file");
    return true;
}
