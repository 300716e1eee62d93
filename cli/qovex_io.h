// File handling of qovex: opening inputs and outputs, safe replacement of outputs, removing
// inputs, the progress line, the messages that name a file, and the signal setup that goes with
// unfinished outputs. The command line is read elsewhere (qovex_cli.cpp); this layer is handed one
// file task at a time.
#ifndef QOVEX_IO_H
#define QOVEX_IO_H

#include <string>

#include "lzss_encoder.h"

enum class Operation {
    Compress,
    Decompress,
    Test,  // read the stream through and report whether it is whole; nothing is written
};

// Which standard stream "-" stands for when a path is shown to the user.
enum class Role { Input, Output };

// `text` with its control bytes written as escapes (\n, \t, \x1b, ...) and its backslashes
// doubled, so that a name from the user keeps a message on one line and cannot steer the terminal.
std::string printable(const std::string& text);

// The name of `path` as messages show it: "standard input" or "standard output" for "-", '' for
// the empty name, any other name through printable().
std::string shownName(const std::string& path, Role role);

// The one way a message about a file reaches the user: "qovex: NAME: TEXT" on standard error.
void reportFile(const std::string& path, Role role, const std::string& text);

// Called first, before anything is opened: descriptors 0, 1 and 2 that are closed are held open
// on /dev/null, so that no file opened later takes their place (a closed one still reads as closed
// to "-" and /dev/stdin, /dev/stdout, ...), and SIGXFSZ is ignored, so that a file-size limit
// shows as a write error (EFBIG) instead of ending the process. Signals the caller ignores stay
// ignored; AtomicOutput sets up what removes an unfinished temporary output.
void prepareProcess();

// One input and where its result goes. "-" is standard input or standard output.
struct FileTask {
    Operation operation = Operation::Compress;
    std::string input;
    std::string output;                // not used by Test
    bool replaceExisting = true;       // false: an existing regular file (or link) is refused
    bool removeInput = false;          // unlink a regular input once its output is in place
    bool refuseTerminalInput = false;  // refuse to read a stream from a terminal on stdin
    bool terminalOutputAllowed = false;  // write compressed data to a terminal all the same
};

struct RunSettings {
    bool verbose = false;   // a summary line per file on standard error
    bool progress = false;  // the progress line, when standard error is a terminal
    int threads = LzssEncoder::DefaultThreads;
};

// Runs one task. The output is written to a temporary file that replaces `output` only after
// success (devices and FIFOs are written in place); on failure an existing output stays as it
// was, the input is never removed, and one message names the file and the reason. Standard input
// and output stay open for later tasks. Returns true on success.
bool processFile(const FileTask& task, const RunSettings& settings);

#endif
