// How the window writes sizes, times, reasons and names for people.
#ifndef TARNWICK_FORMATTING_H
#define TARNWICK_FORMATTING_H

#include <QString>

#include <cstdint>
#include <string>

// Sizes in decimal units, as file managers show them: "512 B", "12.3 kB", "2.4 MB", "1.1 GB".
QString formatSize(std::uint64_t bytes);

// "0.12 s" below ten seconds, "83.4 s" above.
QString formatSeconds(double seconds);

// The share of a run done, in whole percent, rounded down (so that 100 means done): `read` bytes
// of `size`; 100 for an empty input.
int percentDone(std::uint64_t read, std::uint64_t size);

// The time a run has left, once it can be told: `read` bytes of `size` after `seconds`. Empty
// until a second has passed and something has been read; then "about 8 s left", "about 3 min
// left" or "about 2 h 5 min left", estimated at the average rate so far.
QString timeLeft(std::uint64_t read, std::uint64_t size, double seconds);

// "photo.png: 2.4 MB → 1.9 MB (79.2 %) in 0.12 s"; the share is left out for an empty input.
QString summary(const QString& name, std::uint64_t in, std::uint64_t out, double seconds);

// The name of the input as the user knows it: the file's own name, or the whole path when it has
// none ("/", "dir/").
QString displayName(const QString& path);

// `name` with its control characters written as escapes (\n, \t, \r, \x1b, ...), so that a
// message that shows it stays one line and shows what the name holds.
QString printableName(const QString& name);

// The system's text for an errno value, e.g. "No such file or directory".
QString systemReason(int error);

#endif
