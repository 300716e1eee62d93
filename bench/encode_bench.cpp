// Google Benchmark of encode: the engine and the plain model side by side on text-like and on
// binary-like data of a few sizes. Bytes per second are the input's.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>

#include <unistd.h>

#include "lzss_encoder.h"
#include "plain_encoder.h"
#include "stream_helpers.h"

namespace {

const Bytes& input(int kind, std::size_t size) {
    static std::map<std::pair<int, std::size_t>, Bytes> cache;
    auto& b = cache[{kind, size}];
    if (b.empty()) b = kind == 0 ? sampleText(size) : sampleBinary(size);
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
