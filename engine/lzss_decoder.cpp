#include "lzss_decoder.h"

#include <cerrno>
#include <cstring>
#ifdef _MSC_VER
#include <intrin.h>
#endif

#include "stream_format.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define TARNWICK_DECODER_AVX2 1
#include <immintrin.h>
#endif

#if defined(__GNUC__) || defined(__clang__)
#define TARNWICK_NOINLINE __attribute__((noinline))
#elif defined(_MSC_VER)
#define TARNWICK_NOINLINE __declspec(noinline)
#else
#define TARNWICK_NOINLINE
#endif

using namespace stream_format;

namespace {

// The output buffer, from its first address that is a multiple of 4096 on (the allocation has a
// ring's worth more): the ring's 4096 bytes in front of the first output byte start at an offset
// below 4096, so the front holds two rings' worth; then WriteSize bytes of output before a write,
// then room for the group that crosses that mark and for the wide stores behind its last unit.
constexpr std::size_t Front = 2 * RingSize;
constexpr std::size_t MaxGroupOutput = UnitsPerGroup * MaxMatch;
constexpr std::size_t OutSlack = 64;
constexpr std::size_t OutAlloc = Front + LzssDecoder::WriteSize + MaxGroupOutput + OutSlack;
// Wide loads of literals read up to this far past the buffered input.
constexpr std::size_t InSlack = 64;

// Distance back from output offset `offset` to the latest byte at ring position `position`:
// 1 to 4096 (a position equal to the offset's own names the byte 4096 back).
inline std::size_t distanceBack(std::size_t offset, unsigned position) {
    return ((offset - position - 1) & (RingSize - 1)) + 1;
}

inline void copy8(std::uint8_t* to, const std::uint8_t* from) {
    std::uint8_t t[8];
    std::memcpy(t, from, 8);
    std::memcpy(to, t, 8);
}

inline void copy16(std::uint8_t* to, const std::uint8_t* from) {
    std::uint8_t t[16];
    std::memcpy(t, from, 16);
    std::memcpy(to, t, 16);
}

// Both halves are loaded before either is stored, so that the second load need not wait for the
// first store when `from` is less than 32 bytes back.
inline void copy32(std::uint8_t* to, const std::uint8_t* from) {
    std::uint8_t low[16], high[16];
    std::memcpy(low, from, 16);
    std::memcpy(high, from + 16, 16);
    std::memcpy(to, low, 16);
    std::memcpy(to + 16, high, 16);
}

// Zero bits below the lowest one of a nonzero `bits`.
inline unsigned trailingZeros(unsigned bits) {
#if defined(__GNUC__) || defined(__clang__)
    return static_cast<unsigned>(__builtin_ctz(bits));
#elif defined(_MSC_VER)
    unsigned long index;
    _BitScanForward(&index, bits);
    return static_cast<unsigned>(index);
#else
    unsigned n = 0;
    for (; !(bits & 1u); bits >>= 1) ++n;
    return n;
#endif
}

// The second byte of a pair, split by a table rather than by shifts and masks: bits 8 to 11 of the
// position, in place, and the length.
struct PairFields {
    std::uint16_t high[256];
    std::uint8_t length[256];
};
constexpr PairFields makePairFields() {
    PairFields f{};
    for (unsigned b = 0; b < 256; ++b) {
        f.high[b] = static_cast<std::uint16_t>((b & 0xF0u) << 4);
        f.length[b] = static_cast<std::uint8_t>((b & 0x0Fu) + MinPairLength);
    }
    return f;
}
constexpr PairFields Fields = makePairFields();

// For each flag byte: the pairs of its group and the group's bytes, the flag byte included.
struct GroupShapes {
    std::uint8_t pairs[256];
    std::uint8_t bytes[256];
};
constexpr GroupShapes makeGroupShapes() {
    GroupShapes g{};
    for (unsigned flags = 0; flags < 256; ++flags) {
        unsigned pairs = 0;
        for (unsigned unit = 0; unit < UnitsPerGroup; ++unit) pairs += (flags >> unit & 1u) ? 0u : 1u;
        g.pairs[flags] = static_cast<std::uint8_t>(pairs);
        g.bytes[flags] = static_cast<std::uint8_t>(1 + UnitsPerGroup + pairs);
    }
    return g;
}
constexpr GroupShapes Shapes = makeGroupShapes();

// For a pattern of d bytes (d from 1 to Width - 1) repeated over Width bytes: which of its bytes
// stands at each place (j % d), and how far one copy of the Width bytes carries it on (the largest
// multiple of d up to Width).
template <std::size_t Width>
struct RepeatTable {
    alignas(16) std::uint8_t index[Width][Width];
    std::uint8_t step[Width];
};
template <std::size_t Width>
constexpr RepeatTable<Width> makeRepeatTable() {
    RepeatTable<Width> t{};
    t.step[0] = static_cast<std::uint8_t>(Width);
    for (std::size_t d = 1; d < Width; ++d) {
        for (std::size_t j = 0; j < Width; ++j) t.index[d][j] = static_cast<std::uint8_t>(j % d);
        t.step[d] = static_cast<std::uint8_t>(Width / d * d);
    }
    return t;
}
// The pattern of a copy less than 8 bytes back, as 8 bytes.
constexpr RepeatTable<8> Pattern = makeRepeatTable<8>();

// The bytes at `op` repeat the `distance` (2 to 7) bytes before it; writes 32 bytes. A function of
// its own: inlined, the pattern's registers push the group loop's own onto the stack.
TARNWICK_NOINLINE void repeatShortPattern(std::uint8_t* op, std::size_t distance) {
    const std::uint8_t* from = op - distance;
    std::uint8_t pattern[8];
    for (int j = 0; j < 8; ++j) pattern[j] = from[Pattern.index[distance][j]];
    const std::size_t step = Pattern.step[distance];
    copy8(op, pattern);
    copy8(op + step, pattern);
    copy8(op + 2 * step, pattern);
    copy8(op + 3 * step, pattern);
}

// A pair whose copy runs into its own output (its distance below its length, so below 18): the
// bytes at `op` repeat the `distance` bytes before it. Writes up to 32 bytes.
inline void overlappingCopy(std::uint8_t* op, std::size_t distance) {
    const std::uint8_t* from = op - distance;
    if (distance >= 8) {
        // Each 8-byte step reads only bytes placed before it.
        copy8(op, from);
        copy8(op + 8, from + 8);
        copy8(op + 16, from + 16);
    } else if (distance == 1) {
        std::memset(op, from[0], 32);
    } else {
        repeatShortPattern(op, distance);
    }
}

// How each path copies a pair: `copy(op, from, length)` writes the `length` bytes that start at
// `from` (1 to 4096 bytes before `op`) to `op` on, as the ring would give them one at a time, and
// may write up to 32 bytes from `op` on (the bytes past the pair's end are overwritten by what
// follows).
struct PortablePairs {
    static void copy(std::uint8_t* op, const std::uint8_t* from, std::size_t length) {
        if (from + length > op) {
            overlappingCopy(op, static_cast<std::size_t>(op - from));
        } else {
            // Every byte the pair needs lies before `op`.
            copy32(op, from);
        }
    }
};

// Decodes whole groups while one starts at or before `ipLast` and the output has not reached
// `opStop`. `op` lies in a buffer aligned to 4096 bytes, so its address modulo 4096 is its ring
// position. Each step copies a run of literals (the flag byte's bits up to the next pair) as one
// 8-byte copy and then one pair by `Pairs::copy`: wide copies that may write past the unit's end,
// which the next step overwrites. Returns the new output position and advances `ipRef`.
// The branches wait on little: the group's pair count and its end come from its flag byte by
// table, so the pair loop counts down (its exit, which no predictor can foresee, is found out
// early) and the next group's flag byte is read without waiting for the last unit; a run of
// groups of eight literals is a loop of its own.
// Each path's instance is its own function, built for its processor (see avx2Groups).
template <class Pairs>
inline std::uint8_t* decodeGroups(const std::uint8_t*& ipRef, const std::uint8_t* ipLast, std::uint8_t* op,
                                  const std::uint8_t* opStop) {
    const std::uint8_t* ip = ipRef;
    while (ip <= ipLast && op < opStop) {
        unsigned flags = *ip++;
        while (flags == 0xFFu) {  // eight literals
            copy8(op, ip);
            op += 8;
            ip += 8;
            if (ip > ipLast || op >= opStop) {
                ipRef = ip;
                return op;
            }
            flags = *ip++;
        }
        const std::uint8_t* const groupEnd = ip - 1 + Shapes.bytes[flags];
        unsigned count = Shapes.pairs[flags];
        unsigned pairs = ~flags & 0xFFu;  // the pairs' bits as ones
        do {
            const std::size_t literals = trailingZeros(pairs);
            copy8(op, ip);
            op += literals;
            ip += literals;
            pairs >>= literals;
            pairs >>= 1;
            const unsigned b1 = ip[1];
            const std::size_t length = Fields.length[b1];
            // The latest byte at the pair's position lies 1 to 4096 bytes back.
            const std::size_t ahead = (ip[0] + Fields.high[b1] - reinterpret_cast<std::uintptr_t>(op)) & (RingSize - 1);
            ip += 2;
            Pairs::copy(op, op - RingSize + ahead, length);
            op += length;
        } while (--count != 0);
        // The literals behind the last pair.
        copy8(op, ip);
        op += groupEnd - ip;
        ip = groupEnd;
    }
    ipRef = ip;
    return op;
}

std::uint8_t* portableGroups(const std::uint8_t*& ipRef, const std::uint8_t* ipLast, std::uint8_t* op,
                             const std::uint8_t* opStop) {
    return decodeGroups<PortablePairs>(ipRef, ipLast, op, opStop);
}

#ifdef TARNWICK_DECODER_AVX2
// The pattern of a copy less than 16 bytes back, as 16 bytes.
constexpr RepeatTable<16> Shuffle = makeRepeatTable<16>();

// A pair is one 32-byte copy unless it overlaps its output, and a copy less than 16 bytes back is
// one shuffle of the bytes before it into a 16-byte pattern stored twice.
struct Avx2Pairs {
    __attribute__((target("avx2"))) static void copy(std::uint8_t* op, const std::uint8_t* from, std::size_t length) {
        const std::size_t distance = static_cast<std::size_t>(op - from);
        if (distance >= length) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(op), _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from)));
        } else if (distance >= 16) {
            copy16(op, from);
            copy16(op + 16, from + 16);
        } else if (distance == 1) {
            // One byte over and over (runs of zeros): a load of one byte is taken straight from
            // the store that has just written it, where a wider load would wait for it.
            const __m128i pattern = _mm_set1_epi8(static_cast<char>(from[0]));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(op), pattern);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(op + 16), pattern);
        } else {
            const __m128i pattern =
                _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(from)),
                                 _mm_load_si128(reinterpret_cast<const __m128i*>(Shuffle.index[distance])));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(op), pattern);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(op + Shuffle.step[distance]), pattern);
        }
    }
};

