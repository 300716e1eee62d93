// Any input, encoded and read back, gives itself; the stream never exceeds all literals.
#include <cstdlib>
#include <memory>

#include "lzss_decoder.h"
#include "lzss_encoder.h"
#include "stream_helpers.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    static auto* encoder = new LzssEncoder();  // one engine across inputs, as in the window
    static auto* decoder = new LzssDecoder();
    Capture stream;
    if (!encoder->encode(readStreamOf(data, size), stream.stream()).ok()) std::abort();
    const auto encoded = stream.bytes();
    if (encoded.size() > size + (size + 7) / 8) std::abort();
    Capture back;
    if (!decoder->decode(readStreamOf(encoded.data(), encoded.size()), back.stream()).ok()) std::abort();
    const auto decoded = back.bytes();
    if (decoded.size() != size || (size > 0 && !std::equal(decoded.begin(), decoded.end(), data))) std::abort();
    return 0;
}
