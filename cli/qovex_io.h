// What qovex's command line hands to its file handling: one task per input, run by processFile().
// The command line is read in qovex_cli.cpp; a task passes three layers, each in its own file:
// the input is opened (qovex_source.h), then the output (qovex_destination.h), then the coder runs
// and its output is committed (qovex_run.h). Messages are in qovex_messages.h, the progress line
// in qovex_progress.h, descriptors 0-2 and the start of the process in qovex_standard.h.
#ifndef QOVEX_IO_H
#define QOVEX_IO_H

#include <string>
#include <vector>

#include "atomic_output.h"
#include "lzss_encoder.h"

enum class Operation {
    Compress,
    Decompress,
    Test,  // read the stream through and report whether it is whole; nothing is written
};

// One input and where its result goes. "-" is standard input or standard output.
struct FileTask {
    Operation operation = Operation::Compress;
    std::string input;
    std::string output;                // not used by Test
    bool replaceExisting = true;       // false: an existing regular file (or link) is refused
    bool removeInput = false;          // unlink a regular input once its output is in place
    bool refuseTerminalInput = false;  // refuse to read a stream from a terminal on stdin
    bool terminalOutputAllowed = false;  // write compressed data to a terminal all the same
    // Give an output written under a name of its own the input's access and modification times,
    // when the input is a file named as such (not standard input or a descriptor's name).
    bool keepTimes = false;
    // Give an output written under a name of its own the input's owner, group and permission
    // bits (less setuid, setgid and sticky), when the input is a regular file named as such;
    // otherwise a regular input's bits only bound the output's.
    bool keepOwner = false;
    // Refuse an input whose name is a symbolic link (in its last component; a descriptor's name
    // such as /dev/stdin is not refused).
    bool refuseLinkedInput = false;
    // The output's name is made from the input's: an input that is no regular file (a device, a
    // FIFO) is refused, before anything is read from it or made for it.
    bool regularInputOnly = false;
    // What a symbolic link at the output's name means (see AtomicOutput::Links): followed by the
    // command form; with -f, and for what -r found, replaced as an entry, never written through;
    // otherwise followed only to a device, FIFO or descriptor, written in place.
    AtomicOutput::Links outputLinks = AtomicOutput::Links::Followed;
    // For a file that -r found below a directory FILE: that directory as it was named (`top`)
    // and the directories from it down to the file's own (`below`). processFile() opens the
    // file's directory one directory at a time, each relative to the one before and never
    // through a link (O_DIRECTORY | O_NOFOLLOW), and the input (O_NOFOLLOW), the output, its
    // commit and --rm's unlink are all made relative to that descriptor (`directory`, set while
    // the task runs): a directory swapped for a link during the run is never followed.
    std::string top;
    std::vector<std::string> below;
    int directory = -1;
};

// The last part of `path`: the name of its entry in its directory.
std::string entryName(const std::string& path);

// The name by which the layers reach `path` (the task's input or output): relative to the task's
// directory when it has one (through /proc/self/fd/N, where the system has it), else `path`.
std::string reachedName(const FileTask& task, const std::string& path);

struct RunSettings {
    bool verbose = false;   // a summary line per file on standard error
    bool progress = false;  // the progress line, when standard error is a terminal
    int threads = LzssEncoder::DefaultThreads;
    bool warnings = true;   // false (-q): no warning lines; errors are still reported
};

// Runs one task. The output is written to a temporary file that replaces `output` only after
// success (devices and FIFOs are written in place); on failure an existing output stays as it
// was, the input is never removed, and one message names the file and the reason. Standard input
// and output stay open for later tasks. Returns true on success.
// `outcome`, when given, receives the figures of a successful run (bytes read and written).
bool processFile(const FileTask& task, const RunSettings& settings, StreamResult* outcome = nullptr);

#endif
