// The progress line of qovex on a terminal.
#ifndef QOVEX_PROGRESS_H
#define QOVEX_PROGRESS_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "stream_result.h"

// The line on a terminal (standard error) that shows how far a long run has come. It appears only
// once the run has taken a second, is redrawn at most four times a second, and is wiped by clear()
// or the destructor, before anything else is printed. Drawing is a clock read per block when
// nothing is due, which costs nothing a run could measure.
class ProgressLine final : public ProgressObserver {
public:
    // `name` as messages show it; `size` is the input's size, 0 when unknown.
    ProgressLine(const std::string& name, std::uint64_t size);
    ~ProgressLine();
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    bool progress(std::uint64_t bytesRead, std::uint64_t bytesWritten) override;

    // Wipes the line if it is drawn.
    void clear();

private:
    using Clock = std::chrono::steady_clock;

    void draw(std::uint64_t in, std::uint64_t out, double seconds);

    std::string name_;
    std::uint64_t size_;  // 0 when unknown
    Clock::time_point start_;
    Clock::time_point lastDraw_;
    bool drawn_ = false;
    std::size_t width_ = 0;
};

// Wipes the progress line that is drawn, if any, with nothing but write(2): for a signal that
// ends the process (Ctrl-C) and for the end without memory, so that the shell's next output
// starts on a clean line.
void wipeProgressLineNow();

#endif
