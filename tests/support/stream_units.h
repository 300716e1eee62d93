// Test-side parse of a stream into its units, to check what the encoder chose without decoding.
#ifndef TARNWICK_TEST_STREAM_UNITS_H
#define TARNWICK_TEST_STREAM_UNITS_H

#include <cstddef>
#include <vector>

#include "stream_helpers.h"

struct Unit {
    bool pair;
    int position;        // pairs only
    int length;          // 1 for a literal
    std::size_t offset;  // input offset of the unit's first byte
};

inline std::vector<Unit> unitsOf(const Bytes& stream) {
    std::vector<Unit> units;
    std::size_t i = 0, offset = 0;
    while (i < stream.size()) {
        int flags = stream[i++];
        for (int k = 0; k < 8 && i < stream.size(); ++k, flags >>= 1) {
            if (flags & 1) {
                units.push_back({false, 0, 1, offset});
                i += 1;
                offset += 1;
            } else {
                int position = stream[i] | ((stream[i + 1] & 0xF0) << 4);
                int length = (stream[i + 1] & 0x0F) + 3;
                units.push_back({true, position, length, offset});
                i += 2;
                offset += length;
            }
        }
    }
    return units;
}

#endif
