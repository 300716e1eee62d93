#include "qovex_progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "qovex_standard.h"

namespace {

// The columns that the line drawn now covers, 0 when none is; read by wipeProgressLineNow().
volatile std::sig_atomic_t drawnColumns = 0;

constexpr auto FirstDraw = std::chrono::seconds(1);
constexpr auto Redraw = std::chrono::milliseconds(250);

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

// The terminal's real width, however narrow: a line any wider wraps, and "\r" then goes back to
// the start of its last row only, so every redraw would leave rows behind. 80 where the terminal
// does not say.
std::size_t terminalColumns() {
    struct winsize size;
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return 80;
}

}  // namespace

ProgressLine::ProgressLine(const std::string& name, std::uint64_t size)
    : name_(name), size_(size), start_(Clock::now()) {}

ProgressLine::~ProgressLine() { clear(); }

bool ProgressLine::progress(std::uint64_t bytesRead, std::uint64_t bytesWritten) {
    const auto now = Clock::now();
    if (now - start_ < FirstDraw || (drawn_ && now - lastDraw_ < Redraw)) return true;
    lastDraw_ = now;
    draw(bytesRead, bytesWritten, std::chrono::duration<double>(now - start_).count());
    return true;
}

void ProgressLine::clear() {
    if (!drawn_) return;
    std::fprintf(stderr, "\r%*s\r", static_cast<int>(std::min(width_, terminalColumns() - 1)), "");
    std::fflush(stderr);
    drawnColumns = 0;
    drawn_ = false;
}

void wipeProgressLineNow() {
    static const char blanks[] = "                                                                ";
    std::size_t columns = static_cast<std::size_t>(drawnColumns);
    if (columns == 0) return;
    drawnColumns = 0;
    // Whatever of a redraw had reached the terminal is covered, from the line's start.
    writeToStandardError("\r", 1);
    for (; columns > 0; columns -= std::min(columns, sizeof blanks - 1))
        writeToStandardError(blanks, std::min(columns, sizeof blanks - 1));
    writeToStandardError("\r", 1);
}

void ProgressLine::draw(std::uint64_t in, std::uint64_t out, double seconds) {
    std::string figures;
    if (size_ > 0) {
        char share[16];
        std::snprintf(share, sizeof share, "%3.0f%% ", in >= size_ ? 100.0 : 100.0 * in / size_);
        figures = share;
    }
    figures += amount(in) + " -> " + amount(out) + ", " + amount(seconds > 0 ? in / seconds : 0) + "/s";
    // One line that fits the terminal, so that "\r" returns to its start: a long name gives way
    // from its front.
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
    // Set before the line is written, so that a signal in the midst of it wipes what is there.
    drawnColumns = static_cast<std::sig_atomic_t>(std::min(std::max(previous, line.size()), columns - 1));
    std::fprintf(stderr, "\r%s%*s", line.c_str(),
                 static_cast<int>(previous > line.size() ? previous - line.size() : 0), "");
    std::fflush(stderr);
    width_ = std::max(previous, line.size());
    drawn_ = true;
}
