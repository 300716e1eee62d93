// Arbitrary bytes fed to the reader: it never crashes or reads out of bounds, it reports only Ok
// or Truncated for a readable memory stream, and its output never exceeds 18 bytes per input byte.
#include <cstdlib>

#include "lzss_decoder.h"
#include "stream_helpers.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    static auto* decoder = new LzssDecoder();
    Capture out;
    const StreamResult r = decoder->decode(readStreamOf(data, size), out.stream());
    if (r.status != StreamStatus::Ok && r.status != StreamStatus::Truncated) std::abort();
    if (out.bytes().size() > 18 * size) std::abort();
    return 0;
}
