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

// The name of `path` as messages show it: "standard input" or "standard output" for "-".
std::string shownName(const std::string& path, Role role);

// The one way a message about a file reaches the user: "qovex: NAME: TEXT" on standard error.
void reportFile(const std::string& path, Role role, const std::string& text);

// Sets up, once and before any file is touched, the handlers that remove an unfinished temporary
// output when the process is interrupted (SIGINT, SIGTERM, SIGHUP).
void installSignalHandlers();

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
