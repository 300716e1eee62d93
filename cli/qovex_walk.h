// The walk of -r through a directory and the directories below it.
#ifndef QOVEX_WALK_H
#define QOVEX_WALK_H

#include <string>
#include <vector>

// What the walk finds under a directory.
struct Found {
    enum Kind {
        File,        // a regular file
        Unreadable,  // a directory that could not be read; `reason` says why
        PassedOver,  // a symbolic link (never followed) or something that is no regular file
    } kind;
    std::string path;    // the directory's name given to walk(), then the names below it
    std::string reason;  // for Unreadable and PassedOver
};

// Everything below `directory`, depth first and in byte order of the names at each level, as
// `find DIRECTORY | sort` would give it: regular files, directories that could not be read, and
// what is passed over. Symbolic links below `directory` are never followed, neither to files nor
// to directories; `directory` itself is opened as it is named (a link to it is followed, which
// the caller decides). Each directory below it is opened relative to its parent's descriptor,
// never through a link; the directories from the top down to the one being read are open.
std::vector<Found> walk(const std::string& directory);

#endif
