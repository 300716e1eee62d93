#include "lzss_encoder.h"

#include <cerrno>
#include <cstring>

namespace {

constexpr std::uint8_t FillByte = 0x20;
constexpr int UnitsPerGroup = 8;
constexpr int MaxGroupLength = 1 + 2 * UnitsPerGroup;

inline std::uint32_t loadBigEndian32(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return __builtin_bswap32(v);
}

inline std::uint64_t loadBigEndian64(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return __builtin_bswap64(v);
}

// Reads the input in blocks; tells the end of the input from a read error.
class BlockReader {
public:
    BlockReader(std::FILE* stream, std::uint8_t* buffer, StreamResult& result)
        : stream_(stream), buffer_(buffer), result_(result) {}

    // Next byte, or -1 at the end of the input or after a read error.
    int next() {
        if (pos_ == len_ && !refill()) return -1;
        return buffer_[pos_++];
    }

private:
    bool refill() {
        if (done_) return false;
        len_ = std::fread(buffer_, 1, LzssEncoder::IoBufferSize, stream_);
        pos_ = 0;
        result_.bytesRead += len_;
        if (len_ == 0) {
            done_ = true;
            if (std::ferror(stream_) && result_.ok()) {
                result_.status = StreamStatus::ReadFailed;
                result_.systemError = errno;
            }
            return false;
        }
        return true;
    }

    std::FILE* stream_;
    std::uint8_t* buffer_;
    StreamResult& result_;
    std::size_t pos_ = 0;
    std::size_t len_ = 0;
    bool done_ = false;
};

// Collects whole groups and hands them to the output in blocks.
class BlockWriter {
public:
    BlockWriter(std::FILE* stream, std::uint8_t* buffer, StreamResult& result)
        : stream_(stream), buffer_(buffer), result_(result) {}

    bool failed() const { return failed_; }

    void put(const std::uint8_t* bytes, int count) {
        if (len_ + count > static_cast<std::size_t>(LzssEncoder::IoBufferSize)) flush();
        std::memcpy(buffer_ + len_, bytes, count);
        len_ += count;
    }

    // Writes what is buffered; with `drain`, also flushes the stream's own buffer so that a full
    // disk shows up here rather than only at the close.
    void flush(bool drain = false) {
        if (failed_) return;
        if (len_ > 0) {
            std::size_t written = std::fwrite(buffer_, 1, len_, stream_);
            result_.bytesWritten += written;
            if (written != len_) fail();
            len_ = 0;
        }
        if (drain && !failed_ && std::fflush(stream_) != 0) fail();
    }

private:
    void fail() {
        failed_ = true;
        if (result_.ok()) {
            result_.status = StreamStatus::WriteFailed;
            result_.systemError = errno;
        }
    }

    std::FILE* stream_;
    std::uint8_t* buffer_;
    StreamResult& result_;
    std::size_t len_ = 0;
    bool failed_ = false;
};

void closeStream(std::FILE* stream, StreamResult& result) {
    if (std::fclose(stream) != 0 && result.ok()) {
        result.status = StreamStatus::CloseFailed;
        result.systemError = errno;
    }
}

}  // namespace

const char* describeStatus(StreamStatus status) {
    switch (status) {
    case StreamStatus::Ok: return "success";
    case StreamStatus::ReadFailed: return "read error";
    case StreamStatus::WriteFailed: return "write error";
    case StreamStatus::CloseFailed: return "close error";
    case StreamStatus::Truncated: return "truncated stream";
    }
    return "unknown error";
}

LzssEncoder::LzssEncoder() : ring{}, nodes_{}, parent_{}, inBuffer_{}, outBuffer_{} {}

void LzssEncoder::resetTrees() {
    for (int b = 0; b < 256; ++b) nodes_[rootSlot(b)].child[1] = NoNode;
    for (int p = 0; p < RingSize; ++p) parent_[p] = NoNode;
}

void LzssEncoder::insertString(int r) { insertNode<true>(r); }

// Walks from the root slot, one 8-byte node per step in the common case: the cached key decides
// unless bytes 1..4 agree, and only then are the ring bytes 5..17 compared, eight at a time.
// With Track false the walk skips the best-match bookkeeping; callers use that form only where
// the match is never read (inside a unit), since only where the node lands matters there.
template <bool Track>
void LzssEncoder::insertNode(int r) {
    Node* const n = nodes_;
    const std::uint8_t* const s = ring + r;
    const std::uint32_t key = loadBigEndian32(s + 1);
    n[r].key = key;
    n[r].child[0] = NoNode;
    n[r].child[1] = NoNode;
    if (Track) bestLength = 0;

    int cur = rootSlot(s[0]);
    int dir = 1;
    std::uint64_t tail5 = 0, tail10 = 0;
    bool tailLoaded = false;
    // The whole 8-byte node is loaded at once, so that after the key comparison the next index
    // is a shift of a value already in a register rather than another load.
    int c = n[cur].child[1];
    for (;;) {
        if (c == NoNode) {
            n[cur].child[dir] = static_cast<std::uint16_t>(r);
            parent_[r] = static_cast<std::uint16_t>(cur);
            return;
        }
        std::uint64_t word;
        std::memcpy(&word, &n[c], sizeof word);
        const std::uint32_t kc = static_cast<std::uint32_t>(word);
        const std::uint32_t links = static_cast<std::uint32_t>(word >> 32);
        int length;
        if (kc != key) {
            length = 1 + __builtin_clz(kc ^ key) / 8;
            dir = key > kc;
        } else {
            if (!tailLoaded) {
                tail5 = loadBigEndian64(s + 5);
                tail10 = loadBigEndian64(s + 10);
                tailLoaded = true;
            }
            const std::uint64_t c5 = loadBigEndian64(ring + c + 5);
            if (c5 != tail5) {
                length = 5 + __builtin_clzll(c5 ^ tail5) / 8;
                dir = tail5 > c5;
            } else {
                const std::uint64_t c10 = loadBigEndian64(ring + c + 10);
                if (c10 != tail10) {
                    length = 10 + __builtin_clzll(c10 ^ tail10) / 8;
                    dir = tail10 > c10;
                } else {
                    // Equal string: r takes c's place, c leaves the tree.
                    bestPosition = c;
                    bestLength = MaxMatch;
                    parent_[r] = parent_[c];
                    n[r].child[0] = n[c].child[0];
                    n[r].child[1] = n[c].child[1];
                    parent_[n[c].child[0]] = static_cast<std::uint16_t>(r);
                    parent_[n[c].child[1]] = static_cast<std::uint16_t>(r);
                    n[cur].child[dir] = static_cast<std::uint16_t>(r);
                    parent_[c] = NoNode;
                    return;
                }
            }
        }
        if (Track && length > bestLength) {
            bestLength = length;
            bestPosition = c;
        }
        cur = c;
        c = static_cast<std::uint16_t>(links >> (16 * dir));
    }
}

