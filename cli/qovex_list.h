// The table of qovex -l on standard output, laid out as gzip -l lays out its own: a heading, one
// line per stream and, for more than one, a line of totals.
#ifndef QOVEX_LIST_H
#define QOVEX_LIST_H

#include <cstdint>
#include <string>

class Listing {
public:
    // `quiet` (-q): the lines of the streams alone, without the heading and the totals.
    explicit Listing(bool quiet) : quiet_(quiet) {}

    // One stream read through: its size, the size it decompresses to, and its name as messages
    // show it. The heading comes before the first.
    void add(const std::string& shownName, std::uint64_t compressed, std::uint64_t uncompressed);

    // The totals, when more than one stream was listed. False, with errno set, when standard
    // output did not take the table.
    bool finish();

private:
    void line(const std::string& compressed, const std::string& uncompressed, const std::string& ratio,
              const std::string& name);

    bool quiet_;
    int streams_ = 0;
    std::uint64_t compressed_ = 0;
    std::uint64_t uncompressed_ = 0;
};

#endif
