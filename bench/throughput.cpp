// Compresses one file with the plain model and with the engine, alternating rounds, and prints
// each one's throughput and the ratio, measured side by side in this one process. Checks that
// both write the same stream.
//   throughput FILE [ROUNDS]
// With --observer it measures what the progress observer costs instead: the engine without one
// and with one that always lets the run go on, in alternating rounds, at one thread and at the
// engine's default thread count.
//   throughput --observer FILE [ROUNDS]
// With --plain or --engine it is a filter: standard input compressed to standard output by that
// encoder alone (the engine with THREADS threads, by default its default count), for measuring it
// as a separate process.
//   throughput --plain|--engine [THREADS] < FILE > STREAM
// With --segments instead of --engine it also tells on standard error what the threaded run did
// with its segments: how many replays were checked and taken, how often the coding parted from a
// taken replay's units inside a segment, how often the workers stood down, where the processor time
// went (replays, their warm-ups, the replays taken; the calling thread's own coding and its coding
// from records), how many bytes the replays went through, and how the runs on shares of the trees
// ended.
// With --threads it prints the engine's default thread count.
// With --generate it writes BYTES bytes of one of the hard inputs to standard output: sorted
// (rising 4-byte ids behind a marker, padded to 8 bytes), letters (random a and b), shift
// (2 MiB of random a/b, then text-like words), zeros, repeats (300 random bytes over and over),
// letters4 (random a to d), bits (random bytes 0 and 1), words (lines of 3 to 14 words drawn from
// 3000 random words of 1 to 9 letters).
//   throughput --generate sorted|letters|shift|zeros|repeats|letters4|bits|words BYTES > FILE
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "lzss_encoder.h"
#include "parallel_encoder.h"
#include "observers.h"
#include "plain_encoder.h"

namespace {

std::vector<unsigned char> readStream(std::FILE* f) {
    std::vector<unsigned char> data;
    unsigned char buf[1 << 16];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) data.insert(data.end(), buf, buf + n);
    return data;
}

void encodeWith(PlainEncoder& encoder, std::FILE* in, std::FILE* out, ProgressObserver*) { encoder.encode(in, out); }
void encodeWith(LzssEncoder& encoder, std::FILE* in, std::FILE* out, ProgressObserver* observer) {
    encoder.encode(in, out, observer);
}

template <class Encoder>
double run(Encoder& encoder, const char* path, std::vector<unsigned char>* stream,
           ProgressObserver* observer = nullptr) {
    std::FILE* in = std::fopen(path, "rb");
    std::FILE* out = std::tmpfile();
    if (!in || !out) {
        std::perror(path);
        std::exit(1);
    }
    int fd = dup(fileno(out));
    auto start = std::chrono::steady_clock::now();
    encodeWith(encoder, in, out, observer);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (stream) {
        std::FILE* back = fdopen(fd, "rb");
        std::rewind(back);
        *stream = readStream(back);
        std::fclose(back);
    } else {
        close(fd);
    }
    return seconds;
}

int observerCost(const char* path, int rounds) {
    std::printf("%-8s %12s %12s %10s\n", "threads", "without s", "with s", "with/without");
    for (int threads : {1, LzssEncoder::DefaultThreads}) {
        auto engine = std::make_unique<LzssEncoder>(threads);
        RecordingObserver observer;  // lets every run go on
        std::vector<unsigned char> without, with;
        double bestWithout = 1e300, bestWith = 1e300;
        for (int i = 0; i < rounds; ++i) {
            bestWithout = std::min(bestWithout, run(*engine, path, i == 0 ? &without : nullptr));
            bestWith = std::min(bestWith, run(*engine, path, i == 0 ? &with : nullptr, &observer));
        }
        if (with != without || observer.calls.empty()) {
            std::fprintf(stderr, "the observer changed the stream of %s\n", path);
            return 1;
        }
        std::printf("%-8d %12.3f %12.3f %10.3f\n", engine->threadCount(), bestWithout, bestWith, bestWith / bestWithout);
    }
    return 0;
}

