// The engine and the plain model give identical streams over a sequence of runs on one engine
// each. The first byte chooses how many runs the rest of the input is split into, how many threads
// the engine uses, which run, if any, is stretched past one block (the shortest input that the
// threads take on), and how short the engine's segments are (short enough that a stretched run
// crosses a dozen or more segment edges, with warm-ups from half a segment to several); the split
// points come from the following bytes.
#include <cstdlib>
#include <memory>
#include <vector>

#include "lzss_encoder.h"
#include "parallel_encoder.h"
#include "plain_encoder.h"
#include "stream_helpers.h"

namespace {

// The piece repeated until it fills more than one block, each copy with its bytes changed by the
// copy's number, so that the long input has matches of every length and not only repeats of the
// whole piece.
std::vector<unsigned char> stretched(const unsigned char* data, std::size_t length) {
    const std::size_t target = LzssEncoder::IoBufferSize + (length > 0 ? data[0] * 97u : 0u);
    if (length == 0) return std::vector<unsigned char>(target, 0);
    std::vector<unsigned char> out;
    out.reserve(target);
    for (unsigned copy = 0; out.size() < target; ++copy)
        for (std::size_t i = 0; i < length && out.size() < target; ++i)
            out.push_back(static_cast<unsigned char>(data[i] ^ (copy % 7 == 6 ? copy : 0)));
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    if (size == 0) return 0;
    static const int threadCounts[] = {1, 5, 8, 16};
    const int runs = 1 + data[0] % 6;
    const int threads = threadCounts[data[0] / 6 % 4];
    // The run to stretch (0, 4 or 8..), none when past the last run: one input in eight, at each
    // thread count alike, as a stretched run takes as long as thousands of short ones.
    const int stretch = data[0] / 24 * 4;
    ParallelEncoder::setShape({std::size_t(4096) << (data[0] % 2), std::size_t(2048) * (1 + data[0] % 7), data[0] % 3 == 0});
    auto encoder = std::make_unique<LzssEncoder>(threads);
    auto plain = std::make_unique<PlainEncoder>();
    std::size_t pos = 1;
    for (int run = 0; run < runs && pos <= size; ++run) {
        std::size_t length = size - pos;
        if (run + 1 < runs && pos < size) {
            length = std::min<std::size_t>(data[pos], size - pos - 1);
            ++pos;
        }
        std::vector<unsigned char> input(data + pos, data + pos + length);
        if (run == stretch) input = stretched(data + pos, length);
        Capture a, b;
        encoder->encode(readStreamOf(input.data(), input.size()), a.stream());
        plain->encode(readStreamOf(input.data(), input.size()), b.stream());
        if (a.bytes() != b.bytes()) std::abort();
        pos += length;
    }
    return 0;
}
