#include "qovex_memory.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "atomic_output.h"

namespace {

// Enough for the exception and the one message line; small enough to come from the heap itself,
// where the allocations after its release find it.
constexpr std::size_t ReserveSize = 16 * 1024;

void* reserve = nullptr;
char fileAtHand[1024];  // "qovex: NAME: " ready to write, or "qovex: "
std::size_t fileAtHandLength = 0;
void (*lastWords)() = nullptr;

void writeAll(const char* text, std::size_t length) {
    while (length > 0) {
        const ssize_t n = write(STDERR_FILENO, text, length);
        if (n <= 0) return;
        text += n;
        length -= static_cast<std::size_t>(n);
    }
}

void onAllocationFailure() {
    if (reserve) {
        std::free(reserve);
        reserve = nullptr;
        throw std::bad_alloc();
    }
    // Nothing left to throw with: say so from what was set aside, and end here.
    if (lastWords) lastWords();
    removePendingTemporary();
    const char* const reason = "Cannot allocate memory\n";
    writeAll(fileAtHand, fileAtHandLength);
    writeAll(reason, std::strlen(reason));
    _exit(1);
}

}  // namespace

void prepareMemory() {
    setFileAtHand("");
    renewMemoryReserve();
    std::set_new_handler(onAllocationFailure);
}

void renewMemoryReserve() {
    if (!reserve) reserve = std::malloc(ReserveSize);
}

void setFileAtHand(const std::string& shownName) {
    std::string prefix = shownName.empty() ? "qovex: " : "qovex: " + shownName + ": ";
    if (prefix.size() >= sizeof fileAtHand) prefix = "qovex: ";
    std::memcpy(fileAtHand, prefix.data(), prefix.size());
    fileAtHandLength = prefix.size();
}

void setLastWordsHook(void (*hook)()) { lastWords = hook; }
