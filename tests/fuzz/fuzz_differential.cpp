// The engine and the plain model give identical streams over a sequence of runs on one engine
// each. The first byte chooses how many runs the rest of the input is split into, how many threads
// the engine uses, which run, if any, is stretched past one block (the shortest input that the
// threads take on), and how short the engine's segments are (short enough that a stretched run
// crosses a dozen or more segment edges, with warm-ups from half a segment to several); the split
// points come from the following bytes. The last byte chooses whether the stretched run is sorted
// records made from the piece instead (rising or falling keys: deep trees), and how the match
// finders' trees switch between the walk and their key order (at the engine's bounds, or bounds so
// low that they switch all the time).
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "lzss_encoder.h"
#include "match_finder.h"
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

// Records of `width` bytes made from the piece (its bytes as the record's fields), each with a
// big-endian key in its first `keyBytes` bytes that rises (or falls) by `step` from record to
// record: sorted data, whose trees are long chains.
std::vector<unsigned char> sortedRecords(const unsigned char* data, std::size_t length, unsigned control) {
    const std::size_t target = LzssEncoder::IoBufferSize + (length > 0 ? data[0] * 97u : 0u);
    const std::size_t width = 4 + control % 13;
    const std::size_t keyBytes = std::min<std::size_t>(width, 2 + control / 13 % 7);
    const bool falling = control & 0x80;
    const std::uint64_t step = 1 + (length > 1 ? data[1] % 3 : 0);
    std::uint64_t key = length > 2 ? data[2] * 65537u : 0u;
    std::vector<unsigned char> out;
    out.reserve(target + width);
    while (out.size() < target) {
        for (std::size_t i = 0; i < width; ++i) {
            if (i < keyBytes)
                out.push_back(static_cast<unsigned char>(key >> (8 * (keyBytes - 1 - i))));
            else
                out.push_back(length > 0 ? data[(i + out.size() / width * 3) % length] : 0);
        }
        key = falling ? key - step : key + step;
    }
    out.resize(target);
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
    const unsigned control = size > 1 ? data[size - 1] : 0;
    const bool sorted = control % 2 != 0;
    // Short runs switch at any bounds; inputs with a stretched run at bounds that a tree rebuilds
    // its order for at most every few windows, as a rebuild costs as much as the walks of the
    // whole tree.
    static const MatchFinder::DeepSwitching switchings[] = {
        MatchFinder::DeepSwitching{}, {1, 0, 1 << 30, 0}, {3, 1, 4, 2}, {16, 0, 0, 0}};
    static const MatchFinder::DeepSwitching stretchedSwitchings[] = {
        MatchFinder::DeepSwitching{}, {64, 0, 1 << 30, 4}, {64, 24, 8, 3}, {256, 0, 0, 0}};
    const int switching = control / 2 % 4;
    MatchFinder::setDefaultDeepSwitching(stretch < runs ? stretchedSwitchings[switching] : switchings[switching]);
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
        if (run == stretch) input = sorted ? sortedRecords(data + pos, length, control) : stretched(data + pos, length);
        Capture a, b;
        encoder->encode(readStreamOf(input.data(), input.size()), a.stream());
        plain->encode(readStreamOf(input.data(), input.size()), b.stream());
        if (a.bytes() != b.bytes()) std::abort();
        pos += length;
    }
    return 0;
}
