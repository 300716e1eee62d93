// Files and directories for the tests: contents in and out, the names a directory holds, a fresh
// directory, open descriptors.
#ifndef TARNWICK_TEST_FILES_H
#define TARNWICK_TEST_FILES_H

#include <filesystem>
#include <string>
#include <string_view>
#include <type_traits>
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

// True when `fd` no longer names an open file.
bool descriptorClosed(int fd);

#endif