std::uint32_t nextRandom(std::uint32_t& state) {
    state = state * 1103515245u + 12345u;
    return state >> 16;
}

// Bits of a longer period than the low ones of nextRandom, for inputs of a few random symbols.
std::uint32_t nextMixed(std::uint64_t& state) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return static_cast<std::uint32_t>(state >> 32);
}

int generate(const std::string& kind, std::size_t bytes) {
    std::vector<unsigned char> out;
    out.reserve(bytes);
    std::uint32_t state = 1;
    std::uint64_t mixed = 0x9e3779b97f4a7c15u;
    if (kind == "sorted") {
        for (std::uint32_t k = 0; out.size() < bytes; ++k)
            for (unsigned char b : {static_cast<unsigned char>('x'), static_cast<unsigned char>(k >> 24),
                                    static_cast<unsigned char>(k >> 16), static_cast<unsigned char>(k >> 8),
                                    static_cast<unsigned char>(k), static_cast<unsigned char>(0),
                                    static_cast<unsigned char>(0), static_cast<unsigned char>(0)})
                out.push_back(b);
    } else if (kind == "letters") {
        while (out.size() < bytes) out.push_back(static_cast<unsigned char>('a' + (nextRandom(state) & 1)));
    } else if (kind == "shift") {
        while (out.size() < std::min<std::size_t>(bytes, 2u << 20))
            out.push_back(static_cast<unsigned char>('a' + (nextRandom(state) & 1)));
        static const char* const words[] = {"the ", "engine ", "of ", "segments ", "and ", "trees ", "replays ",
                                            "input ", "while ", "a ", "check\n", "ring ", "4096 ", "match "};
        while (out.size() < bytes)
            for (const char* c = words[nextRandom(state) % 14]; *c; ++c) out.push_back(static_cast<unsigned char>(*c));
    } else if (kind == "zeros") {
        out.assign(bytes, 0);
    } else if (kind == "repeats") {
        unsigned char piece[300];
        for (unsigned char& b : piece) b = static_cast<unsigned char>(nextRandom(state));
        while (out.size() < bytes) out.insert(out.end(), piece, piece + 300);
    } else if (kind == "letters4") {
        while (out.size() < bytes) out.push_back(static_cast<unsigned char>('a' + (nextMixed(mixed) & 3)));
    } else if (kind == "bits") {
        while (out.size() < bytes) out.push_back(static_cast<unsigned char>(nextMixed(mixed) & 1));
    } else if (kind == "words") {
        std::vector<std::string> words(3000);
        for (std::string& w : words)
            for (std::uint32_t k = 1 + nextMixed(mixed) % 9; k > 0; --k)
                w.push_back(static_cast<char>('a' + nextMixed(mixed) % 26));
        while (out.size() < bytes) {
            for (std::uint32_t k = 3 + nextMixed(mixed) % 12; k > 0; --k) {
                const std::string& w = words[nextMixed(mixed) % words.size()];
                out.insert(out.end(), w.begin(), w.end());
                out.push_back(k > 1 ? ' ' : '\n');
            }
        }
    } else {
        std::fprintf(stderr, "unknown input: %s\n", kind.c_str());
        return 2;
    }
    out.resize(bytes);
    return std::fwrite(out.data(), 1, out.size(), stdout) == out.size() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "--plain" && argc == 2) {
        std::make_unique<PlainEncoder>()->encode(stdin, stdout);
        return 0;
    }
    if ((mode == "--engine" || mode == "--segments") && argc <= 3) {
        int threads = LzssEncoder::DefaultThreads;
        if (argc == 3 && !LzssEncoder::parseThreadCount(argv[2], threads)) {
            std::fprintf(stderr, "not a thread count: %s\n", argv[2]);
            return 2;
        }
        const bool ok = std::make_unique<LzssEncoder>(threads)->encode(stdin, stdout).ok();
        if (mode == "--segments") {
            const ParallelEncoder::Counts c = ParallelEncoder::counts();
            std::fprintf(stderr,
                         "segments checked %llu, taken %llu, resumed inside %llu; workers stood down %llu times; "
                         "replays given up for their records %llu; short inputs cut into pieces %llu, pieces "
                         "checked %llu, with trees redone %llu, coded by the caller %llu\n",
                         static_cast<unsigned long long>(c.segments), static_cast<unsigned long long>(c.takenSegments),
                         static_cast<unsigned long long>(c.resumed), static_cast<unsigned long long>(c.handedOver),
                         static_cast<unsigned long long>(c.overflowed), static_cast<unsigned long long>(c.cutRuns),
                         static_cast<unsigned long long>(c.pieces), static_cast<unsigned long long>(c.redonePieces),
                         static_cast<unsigned long long>(c.serialPieces));
            std::fprintf(stderr,
                         "seconds: replays %.3f (warm-ups %.3f, of replays taken %.3f), caller on the single-thread "
                         "path %.3f, from records %.3f\n",
                         static_cast<double>(c.replayNanos) * 1e-9, static_cast<double>(c.warmUpNanos) * 1e-9,
                         static_cast<double>(c.takenNanos) * 1e-9, static_cast<double>(c.serialNanos) * 1e-9,
                         static_cast<double>(c.recordedNanos) * 1e-9);
            std::fprintf(stderr, "replays %llu (through more than one segment %llu), %.1f MB replayed\n",
                         static_cast<unsigned long long>(c.replays), static_cast<unsigned long long>(c.longReplays),
                         static_cast<double>(c.replayedBytes) * 1e-6);
            std::fprintf(stderr,
                         "short inputs replayed by shares of the trees %llu: the caller went on from their records "
                         "after coding a while %llu, coded it whole first %llu, coded it alone with no shares sent %llu\n",
                         static_cast<unsigned long long>(c.splitRuns), static_cast<unsigned long long>(c.splitSwitched),
                         static_cast<unsigned long long>(c.splitAlone), static_cast<unsigned long long>(c.splitGated));
            std::fprintf(stderr, "memory first written: input slots %llu, slots' trees %llu\n",
                         static_cast<unsigned long long>(c.freshInputSlots), static_cast<unsigned long long>(c.slotTrees));
        }
        return ok ? 0 : 1;
    }
    if (mode == "--generate" && argc == 4) return generate(argv[2], std::strtoul(argv[3], nullptr, 10));
    if (mode == "--threads" && argc == 2) {
        std::printf("%d\n", LzssEncoder().threadCount());
        return 0;
    }
    if (mode == "--observer" && argc >= 3) return observerCost(argv[2], argc > 3 ? std::atoi(argv[3]) : 5);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE [ROUNDS]\n", argv[0]);
        return 2;
    }
    const char* path = argv[1];
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    std::FILE* f = std::fopen(path, "rb");
    if (!f) {
        std::perror(path);
        return 1;
    }
    const double megabytes = static_cast<double>(readStream(f).size()) / 1e6;
    std::fclose(f);

    auto plain = std::make_unique<PlainEncoder>();
    auto engine = std::make_unique<LzssEncoder>();
    std::vector<unsigned char> plainStream, engineStream;
    double bestPlain = 1e300, bestEngine = 1e300;
    for (int i = 0; i < rounds; ++i) {
        bestPlain = std::min(bestPlain, run(*plain, path, i == 0 ? &plainStream : nullptr));
        bestEngine = std::min(bestEngine, run(*engine, path, i == 0 ? &engineStream : nullptr));
    }
    if (plainStream != engineStream) {
        std::fprintf(stderr, "streams differ for %s\n", path);
        return 1;
    }
    std::printf("%-8s %9.1f MB/s\n%-8s %9.1f MB/s\nratio    %9.2fx   (input %.1f MB, stream %.1f MB, best of %d, %d threads)\n",
                "plain", megabytes / bestPlain, "engine", megabytes / bestEngine, bestPlain / bestEngine, megabytes,
                static_cast<double>(engineStream.size()) / 1e6, rounds, engine->threadCount());
    return 0;
}