void LzssEncoder::removeString(int p) {
    Node* const n = nodes_;
    if (parent_[p] == NoNode) return;
    int q;
    if (n[p].child[1] == NoNode) {
        q = n[p].child[0];
    } else if (n[p].child[0] == NoNode) {
        q = n[p].child[1];
    } else {
        q = n[p].child[0];
        if (n[q].child[1] != NoNode) {
            do q = n[q].child[1];
            while (n[q].child[1] != NoNode);
            const int qParent = parent_[q];
            n[qParent].child[1] = n[q].child[0];
            parent_[n[q].child[0]] = static_cast<std::uint16_t>(qParent);
            n[q].child[0] = n[p].child[0];
            parent_[n[p].child[0]] = static_cast<std::uint16_t>(q);
        }
        n[q].child[1] = n[p].child[1];
        parent_[n[p].child[1]] = static_cast<std::uint16_t>(q);
    }
    const int pParent = parent_[p];
    parent_[q] = static_cast<std::uint16_t>(pParent);
    if (n[pParent].child[1] == p)
        n[pParent].child[1] = static_cast<std::uint16_t>(q);
    else
        n[pParent].child[0] = static_cast<std::uint16_t>(q);
    parent_[p] = NoNode;
}

StreamResult LzssEncoder::encode(std::FILE* inputStream, std::FILE* outputStream) {
    StreamResult result;
    BlockReader in(inputStream, inBuffer_, result);
    BlockWriter out(outputStream, outBuffer_, result);

    resetTrees();
    std::uint8_t group[MaxGroupLength];
    group[0] = 0;
    int groupLength = 1;
    unsigned flagBit = 1;
    int writePosition = 0;
    int codePosition = FirstCodePosition;
    std::memset(ring, FillByte, FirstCodePosition);

    int lookahead = 0;
    for (int c; lookahead < MaxMatch && (c = in.next()) >= 0; ++lookahead)
        ring[codePosition + lookahead] = static_cast<std::uint8_t>(c);

    if (lookahead > 0) {
        for (int i = 1; i <= MaxMatch; ++i) insertNode<false>(codePosition - i);
        insertString(codePosition);

        do {
            if (bestLength > lookahead) bestLength = lookahead;
            if (bestLength >= MinPairLength) {
                group[groupLength++] = static_cast<std::uint8_t>(bestPosition);
                group[groupLength++] = static_cast<std::uint8_t>(
                    ((bestPosition >> 4) & 0xF0) | (bestLength - MinPairLength));
            } else {
                group[0] |= static_cast<std::uint8_t>(flagBit);
                group[groupLength++] = ring[codePosition];
                bestLength = 1;
            }
            const int unitLength = bestLength;

            flagBit = (flagBit << 1) & 0xFF;
            if (flagBit == 0) {
                out.put(group, groupLength);
                if (out.failed()) break;
                group[0] = 0;
                groupLength = 1;
                flagBit = 1;
            }

            int step = 0;
            for (int c; step < unitLength && (c = in.next()) >= 0; ++step) {
                removeString(writePosition);
                ring[writePosition] = static_cast<std::uint8_t>(c);
                if (writePosition < MirrorLength)
                    ring[RingSize + writePosition] = static_cast<std::uint8_t>(c);
                writePosition = (writePosition + 1) & (RingSize - 1);
                codePosition = (codePosition + 1) & (RingSize - 1);
                // Only the insertion that ends the unit chooses the next unit.
                if (step + 1 == unitLength)
                    insertString(codePosition);
                else
                    insertNode<false>(codePosition);
            }
            for (; step < unitLength; ++step) {
                removeString(writePosition);
                writePosition = (writePosition + 1) & (RingSize - 1);
                codePosition = (codePosition + 1) & (RingSize - 1);
                if (--lookahead > 0) insertString(codePosition);
            }
        } while (lookahead > 0);

        if (groupLength > 1) out.put(group, groupLength);
    }

    out.flush(true);
    closeStream(inputStream, result);
    closeStream(outputStream, result);
    return result;
}