// The group loop built for AVX2: `flatten` inlines the loop and everything it calls into this
// function, whose target lets the AVX2 copies be inlined there too.
__attribute__((target("avx2"), flatten)) std::uint8_t* avx2Groups(const std::uint8_t*& ipRef,
                                                                  const std::uint8_t* ipLast, std::uint8_t* op,
                                                                  const std::uint8_t* opStop) {
    return decodeGroups<Avx2Pairs>(ipRef, ipLast, op, opStop);
}

bool processorHasAvx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}
#endif

using GroupDecoder = std::uint8_t* (*)(const std::uint8_t*&, const std::uint8_t*, std::uint8_t*,
                                       const std::uint8_t*);

struct Path {
    const char* name;
    GroupDecoder groups;
};

// The paths this processor can run, the portable one first.
struct Paths {
    Path path[2];
    int count = 0;
    Paths() {
        path[count++] = {"portable", portableGroups};
#ifdef TARNWICK_DECODER_AVX2
        if (processorHasAvx2()) path[count++] = {"avx2", avx2Groups};
#endif
    }
};

const Paths& paths() {
    static const Paths all;
    return all;
}

}  // namespace

int LzssDecoder::pathCount() { return paths().count; }

const char* LzssDecoder::pathName(int path) {
    return path >= 0 && path < paths().count ? paths().path[path].name : "none";
}

