#include "qovex_io.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>

#include "atomic_output.h"
#include "lzss_decoder.h"
#include "lzss_encoder.h"

namespace {

void onSignal(int signal) {
    removePendingTemporary();
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

// Why a finished run failed, for the one line on stderr.
std::string reasonOf(const StreamResult& r) {
    std::string reason = describeStatus(r.status);
    if (r.systemError != 0) reason += std::string(": ") + std::strerror(r.systemError);
    return reason;
}

bool fail(const std::string& path, Role role, const std::string& reason) {
    reportFile(path, role, reason);
    return false;
}

std::string summary(const StreamResult& result, double seconds) {
    const double ratio = result.bytesRead ? 100.0 * result.bytesWritten / result.bytesRead : 0.0;
    char line[160];
    std::snprintf(line, sizeof line, "%llu -> %llu bytes (%.1f%%), %.3f s, %.1f MB/s",
                  static_cast<unsigned long long>(result.bytesRead),
                  static_cast<unsigned long long>(result.bytesWritten), ratio, seconds,
                  seconds > 0 ? result.bytesRead / seconds / 1e6 : 0.0);
    return line;
}

}  // namespace

std::string shownName(const std::string& path, Role role) {
    if (path == "-") return role == Role::Input ? "standard input" : "standard output";
    return path;
}

void reportFile(const std::string& path, Role role, const std::string& text) {
    std::fprintf(stderr, "qovex: %s: %s\n", shownName(path, role).c_str(), text.c_str());
}

void installSignalHandlers() {
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    std::signal(SIGHUP, onSignal);
}

bool processFile(const FileTask& task, const RunSettings& settings) {
    const bool compress = task.operation == Operation::Compress;
    if (compress && task.output == "-" && isatty(STDOUT_FILENO))
        return fail(task.output, Role::Output, "refusing to write compressed data to a terminal");

    std::FILE* in = task.input == "-" ? stdin : std::fopen(task.input.c_str(), "rb");
    if (!in) return fail(task.input, Role::Input, std::strerror(errno));
    struct stat st;
    if (fstat(fileno(in), &st) == 0 && S_ISDIR(st.st_mode)) {
        std::fclose(in);
        return fail(task.input, Role::Input, std::strerror(EISDIR));
    }

    AtomicOutput output;
    std::FILE* out = stdout;
    if (task.output != "-") {
        out = output.open(task.output);
        if (!out) {
            const int error = errno;
            std::fclose(in);
            return fail(task.output, Role::Output, std::strerror(error));
        }
    }

    const auto start = std::chrono::steady_clock::now();
    StreamResult result;
    if (compress) {
        auto engine = std::make_unique<LzssEncoder>();
        result = engine->encode(in, out);
    } else {
        auto decoder = std::make_unique<LzssDecoder>();
        result = decoder->decode(in, out);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    if (!result.ok()) {
        output.abandon();
        const bool inputSide = result.status == StreamStatus::ReadFailed || result.status == StreamStatus::Truncated;
        return inputSide ? fail(task.input, Role::Input, reasonOf(result))
                         : fail(task.output, Role::Output, reasonOf(result));
    }
    if (!output.commit()) {
        const int error = errno;
        output.abandon();
        return fail(task.output, Role::Output, std::strerror(error));
    }
    if (settings.verbose) reportFile(task.input, Role::Input, summary(result, seconds));
    return true;
}
