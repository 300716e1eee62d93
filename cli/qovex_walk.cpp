#include "qovex_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

std::string joined(const std::string& directory, const std::string& name) {
    return !directory.empty() && directory.back() == '/' ? directory + name : directory + "/" + name;
}

// Reads the entries of one directory and what each is, without following links; the directory
// is closed again before any of them is looked into.
bool readDirectory(const std::string& path, bool top, std::vector<std::pair<std::string, struct stat>>& entries,
                   int& error) {
    // Below the top, O_NOFOLLOW keeps a directory that was swapped for a link meanwhile from being
    // entered through it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (top ? 0 : O_NOFOLLOW));
    if (fd < 0) {
        error = errno;
        return false;
    }
    DIR* dir = fdopendir(fd);
    if (!dir) {
        error = errno;
        close(fd);
        return false;
    }
    bool ok = true;
    for (;;) {
        errno = 0;
        const dirent* entry = readdir(dir);
        if (!entry) {
            if (errno != 0) {
                error = errno;
                ok = false;
            }
            break;
        }
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat status;
        if (fstatat(dirfd(dir), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
            // Gone since readdir() named it: nothing to take.
            if (errno == ENOENT) continue;
            std::memset(&status, 0, sizeof status);
        }
        entries.emplace_back(name, status);
    }
    closedir(dir);
    std::sort(entries.begin(), entries.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    return ok;
}

void walkInto(const std::string& path, bool top, std::vector<Found>& found) {
    std::vector<std::pair<std::string, struct stat>> entries;
    int error = 0;
    if (!readDirectory(path, top, entries, error)) {
        found.push_back({Found::Unreadable, path, std::strerror(error)});
        if (entries.empty()) return;  // a read error part way: what was read is still taken
    }
    for (const auto& [name, status] : entries) {
        const std::string child = joined(path, name);
        if (S_ISDIR(status.st_mode))
            walkInto(child, false, found);
        else if (S_ISREG(status.st_mode))
            found.push_back({Found::File, child, ""});
        else if (S_ISLNK(status.st_mode))
            found.push_back({Found::PassedOver, child, "a symbolic link in a directory; not followed"});
        else
            found.push_back({Found::PassedOver, child, "not a regular file; passed over"});
    }
}

}  // namespace

std::vector<Found> walk(const std::string& directory) {
    std::vector<Found> found;
    walkInto(directory, true, found);
    return found;
}
