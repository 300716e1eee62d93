// Files and directories for the tests: contents in and out, the names a directory holds, a fresh
// or emptied directory, holes, open descriptors.
#ifndef TARNWICK_TEST_FILES_H
#define TARNWICK_TEST_FILES_H

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "stream_helpers.h"

// The file's whole content; throws when it cannot be read.
Bytes fileBytes(const std::filesystem::path& path);
std::string textOf(const std::filesystem::path& path);

// Creates or truncates `path` with `data` in it.
void writeFile(const std::filesystem::path& path, const Bytes& data);
void writeText(const std::filesystem::path& path, std::string_view text);
// Text (a literal, a std::string) goes through writeText; `writeFile(path, {})` stays an empty Bytes.
template <class Text, std::enable_if_t<std::is_convertible_v<const Text&, std::string_view>, int> = 0>
void writeFile(const std::filesystem::path& path, const Text& text) {
    writeText(path, text);
}

// The names of the entries of `dir`, sorted (without "." and "..").
std::vector<std::string> entryNames(const std::filesystem::path& dir);

// Makes `dir` an empty directory, removing whatever an earlier run left there.
void freshDirectory(const std::filesystem::path& dir);
// Removes every entry of `dir` and keeps `dir` itself. Directories inside are made writable
// first, so a test that took their write permission away still starts clean; symbolic links are
// removed, never followed.
void emptyDirectory(const std::filesystem::path& dir);

// The bytes the file system keeps for `path` (its allocated blocks, which holes do not take); -1
// when `path` cannot be examined.
long long allocatedBytes(const std::filesystem::path& path);
// The data regions of a file as SEEK_DATA and SEEK_HOLE report them: [start, end) pairs.
std::vector<std::pair<off_t, off_t>> dataRegions(const std::filesystem::path& path);

// How a test sees a hole: the blocks the file takes, or what SEEK_DATA reports.
enum class HoleProbe { AllocatedBlocks, SeekData };
// Whether the file system of `dir` keeps holes the way `probe` sees them: a file extended by
// 1 MiB of nothing takes no block (AllocatedBlocks), or reads as one hole (SeekData).
bool keepsHoles(const std::filesystem::path& dir, HoleProbe probe);

// The descriptors open in this process, as /proc/self/fd lists them (the one that reads the
// listing among them, closed again when this returns).
std::vector<int> openDescriptors();

// True when `fd` no longer names an open file.
bool descriptorClosed(int fd);

#endif
