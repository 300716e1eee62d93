// File handling of qovex: opening inputs and outputs, safe replacement of outputs, the messages
// that name a file, and the signal setup that goes with unfinished outputs. The command line is
// read elsewhere (qovex_cli.cpp); this layer is handed one file task at a time.
#ifndef QOVEX_IO_H
#define QOVEX_IO_H

#include <string>

enum class Operation { Compress, Decompress };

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
    std::string output;
};

struct RunSettings {
    bool verbose = false;  // a summary line per file on standard error
};

// Runs one task. The output is written to a temporary file that replaces `output` only after
// success (devices and FIFOs are written in place); on failure an existing output stays as it
// was and one message names the file and the reason. Returns true on success.
bool processFile(const FileTask& task, const RunSettings& settings);

#endif
