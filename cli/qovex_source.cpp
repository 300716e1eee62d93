#include "qovex_source.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "atomic_output.h"
#include "qovex_messages.h"

bool openSource(const FileTask& task, Source& source) {
    const bool fromStandardInput = task.input == "-";
    // /dev/stdin, /dev/fd/N, ... name a descriptor of ours: one that was closed at the start is
    // held on /dev/null, which must not pass for an empty input.
    const int inputDescriptor = fromStandardInput ? STDIN_FILENO : descriptorNamedBy(task.input);
    if (!fromStandardInput && closedStandard(inputDescriptor)) return fail(task.input, Role::Input, std::strerror(EBADF));
    if (fromStandardInput && task.refuseTerminalInput && task.operation != Operation::Compress && isatty(STDIN_FILENO))
        return fail(task.input, Role::Input, "refusing to read compressed data from a terminal");

    source.stream = fromStandardInput ? standardStream(STDIN_FILENO, "rb") : Stream(std::fopen(task.input.c_str(), "rb"));
    if (!source.stream) return fail(task.input, Role::Input, std::strerror(errno));
    source.known = fstat(fileno(source.stream.get()), &source.status) == 0;
    if (source.known && S_ISDIR(source.status.st_mode)) {
        source.stream.reset();
        return fail(task.input, Role::Input, std::strerror(EISDIR));
    }
    source.regular = source.known && S_ISREG(source.status.st_mode);
    // A descriptor's name (/dev/stdin, ...) is not the input's own: removing it would remove a
    // link of the system, not the data.
    source.removable = task.removeInput && inputDescriptor < 0 && source.regular;
    return true;
}
