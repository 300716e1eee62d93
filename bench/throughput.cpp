// Compresses one file with the plain model and with the engine, alternating rounds, and prints
// each one's throughput and the ratio, measured side by side in this one process. Checks that
// both write the same stream.
//   throughput FILE [ROUNDS]
// With --plain or --engine it is a filter instead: standard input compressed to standard output
// by that encoder alone, for measuring it as a separate process.
//   throughput --plain|--engine < FILE > STREAM
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "lzss_encoder.h"
#include "plain_encoder.h"

namespace {

std::vector<unsigned char> readStream(std::FILE* f) {
    std::vector<unsigned char> data;
    unsigned char buf[1 << 16];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) data.insert(data.end(), buf, buf + n);
    return data;
}

template <class Encoder>
double run(Encoder& encoder, const char* path, std::vector<unsigned char>* stream) {
    std::FILE* in = std::fopen(path, "rb");
    std::FILE* out = std::tmpfile();
    if (!in || !out) {
        std::perror(path);
        std::exit(1);
    }
    int fd = dup(fileno(out));
    auto start = std::chrono::steady_clock::now();
    encoder.encode(in, out);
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

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && (std::string(argv[1]) == "--plain" || std::string(argv[1]) == "--engine")) {
        if (std::string(argv[1]) == "--plain") {
            std::make_unique<PlainEncoder>()->encode(stdin, stdout);
            return 0;
        }
        return std::make_unique<LzssEncoder>()->encode(stdin, stdout).ok() ? 0 : 1;
    }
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
    std::printf("%-8s %9.1f MB/s\n%-8s %9.1f MB/s\nratio    %9.2fx   (input %.1f MB, stream %.1f MB, best of %d)\n", "plain",
                megabytes / bestPlain, "engine", megabytes / bestEngine, bestPlain / bestEngine, megabytes,
                static_cast<double>(engineStream.size()) / 1e6, rounds);
    return 0;
}
