/*
 * Turns a path, a role and a reason into one line on standard error, each file message passing
 * through reportFile(), and words a run's result as text that callers hand to it.
 */
#include "qovex_messages.h"

#include <cstdio>
#include <cstring>

const char* const ExistingOutputRefused = "already exists; use -f to replace it";
const char* const NotRegularFile = "not a regular file";

std::string shownName(const std::string& path, Role role) {
    if (path == "-") return role == Role::Input ? "standard input" : "standard output";
    // Quoted, since an empty name would leave nothing to see between the colons.
    if (path.empty()) return "''";
    return printable(path);
}

void reportFile(const std::string& path, Role role, const std::string& text) {
    std::fprintf(stderr, "qovex: %s: %s\n", shownName(path, role).c_str(), text.c_str());
}

bool fail(const std::string& path, Role role, const std::string& reason) {
    reportFile(path, role, reason);
    return false;
}

void reportWithoutMemory(int error) noexcept { std::fprintf(stderr, "qovex: %s\n", std::strerror(error)); }

// Building the strings can itself throw std::bad_alloc, which would end the process if it left a
// noexcept function; hence the catch and the nameless line.
bool failWithoutMemory(const std::string& path, Role role, int error) noexcept {
    try {
        return fail(path, role, std::strerror(error));
    } catch (...) {
        reportWithoutMemory(error);
    }
    return false;
}

std::string reasonOf(const StreamResult& result) {
    std::string reason = describeStatus(result.status);
    // Zero means no system error, so the status stands alone.
    if (result.systemError != 0) reason += std::string(": ") + std::strerror(result.systemError);
    return reason;
}

std::string summary(const StreamResult& result, double seconds) {
    // 2000000 bytes read and 500000 written in 0.5 s give 25.0% and 4.0 MB/s; an empty input gives
    // 0.0%, not a division by zero.
    const double ratio = result.bytesRead ? 100.0 * result.bytesWritten / result.bytesRead : 0.0;
    char line[160];
    std::snprintf(line, sizeof line, "%llu -> %llu bytes (%.1f%%), %.3f s, %.1f MB/s",
                  static_cast<unsigned long long>(result.bytesRead),
                  static_cast<unsigned long long>(result.bytesWritten), ratio, seconds,
                  seconds > 0 ? result.bytesRead / seconds / 1e6 : 0.0);
    return line;
}
