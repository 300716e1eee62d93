// Writes sorted data of the kinds that make the match finder's trees deep, to standard output:
//   deep_inputs rising|falling|csv|log BYTES > FILE
// rising:  8-byte binary records, big-endian keys counting up;
// falling: 12-byte binary records, a big-endian key counting down and a 4-byte little-endian
//          sequence number;
// csv:     lines "id,name,amount,code" with rising ids and varied other fields;
// log:     log lines with rising time stamps, a few hosts and services, and varied messages.
// The same arguments always give the same bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::uint32_t nextRandom(std::uint32_t& state) {
    state = state * 1103515245u + 12345u;
    return state >> 16;
}

void putBigEndian(std::vector<unsigned char>& out, std::uint64_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

void putText(std::vector<unsigned char>& out, const char* text) {
    out.insert(out.end(), text, text + std::strlen(text));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s rising|falling|csv|log BYTES\n", argv[0]);
        return 2;
    }
    const std::string kind = argv[1];
    const std::size_t bytes = std::strtoul(argv[2], nullptr, 10);
    std::vector<unsigned char> out;
    out.reserve(bytes + 256);
    std::uint32_t state = 7;
    char line[256];
    if (kind == "rising") {
        for (std::uint64_t k = 1000; out.size() < bytes; ++k) putBigEndian(out, k, 8);
    } else if (kind == "falling") {
        for (std::uint64_t k = 0; out.size() < bytes; ++k) {
            putBigEndian(out, 0x00000003FFFFFFFFull - k, 8);
            for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(k >> (8 * i)));
        }
    } else if (kind == "csv") {
        static const char* const names[] = {"alder", "birch", "cedar", "elm", "fir", "hazel", "larch", "maple",
                                            "oak", "pine", "rowan", "willow"};
        for (unsigned id = 100000; out.size() < bytes; ++id) {
            const unsigned amount = nextRandom(state) % 100000;
            std::snprintf(line, sizeof line, "%u,%s,%u.%02u,%c%c%u\n", id, names[nextRandom(state) % 12], amount / 100,
                          amount % 100, 'A' + nextRandom(state) % 26, 'A' + nextRandom(state) % 26,
                          nextRandom(state) % 1000);
            putText(out, line);
        }
    } else if (kind == "log") {
        static const char* const services[] = {"sshd", "cron", "kernel", "nginx", "postfix"};
        static const char* const messages[] = {"connection accepted", "session opened for user", "job finished",
                                               "request served", "queue flushed", "link is up",
                                               "timeout waiting for reply"};
        std::uint64_t ms = 0;
        for (unsigned seq = 0; out.size() < bytes; ++seq) {
            ms += 1 + nextRandom(state) % 40;
            const std::uint64_t s = ms / 1000;
            std::snprintf(line, sizeof line, "2026-12-%02u %02u:%02u:%02u.%03u host%u %s[%u]: %s %u\n",
                          static_cast<unsigned>(1 + s / 86400 % 28), static_cast<unsigned>(s / 3600 % 24),
                          static_cast<unsigned>(s / 60 % 60), static_cast<unsigned>(s % 60),
                          static_cast<unsigned>(ms % 1000), nextRandom(state) % 4,
                          services[nextRandom(state) % 5], 1000 + nextRandom(state) % 9000,
                          messages[nextRandom(state) % 7], seq);
            putText(out, line);
        }
    } else {
        std::fprintf(stderr, "unknown input: %s\n", kind.c_str());
        return 2;
    }
    out.resize(bytes);
    return std::fwrite(out.data(), 1, out.size(), stdout) == out.size() ? 0 : 1;
}
