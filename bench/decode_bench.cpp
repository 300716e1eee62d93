// Decodes one stream in memory with each of the decoder's paths that this processor can run and
// with the plain model, alternating rounds, to /dev/null, and prints each one's MB/s of output
// and its time against the plain model's, measured side by side in this one process. Checks that
// every path gives the plain model's bytes first.
//   decode_bench STREAM [ROUNDS]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "lzss_decoder.h"
#include "plain_decoder.h"
#include "stream_helpers.h"

namespace {

Bytes readFile(const char* path) {
    std::FILE* f = std::fopen(path, "rb");
    if (!f) {
        std::perror(path);
        std::exit(1);
    }
    Bytes data;
    unsigned char buf[1 << 16];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) data.insert(data.end(), buf, buf + n);
    std::fclose(f);
    return data;
}

std::FILE* nullOutput() {
    std::FILE* f = std::fopen("/dev/null", "wb");
    if (!f) {
        std::perror("/dev/null");
        std::exit(1);
    }
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s STREAM [ROUNDS]\n", argv[0]);
        return 2;
    }
    const Bytes stream = readFile(argv[1]);
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    auto plain = std::make_unique<PlainDecoder>();
    auto decoder = std::make_unique<LzssDecoder>();

    Capture expected;
    const StreamResult reference = plain->decode(readStreamOf(stream.data(), stream.size()), expected.stream());
    for (int path = 0; path < LzssDecoder::pathCount(); ++path) {
        decoder->usePath(path);
        Capture out;
        const StreamResult r = decoder->decode(readStreamOf(stream.data(), stream.size()), out.stream());
        if (r.status != reference.status || out.bytes() != expected.bytes()) {
            std::fprintf(stderr, "the %s path differs from the plain model\n", LzssDecoder::pathName(path));
            return 1;
        }
    }
    const double megabytes = static_cast<double>(reference.bytesWritten) / 1e6;

    const int paths = LzssDecoder::pathCount();
    std::vector<double> best(static_cast<std::size_t>(paths) + 1, 1e300);
    using Clock = std::chrono::steady_clock;
    for (int round = 0; round < rounds; ++round) {
        for (int path = -1; path < paths; ++path) {
            std::FILE* in = readStreamOf(stream.data(), stream.size());
            std::FILE* out = nullOutput();
            const auto start = Clock::now();
            if (path < 0) {
                plain->decode(in, out);
            } else {
                decoder->usePath(path);
                decoder->decode(in, out);
            }
            const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
            double& b = best[static_cast<std::size_t>(path + 1)];
            if (seconds < b) b = seconds;
        }
    }
    std::printf("%-10s %9s %9s %9s\n", "path", "MB/s", "seconds", "vs plain");
    for (int path = -1; path < paths; ++path) {
        const double s = best[static_cast<std::size_t>(path + 1)];
        std::printf("%-10s %9.1f %9.4f %8.2fx\n", path < 0 ? "plain" : LzssDecoder::pathName(path), megabytes / s, s,
                    best[0] / s);
    }
    return 0;
}
