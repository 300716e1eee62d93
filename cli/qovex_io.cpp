#include "qovex_io.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include "atomic_output.h"
#include "lzss_decoder.h"

namespace {

using Clock = std::chrono::steady_clock;

// Which of descriptors 0-2 were closed when the process started (now held on /dev/null).
bool closedAtStart[3] = {false, false, false};

bool closedStandard(int fd) { return fd >= 0 && fd <= 2 && closedAtStart[fd]; }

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

// A byte count for the progress line, e.g. "12.3 MiB".
std::string amount(double bytes) {
    static const char* const units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    int unit = 0;
    while (bytes >= 1024 && unit < 4) {
        bytes /= 1024;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", bytes, units[unit]);
    return text;
}

// The line on a terminal that shows how far a long run has come. It appears only once the run
// has taken a second, is redrawn at most four times a second, and is wiped before anything else
// is printed. Drawing is a clock read per block when nothing is due, which costs nothing a run
// could measure.
class ProgressLine final : public ProgressObserver {
public:
    ProgressLine(const std::string& name, std::uint64_t size) : name_(name), size_(size), start_(Clock::now()) {}
    ~ProgressLine() { clear(); }

    bool progress(std::uint64_t bytesRead, std::uint64_t bytesWritten) override {
        const auto now = Clock::now();
        if (now - start_ < FirstDraw || (drawn_ && now - lastDraw_ < Redraw)) return true;
        lastDraw_ = now;
        draw(bytesRead, bytesWritten, std::chrono::duration<double>(now - start_).count());
        return true;
    }

    void clear() {
        if (!drawn_) return;
        std::fprintf(stderr, "\r%*s\r", static_cast<int>(std::min(width_, terminalColumns() - 1)), "");
        std::fflush(stderr);
        drawn_ = false;
    }

private:
    static constexpr auto FirstDraw = std::chrono::seconds(1);
    static constexpr auto Redraw = std::chrono::milliseconds(250);

    void draw(std::uint64_t in, std::uint64_t out, double seconds) {
        std::string figures;
        if (size_ > 0) {
            char share[16];
            std::snprintf(share, sizeof share, "%3.0f%% ", in >= size_ ? 100.0 : 100.0 * in / size_);
            figures = share;
        }
        figures += amount(in) + " -> " + amount(out) + ", " + amount(seconds > 0 ? in / seconds : 0) + "/s";
        // One line that fits the terminal, so that "\r" returns to its start: a long name gives
        // way from its front.
        const std::size_t columns = terminalColumns();
        std::string name = name_;
        const std::size_t fixed = std::strlen("qovex: ") + 2 + figures.size();
        if (fixed + name.size() >= columns) {
            const std::size_t room = columns > fixed + 4 ? columns - fixed - 4 : 0;
            name = "..." + name.substr(name.size() - std::min(room, name.size()));
        }
        std::string line = "qovex: " + name + ": " + figures;
        if (line.size() >= columns) line.resize(columns > 1 ? columns - 1 : 0);
        const std::size_t previous = drawn_ ? std::min(width_, columns - 1) : 0;  // a narrowed terminal
        std::fprintf(stderr, "\r%s%*s", line.c_str(),
                     static_cast<int>(previous > line.size() ? previous - line.size() : 0), "");
        std::fflush(stderr);
        width_ = std::max(previous, line.size());
        drawn_ = true;
    }

    // The terminal's real width, however narrow: a line any wider wraps, and "\r" then goes back
    // to the start of its last row only, so every redraw would leave rows behind. 80 where the
    // terminal does not say.
    static std::size_t terminalColumns() {
        struct winsize size;
        if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
        return 80;
    }

    std::string name_;
    std::uint64_t size_;  // 0 when unknown
    Clock::time_point start_;
    Clock::time_point lastDraw_;
    bool drawn_ = false;
    std::size_t width_ = 0;
};

// A stream of its own on standard input or output, so that the coder may close it and later
// tasks still find the descriptor open.
std::FILE* standardStream(int fd, const char* mode) {
    if (closedStandard(fd)) {
        errno = EBADF;
        return nullptr;
    }
    const int copy = dup(fd);
    if (copy < 0) return nullptr;
    std::FILE* f = fdopen(copy, mode);
    if (!f) {
        const int error = errno;
        close(copy);
        errno = error;
    }
    return f;
}

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

}  // namespace

std::string printable(const std::string& text) {
    std::string shown;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '\\': shown += "\\\\"; break;
        case '\n': shown += "\\n"; break;
        case '\t': shown += "\\t"; break;
        case '\r': shown += "\\r"; break;
        default:
            if (byte < 0x20 || byte == 0x7F) {
                char escape[8];
                std::snprintf(escape, sizeof escape, "\\x%02x", byte);
                shown += escape;
            } else {
                shown += c;
            }
        }
    }
    return shown;
}

std::string shownName(const std::string& path, Role role) {
    if (path == "-") return role == Role::Input ? "standard input" : "standard output";
    if (path.empty()) return "''";
    return printable(path);
}

void reportFile(const std::string& path, Role role, const std::string& text) {
    std::fprintf(stderr, "qovex: %s: %s\n", shownName(path, role).c_str(), text.c_str());
}

void prepareProcess() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // open() returns the lowest free descriptor, which is this one.
        closedAtStart[fd] = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY) == fd;
    }
    struct sigaction current {};
    if (sigaction(SIGXFSZ, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) std::signal(SIGXFSZ, SIG_IGN);
}

