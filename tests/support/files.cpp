/*
 * Moves file contents in and out with standard streams, lists and clears directories with
 * std::filesystem, and turns to POSIX calls for allocated blocks, holes and descriptor state.
 * keepsHoles joins the two hole measurements, allocatedBytes and dataRegions, by applying the
 * chosen one to a scratch file that it creates and removes in the given directory.
 */
#include "files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <stdexcept>

Bytes fileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string textOf(const std::filesystem::path& path) { return textOf(fileBytes(path)); }

void writeFile(const std::filesystem::path& path, const Bytes& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

void writeText(const std::filesystem::path& path, std::string_view text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

std::vector<std::string> entryNames(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename());
    // Directory iteration has no specified order, so sorting is what lets a test compare the
    // result with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

void freshDirectory(const std::filesystem::path& dir) {
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
}

// F_GETFD changes nothing about the descriptor, and EBADF is the error for a number that is not
// open.
bool descriptorClosed(int fd) { return fcntl(fd, F_GETFD) == -1 && errno == EBADF; }

void emptyDirectory(const std::filesystem::path& dir) {
    // The listing is complete before anything is removed, because it is unspecified whether a
    // running directory iterator notices entries that disappear.
    std::vector<std::filesystem::directory_entry> entries(std::filesystem::directory_iterator(dir), {});
    for (const auto& entry : entries) {
        // is_directory follows symbolic links, so the second test keeps a link to a directory out
        // of the recursion; remove_all below then deletes the link itself.
        if (entry.is_directory() && !entry.is_symlink()) {
            // This comes before the recursion, which needs read permission to list the directory
            // and write and search permission to remove its entries.
            std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add);
            emptyDirectory(entry.path());
        }
        std::filesystem::remove_all(entry.path());
    }
}

long long allocatedBytes(const std::filesystem::path& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_blocks) * 512 : -1;
}

std::vector<std::pair<off_t, off_t>> dataRegions(const std::filesystem::path& path) {
    std::vector<std::pair<off_t, off_t>> regions;
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) return regions;
    const off_t size = lseek(fd, 0, SEEK_END);
    for (off_t at = 0; at < size;) {
        // The end of the file counts as a hole, so a region that reaches it ends at the file size.
        // With 4096 bytes of data and then a hole to the end, the first pass records [0, 4096) and
        // the second finds no more data and leaves the loop.
        const off_t data = lseek(fd, at, SEEK_DATA);
        if (data < 0) break;
        const off_t hole = lseek(fd, data, SEEK_HOLE);
        regions.emplace_back(data, hole);
        at = hole;
    }
    close(fd);
    return regions;
}

bool keepsHoles(const std::filesystem::path& dir, HoleProbe probe) {
    const std::filesystem::path file = dir / "hole-probe";
    const int fd = ::open(file.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    if (fd < 0) return false;
    const bool extended = ftruncate(fd, 1 << 20) == 0;
    close(fd);
    // Both measurements open or examine the file by its path, so they have to run before it is
    // removed. A failed extension gives false without measuring.
    const bool holes =
        extended && (probe == HoleProbe::AllocatedBlocks ? allocatedBytes(file) == 0 : dataRegions(file).empty());
    std::filesystem::remove(file);
    return holes;
}

std::vector<int> openDescriptors() {
    std::vector<int> descriptors;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        descriptors.push_back(std::stoi(entry.path().filename()));
    return descriptors;
}
