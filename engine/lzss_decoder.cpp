#include "lzss_decoder.h"

#include <cerrno>
#include <cstring>

namespace {

constexpr int FirstPosition = 4078;

}  // namespace

LzssDecoder::LzssDecoder() : ring_{}, inBuffer_{}, outBuffer_{} {}

StreamResult LzssDecoder::decode(std::FILE* inputStream, std::FILE* outputStream) {
    StreamResult result;
    std::size_t inPos = 0, inLen = 0, outLen = 0;
    bool inputDone = false, writeFailed = false;

    auto fail = [&result](StreamStatus status, int error) {
        if (result.ok()) {
            result.status = status;
            result.systemError = error;
        }
    };
    auto next = [&]() -> int {
        if (inPos == inLen) {
            if (inputDone) return -1;
            inLen = std::fread(inBuffer_, 1, IoBufferSize, inputStream);
            inPos = 0;
            result.bytesRead += inLen;
            if (inLen == 0) {
                inputDone = true;
                if (std::ferror(inputStream)) fail(StreamStatus::ReadFailed, errno);
                return -1;
            }
        }
        return inBuffer_[inPos++];
    };
    auto flushOutput = [&]() {
        if (outLen == 0 || writeFailed) return;
        std::size_t written = std::fwrite(outBuffer_, 1, outLen, outputStream);
        result.bytesWritten += written;
        if (written != outLen) {
            writeFailed = true;
            fail(StreamStatus::WriteFailed, errno);
        }
        outLen = 0;
    };

    std::memset(ring_, 0x20, sizeof ring_);
    unsigned position = FirstPosition;
    auto emit = [&](std::uint8_t byte) {
        ring_[position] = byte;
        position = (position + 1) & (RingSize - 1);
        outBuffer_[outLen++] = byte;
        if (outLen == IoBufferSize) flushOutput();
    };

    for (int flags; !writeFailed && (flags = next()) >= 0;) {
        for (int unit = 0; unit < 8; ++unit, flags >>= 1) {
            const int first = next();
            if (first < 0) {
                if (unit == 0 && result.ok()) fail(StreamStatus::Truncated, 0);
                break;
            }
            if (flags & 1) {
                emit(static_cast<std::uint8_t>(first));
                continue;
            }
            const int second = next();
            if (second < 0) {
                fail(StreamStatus::Truncated, 0);
                break;
            }
            unsigned from = static_cast<unsigned>(first) | (static_cast<unsigned>(second & 0xF0) << 4);
            const int length = (second & 0x0F) + 3;
            for (int j = 0; j < length; ++j) {
                emit(ring_[from]);
                from = (from + 1) & (RingSize - 1);
            }
        }
    }

    flushOutput();
    if (!writeFailed && std::fflush(outputStream) != 0) fail(StreamStatus::WriteFailed, errno);
    closeStreams(inputStream, outputStream, result);
    return result;
}
