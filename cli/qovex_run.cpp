#include "qovex_run.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>

#include "lzss_decoder.h"
#include "lzss_encoder.h"
#include "qovex_messages.h"
#include "qovex_progress.h"

namespace {

bool sameTime(const struct timespec& a, const struct timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// The file `opened` describes, as `now` finds it again: the same one, of the size that was read,
// neither modified nor changed since. A writer can put the modification time back (touch -r,
// rsync --inplace -t), but not the change time, which every write and every such reset moves.
bool unchangedSince(const struct stat& opened, const struct stat& now, std::uint64_t bytesRead) {
    return now.st_dev == opened.st_dev && now.st_ino == opened.st_ino && now.st_size >= 0 &&
           static_cast<std::uint64_t>(now.st_size) == bytesRead && sameTime(now.st_mtim, opened.st_mtim) &&
           sameTime(now.st_ctim, opened.st_ctim);
}

}  // namespace

bool runAndCommit(const FileTask& task, const RunSettings& settings, Source& source, Destination& destination,
                  StreamResult* outcome) {
    using Clock = std::chrono::steady_clock;
    const Operation operation = task.operation;
    std::unique_ptr<ProgressLine> progress;
    // Not over data that goes to a terminal itself (qovex -dc): the line would land in its midst
    // and wiping it would wipe part of the data.
    if (settings.progress && isatty(STDERR_FILENO) && !isatty(fileno(destination.stream.get())))
        progress = std::make_unique<ProgressLine>(shownName(task.input, Role::Input),
                                                  source.regular ? source.status.st_size : 0);
    const auto start = Clock::now();
    StreamResult result;
    if (operation == Operation::Compress) {
        auto engine = std::make_unique<LzssEncoder>(settings.threads);
        result = engine->encode(source.stream.release(), destination.stream.release(), progress.get());
    } else {
        auto decoder = std::make_unique<LzssDecoder>();
        result = decoder->decode(source.stream.release(), destination.stream.release(), progress.get());
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (progress) progress->clear();

    AtomicOutput& output = destination.output;
    if (!result.ok()) {
        output.abandon();
        const bool inputSide = result.status == StreamStatus::ReadFailed || result.status == StreamStatus::Truncated ||
                               operation == Operation::Test;
        return inputSide ? fail(task.input, Role::Input, reasonOf(result))
                         : fail(task.output, Role::Output, reasonOf(result));
    }
    if (!output.commit()) {
        const int error = errno;
        output.abandon();
        if (error == EEXIST && !task.replaceExisting) return fail(task.output, Role::Output, ExistingOutputRefused);
        if (output.failure() == AtomicOutput::Failure::DirectoryGone)
            return fail(task.output, Role::Output, output.failureReason());
        return fail(task.output, Role::Output, std::strerror(error));
    }
    if (output.timesError() != 0 && settings.warnings)
        reportFile(task.output, Role::Output,
                   std::string("warning: cannot give it the input's times: ") + std::strerror(output.timesError()));
    if (settings.verbose) reportFile(task.input, Role::Input, summary(result, seconds));
    if (source.removable && destination.file && !destination.isInput) {
        // What was written to the input while it was read, or another file that took its name
        // meanwhile, is in no output: such an input stays.
        // A file that -r found is looked at and removed in the directory it was read from.
        struct stat now;
        const std::string entry = entryName(task.input);
        const bool found = task.directory >= 0;
        if ((found ? fstatat(task.directory, entry.c_str(), &now, AT_SYMLINK_NOFOLLOW) : stat(task.input.c_str(), &now)) == 0 &&
            !unchangedSince(source.status, now, result.bytesRead))
            return fail(task.input, Role::Input, "changed while it was read; kept");
        if ((found ? unlinkat(task.directory, entry.c_str(), 0) : unlink(task.input.c_str())) != 0)
            return fail(task.input, Role::Input, std::string("cannot remove: ") + std::strerror(errno));
    }
    if (outcome) *outcome = result;
    return true;
}
