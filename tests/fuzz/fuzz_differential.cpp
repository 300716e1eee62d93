// The engine and the plain model give identical streams over a sequence of runs on one engine
// each. The first byte chooses how many runs the rest of the input is split into; the split points
// come from the following bytes.
#include <cstdlib>
#include <memory>
#include <vector>

#include "fuzz_streams.h"
#include "lzss_encoder.h"
#include "plain_encoder.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    if (size == 0) return 0;
    auto encoder = std::make_unique<LzssEncoder>();
    auto plain = std::make_unique<PlainEncoder>();
    const int runs = 1 + data[0] % 6;
    std::size_t pos = 1;
    for (int run = 0; run < runs && pos <= size; ++run) {
        std::size_t length = size - pos;
        if (run + 1 < runs && pos < size) {
            length = std::min<std::size_t>(data[pos], size - pos - 1);
            ++pos;
        }
        MemoryOutput a, b;
        encoder->encode(readStreamOf(data + pos, length), a.stream());
        plain->encode(readStreamOf(data + pos, length), b.stream());
        if (a.bytes() != b.bytes()) std::abort();
        pos += length;
    }
    return 0;
}
