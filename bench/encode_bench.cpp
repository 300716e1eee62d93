// Google Benchmark of encode: the engine and the plain model side by side on text-like and on
// binary-like data of a few sizes. Bytes per second are the input's.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <map>
#include <random>

#include <unistd.h>

#include "lzss_encoder.h"
#include "plain_encoder.h"
#include "stream_helpers.h"

namespace {

Bytes binaryLike(std::size_t size) {
    // Runs of zeros, small integers and random stretches, as in object files.
    std::mt19937 gen(5);
    Bytes out;
    while (out.size() < size) {
        switch (gen() % 3) {
        case 0: out.insert(out.end(), gen() % 64, 0); break;
        case 1:
            for (int i = gen() % 32; i > 0; --i) out.push_back(static_cast<std::uint8_t>(gen() % 8));
            break;
        default:
            for (int i = gen() % 48; i > 0; --i) out.push_back(static_cast<std::uint8_t>(gen()));
        }
    }
    out.resize(size);
    return out;
}

const Bytes& input(int kind, std::size_t size) {
    static std::map<std::pair<int, std::size_t>, Bytes> cache;
    auto& b = cache[{kind, size}];
    if (b.empty()) b = kind == 0 ? sampleText(size) : binaryLike(size);
    return b;
}

template <class Encoder>
void encodeInput(benchmark::State& state) {
    const Bytes& data = input(static_cast<int>(state.range(0)), static_cast<std::size_t>(state.range(1)));
    auto encoder = std::make_unique<Encoder>();
    std::FILE* source = std::tmpfile();
    std::fwrite(data.data(), 1, data.size(), source);
    std::fflush(source);
    for (auto _ : state) {
        // encode closes its streams, so each round reopens the same file and writes to /dev/null.
        std::FILE* in = fdopen(dup(fileno(source)), "rb");
        std::rewind(in);
        std::FILE* out = std::fopen("/dev/null", "wb");
        encoder->encode(in, out);
    }
    std::fclose(source);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
    state.SetLabel(state.range(0) == 0 ? "text" : "binary");
}

void sizes(benchmark::internal::Benchmark* b) {
    for (int kind : {0, 1})
        for (int size : {1 << 16, 1 << 20, 8 << 20}) b->Args({kind, size});
}

BENCHMARK_TEMPLATE(encodeInput, PlainEncoder)->Apply(sizes)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(encodeInput, LzssEncoder)->Apply(sizes)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
