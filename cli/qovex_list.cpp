#include "qovex_list.h"

#include <cstdio>

namespace {

// The compressed size as a share of the uncompressed one, as -v and the window give it; "-" for
// an empty stream, which has no share to give.
std::string ratio(std::uint64_t compressed, std::uint64_t uncompressed) {
    if (uncompressed == 0) return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f%%", 100.0 * static_cast<double>(compressed) / static_cast<double>(uncompressed));
    return text;
}

std::string number(std::uint64_t n) { return std::to_string(n); }

}  // namespace

void Listing::line(const std::string& compressed, const std::string& uncompressed, const std::string& share,
                   const std::string& name) {
    std::printf("%12s  %12s  %6s  %s\n", compressed.c_str(), uncompressed.c_str(), share.c_str(), name.c_str());
}

void Listing::add(const std::string& shownName, std::uint64_t compressed, std::uint64_t uncompressed) {
    if (streams_ == 0 && !quiet_) line("compressed", "uncompressed", "ratio", "name");
    line(number(compressed), number(uncompressed), ratio(compressed, uncompressed), shownName);
    // Line by line, so that the table and the messages on standard error come in their order.
    std::fflush(stdout);
    ++streams_;
    compressed_ += compressed;
    uncompressed_ += uncompressed;
}

bool Listing::finish() {
    if (streams_ > 1 && !quiet_)
        line(number(compressed_), number(uncompressed_), ratio(compressed_, uncompressed_), "(totals)");
    return std::fflush(stdout) == 0 && !std::ferror(stdout);
}
