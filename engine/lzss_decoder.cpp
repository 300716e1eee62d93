#include "lzss_decoder.h"

#include "block_io.h"
#include "stream_format.h"

#include <cstring>

using namespace stream_format;

int LzssDecoder::pathCount() { return 1; }
const char* LzssDecoder::pathName(int) { return "portable"; }

LzssDecoder::LzssDecoder() : ring_{}, inBuffer_{}, outBuffer_{} {}

StreamResult LzssDecoder::decode(std::FILE* inputStream, std::FILE* outputStream, ProgressObserver* observer) {
    StreamResult result;
    BlockReader<IoBufferSize> in(inputStream, inBuffer_, result, observer);
    BlockWriter<IoBufferSize> out(outputStream, outBuffer_, result);
    auto truncated = [&result] {
        if (result.ok()) result.status = StreamStatus::Truncated;
    };

    std::memset(ring_, FillByte, sizeof ring_);
    unsigned position = FirstCodePosition;
    auto emit = [&](std::uint8_t byte) {
        ring_[position] = byte;
        position = (position + 1) & (RingSize - 1);
        out.put(byte);
    };

    for (int flags; !out.failed() && (flags = in.next()) >= 0;) {
        for (int unit = 0; unit < UnitsPerGroup; ++unit, flags >>= 1) {
            const int first = in.next();
            if (first < 0) {
                // The encoder never writes a flag byte without a unit behind it, and writes the
                // bits of units a last group lacks as 0: a literal still announced means a cut.
                if (unit == 0 || flags != 0) truncated();
                break;
            }
            if (flags & 1) {
                emit(static_cast<std::uint8_t>(first));
                continue;
            }
            const int second = in.next();
            if (second < 0) {
                truncated();
                break;
            }
            unsigned from = static_cast<unsigned>(first) | (static_cast<unsigned>(second & 0xF0) << 4);
            const int length = (second & 0x0F) + MinPairLength;
            for (int j = 0; j < length; ++j) {
                emit(ring_[from]);
                from = (from + 1) & (RingSize - 1);
            }
        }
    }

    out.flush(true);
    closeStreams(inputStream, outputStream, result);
    return result;
}