bool processFile(const FileTask& task, const RunSettings& settings) {
    const Operation operation = task.operation;
    const bool toStandardOutput = operation != Operation::Test && task.output == "-";
    if (operation == Operation::Compress && toStandardOutput && !task.terminalOutputAllowed && isatty(STDOUT_FILENO))
        return fail(task.output, Role::Output, "refusing to write compressed data to a terminal");
    // Refused before any input is read: no file can take the empty name, and a descriptor that
    // was closed when we started is not /dev/null's to stand in for.
    if (operation != Operation::Test && task.output.empty())
        return fail(task.output, Role::Output, std::strerror(ENOENT));
    const int outputDescriptor =
        operation == Operation::Test ? -1 : toStandardOutput ? STDOUT_FILENO : descriptorNamedBy(task.output);
    if (closedStandard(outputDescriptor)) return fail(task.output, Role::Output, std::strerror(EBADF));
    const bool fromStandardInput = task.input == "-";
    // /dev/stdin, /dev/fd/N, ... name a descriptor of ours: one that was closed at the start is
    // held on /dev/null, which must not pass for an empty input.
    const int inputDescriptor = fromStandardInput ? STDIN_FILENO : descriptorNamedBy(task.input);
    if (!fromStandardInput && closedStandard(inputDescriptor)) return fail(task.input, Role::Input, std::strerror(EBADF));
    if (fromStandardInput && task.refuseTerminalInput && operation != Operation::Compress && isatty(STDIN_FILENO))
        return fail(task.input, Role::Input, "refusing to read compressed data from a terminal");

    std::FILE* in = fromStandardInput ? standardStream(STDIN_FILENO, "rb") : std::fopen(task.input.c_str(), "rb");
    if (!in) return fail(task.input, Role::Input, std::strerror(errno));
    struct stat inputStat;
    const bool inputKnown = fstat(fileno(in), &inputStat) == 0;
    if (inputKnown && S_ISDIR(inputStat.st_mode)) {
        std::fclose(in);
        return fail(task.input, Role::Input, std::strerror(EISDIR));
    }
    const bool regularInput = inputKnown && S_ISREG(inputStat.st_mode);
    // A descriptor's name (/dev/stdin, ...) is not the input's own: removing it would remove a
    // link of the system, not the data.
    const bool removable = task.removeInput && inputDescriptor < 0 && regularInput;

    // An output that replaces the input itself leaves nothing to remove afterwards.
    bool outputIsInput = false;
    if (operation != Operation::Test && outputDescriptor < 0) {
        struct stat target, link;
        const bool exists = stat(task.output.c_str(), &target) == 0;
        if (!task.replaceExisting && ((exists && S_ISREG(target.st_mode)) ||
                                      (!exists && lstat(task.output.c_str(), &link) == 0))) {
            std::fclose(in);
            return fail(task.output, Role::Output, "already exists; use -f to replace it");
        }
        // A device or a FIFO keeps nothing of what it is given (/dev/null): the input would be gone.
        if (removable && exists && !S_ISREG(target.st_mode) && !S_ISDIR(target.st_mode)) {
            std::fclose(in);
            return fail(task.output, Role::Output, "not a regular file; --rm does not go with it");
        }
        outputIsInput = exists && inputKnown && sameFile(target, inputStat);
    }

    AtomicOutput output;
    std::FILE* out = nullptr;
    if (operation == Operation::Test)
        out = std::fopen("/dev/null", "wb");
    else if (toStandardOutput)
        out = standardStream(STDOUT_FILENO, "wb");
    else {
        // No wider than the input's: a private file's compressed copy stays private.
        if (regularInput) output.limitPermissions(inputStat.st_mode);
        // Checked above already; a file made there during the run is not replaced either.
        output.keepExisting(!task.replaceExisting);
        out = output.open(task.output);
    }
    if (!out) {
        const int error = errno;
        std::fclose(in);
        if (output.directoryFailed())
            return fail(output.failedName(), Role::Output,
                        std::string("cannot create a temporary file in this directory: ") + std::strerror(error));
        return fail(task.output, Role::Output, std::strerror(error));
    }
    // Written in place, the output could be the very file being read (qovex - - < f >> f): that
    // never ends and fills the disk, so it is refused before anything is written.
    struct stat outputStat;
    if ((toStandardOutput || output.inPlace()) && regularInput &&
        fstat(fileno(out), &outputStat) == 0 && sameFile(inputStat, outputStat)) {
        std::fclose(in);
        std::fclose(out);
        return fail(task.input, Role::Input, "input file is output file");
    }

    std::unique_ptr<ProgressLine> progress;
    // Not over data that goes to a terminal itself (qovex -dc): the line would land in its midst
    // and wiping it would wipe part of the data.
    if (settings.progress && isatty(STDERR_FILENO) && !isatty(fileno(out)))
        progress = std::make_unique<ProgressLine>(shownName(task.input, Role::Input),
                                                  regularInput ? inputStat.st_size : 0);
    const auto start = Clock::now();
    StreamResult result;
    if (operation == Operation::Compress) {
        auto engine = std::make_unique<LzssEncoder>(settings.threads);
        result = engine->encode(in, out, progress.get());
    } else {
        auto decoder = std::make_unique<LzssDecoder>();
        result = decoder->decode(in, out, progress.get());
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (progress) progress->clear();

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
        if (error == EEXIST && !task.replaceExisting)
            return fail(task.output, Role::Output, "already exists; use -f to replace it");
        return fail(task.output, Role::Output, std::strerror(error));
    }
    if (settings.verbose) reportFile(task.input, Role::Input, summary(result, seconds));
    if (removable && !outputIsInput && unlink(task.input.c_str()) != 0)
        return fail(task.input, Role::Input, std::string("cannot remove: ") + std::strerror(errno));
    return true;
}