// The buffers are left as they come: a run writes the ring's spaces itself, and bytes of a buffer
// that a run has not written are read only by wide copies past the end of what they produce. Zeroing
// 2 MiB would cost more than decoding a small file (qovex makes a decoder per file).
LzssDecoder::LzssDecoder()
    : path_(pathCount() - 1), in_(new std::uint8_t[ReadSize + InSlack]), out_(new std::uint8_t[OutAlloc + RingSize]) {}

StreamResult LzssDecoder::decode(std::FILE* inputStream, std::FILE* outputStream, ProgressObserver* observer) {
    StreamResult result;
    const GroupDecoder groups = paths().path[path_ >= 0 && path_ < paths().count ? path_ : 0].groups;

    // Input: in_[0, length) holds the stream's bytes from `bufferStart` on; the observer is
    // asked before the byte at `nextBlock` is decoded.
    std::uint8_t* const inBegin = in_.get();
    const std::uint8_t* ip = inBegin;
    const std::uint8_t* inEnd = inBegin;
    std::uint64_t bufferStart = 0;
    std::uint64_t nextBlock = 0;
    bool inputOver = false;
    bool stopped = false;  // cancelled, or a write failed: nothing more is decoded or written

    auto refill = [&]() -> bool {
        if (inputOver) return false;
        bufferStart += static_cast<std::uint64_t>(inEnd - inBegin);
        const std::size_t n = std::fread(inBegin, 1, ReadSize, inputStream);
        result.bytesRead += n;
        ip = inBegin;
        inEnd = inBegin + n;
        if (n == 0) {
            inputOver = true;
            if (std::ferror(inputStream) && result.ok()) {
                result.status = StreamStatus::ReadFailed;
                result.systemError = errno;
            }
            return false;
        }
        return true;
    };
    auto stop = [&] {
        stopped = true;
        inputOver = true;
        inEnd = ip;
    };
    // The observer sees the bytes read up to the end of the block it is asked about.
    auto observe = [&]() -> bool {
        nextBlock += IoBufferSize;
        if (!observer) return true;
        const std::uint64_t read = nextBlock < result.bytesRead ? nextBlock : result.bytesRead;
        if (observer->progress(read, result.bytesWritten)) return true;
        if (result.ok()) result.status = StreamStatus::Cancelled;
        result.bytesRead = read;
        stop();
        return false;
    };
    auto next = [&]() -> int {
        if (ip == inEnd && !refill()) return -1;
        if (bufferStart + static_cast<std::uint64_t>(ip - inBegin) == nextBlock && !observe()) return -1;
        return *ip++;
    };

    // Output: out_ from `base` on, aligned to 4096 bytes, so that an address modulo 4096 is a
    // ring position; [flushFrom, op) is not yet written.
    std::uint8_t* const base =
        out_.get() + ((RingSize - (reinterpret_cast<std::uintptr_t>(out_.get()) & (RingSize - 1))) & (RingSize - 1));
    std::memset(base + FirstCodePosition, FillByte, RingSize);
    std::uint8_t* op = base + RingSize + FirstCodePosition;
    std::uint8_t* flushFrom = op;
    const std::uint8_t* const opStop = base + Front + WriteSize;
    auto write = [&] {
        const std::size_t n = static_cast<std::size_t>(op - flushFrom);
        flushFrom = op;
        if (stopped || n == 0) return;
        const std::size_t written = std::fwrite(op - n, 1, n, outputStream);
        result.bytesWritten += written;
        if (written != n) {
            if (result.ok()) {
                result.status = StreamStatus::WriteFailed;
                result.systemError = errno;
            }
            stop();
        }
    };
    // The last 4096 bytes go to the front, at an offset of the same ring position.
    auto recenter = [&] {
        std::uint8_t* to = base + (static_cast<std::size_t>(op - base) & (RingSize - 1));
        std::memcpy(to, op - RingSize, RingSize);
        op = to + RingSize;
        flushFrom = op;
    };
    auto truncated = [&result] {
        if (result.ok()) result.status = StreamStatus::Truncated;
    };

    // One group a byte at a time, across the ends of buffered input and of observer blocks and up
    // to the stream's end. False once the stream has ended (or the run stopped).
    auto carefulGroup = [&]() -> bool {
        int flags = next();
        if (flags < 0) return false;
        for (int unit = 0; unit < UnitsPerGroup; ++unit, flags >>= 1) {
            const int first = next();
            if (first < 0) {
                // The encoder never writes a flag byte without a unit behind it, and writes the
                // bits of units a last group lacks as 0: a literal still announced means a cut.
                if (unit == 0 || flags != 0) truncated();
                return false;
            }
            if (flags & 1) {
                *op++ = static_cast<std::uint8_t>(first);
                continue;
            }
            const int second = next();
            if (second < 0) {
                truncated();
                return false;
            }
            const unsigned position = static_cast<unsigned>(first) | (static_cast<unsigned>(second & 0xF0) << 4);
            const int length = (second & 0x0F) + MinPairLength;
            const std::size_t distance = distanceBack(static_cast<std::size_t>(op - base), position);
            for (int j = 0; j < length; ++j) op[j] = op[static_cast<std::ptrdiff_t>(j) - static_cast<std::ptrdiff_t>(distance)];
            op += length;
        }
        return true;
    };

    while (!stopped) {
        if (op >= opStop) {
            write();
            recenter();
            continue;
        }
        // Whole groups that end before the next observer block and within the buffered input.
        const std::uint64_t toBlock = nextBlock - bufferStart;
        const std::uint8_t* limit = toBlock < static_cast<std::uint64_t>(inEnd - inBegin) ? inBegin + toBlock : inEnd;
        if (limit - ip >= MaxGroupLength) {
            op = groups(ip, limit - MaxGroupLength, op, opStop);
            continue;
        }
        if (!carefulGroup()) break;
    }
    write();
    if (!stopped && std::fflush(outputStream) != 0 && result.ok()) {
        result.status = StreamStatus::WriteFailed;
        result.systemError = errno;
    }
    closeStreams(inputStream, outputStream, result);
    return result;
}
