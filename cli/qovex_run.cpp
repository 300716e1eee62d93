#include "qovex_run.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>

#include "lzss_decoder.h"
#include "lzss_encoder.h"
#include "qovex_messages.h"
#include "qovex_progress.h"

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
        return fail(task.output, Role::Output, std::strerror(error));
    }
    if (output.timesError() != 0 && settings.warnings)
        reportFile(task.output, Role::Output,
                   std::string("warning: cannot give it the input's times: ") + std::strerror(output.timesError()));
    if (settings.verbose) reportFile(task.input, Role::Input, summary(result, seconds));
    if (source.removable && destination.file && !destination.isInput && unlink(task.input.c_str()) != 0)
        return fail(task.input, Role::Input, std::string("cannot remove: ") + std::strerror(errno));
    if (outcome) *outcome = result;
    return true;
}
