// qovex: compresses files into the qovex stream format of the Tarnwick window, and reads such
// streams back. This file reads the command line; qovex_io.cpp does the work on the files.
#include <cstdio>
#include <string>
#include <vector>

#include "qovex_io.h"

#ifndef TARNWICK_VERSION
#define TARNWICK_VERSION "unknown"
#endif

namespace {

const char* const Usage =
    "Usage: qovex [-v] compress INPUT OUTPUT\n"
    "       qovex [-v] decompress INPUT OUTPUT\n"
    "       qovex --help | --version\n"
    "\n"
    "Compresses INPUT into the qovex format (the format of the Tarnwick window's \"flag.qovex\"),\n"
    "or reads a qovex stream back to the original bytes. \"-\" as INPUT reads standard input,\n"
    "as OUTPUT writes standard output. A named OUTPUT is replaced only after success.\n"
    "\n"
    "  -v, --verbose  print a summary line on standard error\n"
    "  -h, --help     print this help\n"
    "  -V, --version  print the version\n"
    "\n"
    "Exit status: 0 on success, 1 on failure, 2 on a usage error.\n";

// What the command line asks for.
struct Request {
    enum class Kind { Run, Help, Version } kind = Kind::Run;
    FileTask task;
    RunSettings settings;
};

// Thrown for a command line that cannot be run; the text says why.
struct UsageError {
    std::string message;
};

Request parse(int argc, char** argv) {
    Request request;
    std::vector<std::string> args;
    bool optionsDone = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (!optionsDone && a.size() > 1 && a[0] == '-') {
            if (a == "--") {
                optionsDone = true;
            } else if (a == "-h" || a == "--help") {
                request.kind = Request::Kind::Help;
                return request;
            } else if (a == "-V" || a == "--version") {
                request.kind = Request::Kind::Version;
                return request;
            } else if (a == "-v" || a == "--verbose") {
                request.settings.verbose = true;
            } else {
                throw UsageError{"unknown option '" + a + "'"};
            }
        } else {
            args.push_back(a);
        }
    }
    if (args.empty()) throw UsageError{"missing command"};
    const std::string& command = args[0];
    if (command != "compress" && command != "decompress") throw UsageError{"unknown command '" + command + "'"};
    if (args.size() != 3) throw UsageError{command + " takes INPUT and OUTPUT"};
    request.task.operation = command == "compress" ? Operation::Compress : Operation::Decompress;
    request.task.input = args[1];
    request.task.output = args[2];
    return request;
}

}  // namespace

int main(int argc, char** argv) {
    Request request;
    try {
        request = parse(argc, argv);
    } catch (const UsageError& e) {
        std::fprintf(stderr, "qovex: %s\n%s", e.message.c_str(), Usage);
        return 2;
    }
    switch (request.kind) {
    case Request::Kind::Help:
        std::fputs(Usage, stdout);
        return 0;
    case Request::Kind::Version:
        std::printf("qovex %s\n", TARNWICK_VERSION);
        return 0;
    case Request::Kind::Run:
        break;
    }
    installSignalHandlers();
    return processFile(request.task, request.settings) ? 0 : 1;
}
