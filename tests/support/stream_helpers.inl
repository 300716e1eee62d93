// Template parts of stream_helpers.h.
#include <type_traits>

template <class Encoder>
Bytes encodeBytes(Encoder& encoder, const Bytes& input, StreamResult* result) {
    Capture out;
    using R = decltype(encoder.encode(streamOf(input), out.stream()));
    std::FILE* in = streamOf(input);
    if constexpr (std::is_void_v<R>) {
        encoder.encode(in, out.stream());
    } else {
        StreamResult r = encoder.encode(in, out.stream());
        if (result) *result = r;
    }
    return out.bytes();
}

template <class Decoder>
Bytes decodeBytes(Decoder& decoder, const Bytes& stream, StreamResult* result) {
    Capture out;
    StreamResult r = decoder.decode(streamOf(stream), out.stream());
    if (result) *result = r;
    return out.bytes();
}
