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

// Opens one directory: the top as it is named, any other relative to its parent's descriptor
// with O_NOFOLLOW, so that a directory swapped for a link meanwhile is not entered through it.
// Reads its entries and what each is, without following links. Returns the directory's
// descriptor, which its children are opened relative to, or -1 with `error` set.
int readDirectory(int parent, const std::string& path, const std::string& name,
                  std::vector<std::pair<std::string, struct stat>>& entries, int& error) {
    const int fd = parent < 0 ? ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                              : openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        error = errno;
        return -1;
    }
    const int listed = fcntl(fd, F_DUPFD_CLOEXEC, 0);  // readdir's own, closed with it
    DIR* dir = listed < 0 ? nullptr : fdopendir(listed);
    if (!dir) {
        error = errno;
        if (listed >= 0) close(listed);
        close(fd);
        return -1;
    }
    for (;;) {
        errno = 0;
        const dirent* entry = readdir(dir);
        if (!entry) {
            if (errno != 0) error = errno;
            break;
        }
        const std::string child = entry->d_name;
        if (child == "." || child == "..") continue;
        struct stat status;
        if (fstatat(fd, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
            // Gone since readdir() named it: nothing to take.
            if (errno == ENOENT) continue;
            std::memset(&status, 0, sizeof status);
        }
        entries.emplace_back(child, status);
    }
    closedir(dir);
    std::sort(entries.begin(), entries.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    return fd;
}

void walkInto(int parent, const std::string& path, const std::string& name, std::vector<Found>& found) {
    std::vector<std::pair<std::string, struct stat>> entries;
    int error = 0;
    const int fd = readDirectory(parent, path, name, entries, error);
    if (fd < 0 || error != 0) {
        found.push_back({Found::Unreadable, path, std::strerror(error)});
        if (entries.empty()) {  // a read error part way: what was read is still taken
            if (fd >= 0) close(fd);
            return;
        }
    }
    for (const auto& [child, status] : entries) {
        const std::string childPath = joined(path, child);
        if (S_ISDIR(status.st_mode))
            walkInto(fd, childPath, child, found);
        else if (S_ISREG(status.st_mode))
            found.push_back({Found::File, childPath, ""});
        else if (S_ISLNK(status.st_mode))
            found.push_back({Found::PassedOver, childPath, "a symbolic link in a directory; not followed"});
        else
            found.push_back({Found::PassedOver, childPath, "not a regular file; passed over"});
    }
    close(fd);
}

}  // namespace

std::vector<Found> walk(const std::string& directory) {
    std::vector<Found> found;
    walkInto(-1, directory, "", found);
    return found;
}
