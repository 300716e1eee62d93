#include "qovex_standard.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "atomic_output.h"
#include "qovex_memory.h"
#include "qovex_progress.h"

namespace {

// Which of descriptors 0-2 were closed when the process started (now held on /dev/null).
bool closedAtStart[3] = {false, false, false};

}  // namespace

void writeToStandardError(const char* text, std::size_t length) noexcept {
    while (length > 0) {
        const ssize_t n = write(STDERR_FILENO, text, length);
        if (n <= 0) return;
        text += n;
        length -= static_cast<std::size_t>(n);
    }
}

void prepareProcess() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // open() returns the lowest free descriptor, which is this one.
        closedAtStart[fd] = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY) == fd;
    }
    struct sigaction current {};
    if (sigaction(SIGXFSZ, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) std::signal(SIGXFSZ, SIG_IGN);
    // A signal that ends the run (Ctrl-C) wipes the progress line first, also while no output
    // file is open (qovex -c).
    handleFatalSignals(wipeProgressLineNow);
    setLastWordsHook(wipeProgressLineNow);
}

bool closedStandard(int fd) { return fd >= 0 && fd <= 2 && closedAtStart[fd]; }

Stream standardStream(int fd, const char* mode) {
    if (closedStandard(fd)) {
        errno = EBADF;
        return nullptr;
    }
    return Stream(streamOnCopy(fd, mode));
}
