// Arbitrary bytes read as a stream by every decoding path that this processor can run and by the
// plain model: the same bytes and the same status from each. The first byte tells how often the
// rest is repeated (streams put together from whole groups are streams too; others still are
// bytes to read), so that some runs go on past the decoder's reads of the input and writes of the
// output.
#include <cstdlib>
#include <memory>
#include <vector>

#include "lzss_decoder.h"
#include "plain_decoder.h"
#include "stream_helpers.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    if (size == 0) return 0;
    static auto* decoder = new LzssDecoder();
    static auto* plain = new PlainDecoder();
    const std::size_t copies = data[0] % 16 == 0 ? 1 + (LzssDecoder::ReadSize + 4096) / size : 1;
    std::vector<unsigned char> stream;
    for (std::size_t i = 0; i < copies; ++i) stream.insert(stream.end(), data + 1, data + size);
    Capture expected;
    const StreamResult want = plain->decode(readStreamOf(stream.data(), stream.size()), expected.stream());
    for (int path = 0; path < LzssDecoder::pathCount(); ++path) {
        decoder->usePath(path);
        Capture out;
        const StreamResult got = decoder->decode(readStreamOf(stream.data(), stream.size()), out.stream());
        if (got.status != want.status || got.bytesRead != want.bytesRead || out.bytes() != expected.bytes())
            std::abort();
    }
    return 0;
}
