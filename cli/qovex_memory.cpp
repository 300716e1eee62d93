#include "qovex_memory.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "atomic_output.h"
#include "qovex_standard.h"

namespace {

// Enough for the exception and the one message line; small enough to come from the heap itself,
// where the allocations after its release find it.
constexpr std::size_t ReserveSize = 16 * 1024;

void* reserve = nullptr;
char fileAtHand[1024];  // "qovex: NAME: " ready to write, or "qovex: "
std::size_t fileAtHandLength = 0;
void (*lastWords)() = nullptr;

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
    writeToStandardError(fileAtHand, fileAtHandLength);
    writeToStandardError(reason, std::strlen(reason));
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
