// qovex: compresses files into the qovex stream format of the Tarnwick window, and reads such
// streams back. This file reads the command line into file tasks; processFile() (qovex_io.h)
// does the work on the files.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include "atomic_output.h"
#include "qovex_io.h"
#include "qovex_list.h"
#include "qovex_memory.h"
#include "qovex_walk.h"
#include "qovex_messages.h"
#include "qovex_standard.h"

#ifndef TARNWICK_VERSION
#define TARNWICK_VERSION "unknown"
#endif

namespace {

const char* const DefaultSuffix = ".qovex";

const char* const Help =
    "Usage: qovex [OPTION]... [FILE]...\n"
    "       qovex [-v] compress INPUT OUTPUT\n"
    "       qovex [-v] decompress INPUT OUTPUT\n"
    "\n"
    "Compresses each FILE into FILE.qovex beside it, in the format of the Tarnwick window's\n"
    "\"flag.qovex\", or with -d reads NAME.qovex back into NAME. Inputs are kept. With no FILE,\n"
    "or when FILE is -, reads standard input and writes standard output. An output is written\n"
    "to a temporary file that takes its name only after success, and it gets the input's\n"
    "modification and access times (not when reading standard input). Decompressed zeros\n"
    "become holes in a file written by name.\n"
    "\n"
    "  -z, --compress       compress (the default)\n"
    "  -d, --decompress     decompress\n"
    "  -t, --test           read each stream through and report a truncated one; write nothing\n"
    "  -l, --list           for each stream: its size, the size it decompresses to, the ratio\n"
    "                       and its name; each stream is read through, as with -t\n"
    "  -c, --stdout         write to standard output; keep every input\n"
    "  -r, --recursive      for a directory FILE, every file in it and below it (without\n"
    "                       the suffix when compressing, with it otherwise); links inside\n"
    "                       are not followed\n"
    "  -o, --output=FILE    write to FILE (one input only)\n"
    "  -f, --force          replace existing outputs (a link there itself, never what it\n"
    "                       leads to); compress FILE.qovex again; follow a\n"
    "                       FILE that is a symbolic link; write compressed data to a\n"
    "                       terminal; read it from one\n"
    "  -k, --keep           keep the inputs (the default)\n"
    "  -n, --no-time        leave an output the time of its writing, not the input's\n"
    "  -S, --suffix=SUF     use the suffix SUF instead of .qovex, both ways\n"
    "      --rm             remove each input once its output is complete and in place\n"
    "  -T, --threads=N      threads for compressing; 0: one per processor\n"
    "  -1 ... -9, --fast, --best\n"
    "                       accepted for scripts and tools that pass a level\n"
    "                       (tar -I 'qovex -9'); they change nothing: the format has one\n"
    "                       parse, so every level gives the same stream\n"
    "  -q, --quiet          no progress line, summary or warning; errors are still reported\n"
    "  -v, --verbose        a summary line per file on standard error\n"
    "      --no-progress    no progress line on a terminal\n"
    "  -h, --help           print this help\n"
    "  -V, --version        print the version\n"
    "  --                   every argument after it is a FILE\n"
    "\n"
    "The older form compresses or decompresses INPUT into OUTPUT (\"-\" for standard input or\n"
    "output) and replaces OUTPUT; it takes -v, -q, -T and --no-progress.\n"
    "\n"
    "qovexcat [OPTION]... [FILE]... is qovex -dc [OPTION]... [FILE]...\n"
    "\n"
    "Exit status: 0 on success, 1 if any file failed, 2 on a usage error.\n";

const char* const ShortUsage =
    "Usage: qovex [OPTION]... [FILE]...\n"
    "       qovex [-v] compress|decompress INPUT OUTPUT\n"
    "Try 'qovex --help' for more information.\n";

// Thrown for a command line that cannot be run; the text says why.
struct UsageError {
    std::string message;
};

// What the command line asks for.
struct Request {
    enum class Kind { Run, Help, Version } kind = Kind::Run;
    bool commandForm = false;  // "compress INPUT OUTPUT" / "decompress INPUT OUTPUT"
    Operation operation = Operation::Compress;
    bool test = false;
    bool list = false;
    bool recursive = false;
    bool toStdout = false;
    bool outputGiven = false;
    std::string output;
    bool force = false;
    bool noTime = false;
    std::string suffix = DefaultSuffix;
    bool removeInputs = false;
    bool quiet = false;
    bool verbose = false;
    bool noProgress = false;
    bool threadsGiven = false;
    int threads = LzssEncoder::DefaultThreads;
    std::vector<std::string> operands;
    std::vector<std::string> conventionalOnly;  // options that the command form does not take
};

// The options. A letter of 0 marks a long option alone; `argument` one that takes a value.
struct Option {
    char letter;
    const char* name;
    bool argument;
};
const Option Options[] = {
    {'z', "compress", false},  {'d', "decompress", false}, {'t', "test", false},       {'l', "list", false},
    {'r', "recursive", false}, {'c', "stdout", false},     {'c', "to-stdout", false},  {'o', "output", true},
    {'f', "force", false},     {'k', "keep", false},       {0, "rm", false},           {'n', "no-time", false},
    {'S', "suffix", true},     {'T', "threads", true},     {'q', "quiet", false},      {'v', "verbose", false},
    {0, "no-progress", false}, {'h', "help", false},       {'V', "version", false},
    {0, "fast", false},        {0, "best", false},
};

// -1 ... -9, --fast and --best, which gzip's users and tools such as tar -I pass: the format
// has one parse, so a level is taken and changes nothing.
const Option Level = {0, "level", false};

void apply(Request& r, const Option& option, const std::string& spelling, const std::string& value) {
    const std::string name = option.name;
    if (name == "help") r.kind = Request::Kind::Help;
    else if (name == "version") r.kind = Request::Kind::Version;
    else if (name == "verbose") r.verbose = true, r.quiet = false;
    else if (name == "quiet") r.quiet = true, r.verbose = false;
    else if (name == "no-progress") r.noProgress = true;
    else if (name == "threads") {
        if (!LzssEncoder::parseThreadCount(value.c_str(), r.threads))
            throw UsageError{"invalid thread count '" + value + "' for " + spelling + " (a whole number, 0 for one per processor)"};
        r.threadsGiven = true;
    } else {
        r.conventionalOnly.push_back(spelling);
        if (name == "compress") r.operation = Operation::Compress;
        else if (name == "decompress") r.operation = Operation::Decompress;
        else if (name == "test") r.test = true;
        else if (name == "list") r.list = true;
        else if (name == "recursive") r.recursive = true;
        else if (name == "stdout" || name == "to-stdout") r.toStdout = true;
        else if (name == "output") {
            if (r.outputGiven) throw UsageError{"more than one -o"};
            r.outputGiven = true;
            r.output = value;
        } else if (name == "force") r.force = true;
        else if (name == "level" || name == "fast" || name == "best") {
            // Taken as given: every level is the one parse.
        }
        else if (name == "keep") r.removeInputs = false;
        else if (name == "rm") r.removeInputs = true;
        else if (name == "no-time") r.noTime = true;
        else if (name == "suffix") {
            // As gzip: an empty suffix would make an output of the input's own name. A '/' would
            // put the output somewhere else than beside its input.
            if (value.empty()) throw UsageError{"the suffix of " + spelling + " may not be empty"};
            if (value.find('/') != std::string::npos) throw UsageError{"the suffix of " + spelling + " may not hold a '/'"};
            r.suffix = value;
        }
    }
}

// qovexcat is qovex -dc, as zcat is gzip -dc: installed as a link to qovex, it is known by the
// name it is run under. Its arguments are FILEs and options; it has no command form.
bool runAsCat(const char* argv0) {
    if (!argv0) return false;
    const char* slash = std::strrchr(argv0, '/');
    return std::strcmp(slash ? slash + 1 : argv0, "qovexcat") == 0;
}

Request parse(int argc, char** argv) {
    Request r;
    const bool cat = argc > 0 && runAsCat(argv[0]);
    if (cat) {
        r.operation = Operation::Decompress;
        r.toStdout = true;
    }
    bool optionsDone = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (optionsDone || a.size() < 2 || a[0] != '-') {
            r.operands.push_back(a);
        } else if (a == "--") {
            optionsDone = true;
        } else if (a[1] == '-') {  // --name, --name=value, --name value
            const auto equals = a.find('=');
            const std::string name = a.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
            const Option* option = nullptr;
            for (const Option& o : Options)
                if (name == o.name) option = &o;
            if (!option) throw UsageError{"unknown option '" + a.substr(0, equals) + "'"};
            const std::string spelling = "--" + name;
            std::string value;
            if (option->argument) {
                if (equals != std::string::npos) value = a.substr(equals + 1);
                else if (i + 1 < argc) value = argv[++i];
                else throw UsageError{spelling + " needs a value"};
            } else if (equals != std::string::npos) {
                throw UsageError{spelling + " takes no value"};
            }
            apply(r, *option, spelling, value);
        } else {  // -abc, -T4, -T 4, -oFILE, -o FILE
            for (std::size_t k = 1; k < a.size(); ++k) {
                const Option* option = a[k] >= '1' && a[k] <= '9' ? &Level : nullptr;
                for (const Option& o : Options)
                    if (o.letter == a[k]) option = &o;
                if (!option) throw UsageError{"unknown option '-" + std::string(1, a[k]) + "'"};
                const std::string spelling = std::string("-") + a[k];
                std::string value;
                if (option->argument) {
                    if (k + 1 < a.size()) value = a.substr(k + 1);
                    else if (i + 1 < argc) value = argv[++i];
                    else throw UsageError{spelling + " needs a value"};
                    k = a.size();
                }
                apply(r, *option, spelling, value);
            }
        }
        if (r.kind != Request::Kind::Run) return r;
    }
    r.commandForm = !cat && !r.operands.empty() && (r.operands[0] == "compress" || r.operands[0] == "decompress");
    return r;
}

// The tasks of the command form: exactly INPUT and OUTPUT, OUTPUT replaced as it always was.
std::vector<FileTask> commandTasks(const Request& r) {
    const std::string& command = r.operands[0];
    if (!r.conventionalOnly.empty())
        throw UsageError{"option '" + r.conventionalOnly[0] + "' does not go with '" + command + " INPUT OUTPUT'"};
    if (r.operands.size() != 3) throw UsageError{command + " takes INPUT and OUTPUT"};
    FileTask task;
    task.operation = command == "compress" ? Operation::Compress : Operation::Decompress;
    task.input = r.operands[1];
    task.output = r.operands[2];
    return {task};
}

// True when the name of `path` (past its last '/') ends in `suffix` and has more before it.
bool endsWithSuffix(const std::string& path, const std::string& suffix) {
    const std::size_t n = suffix.size();
    const auto slash = path.rfind('/');
    const std::size_t base = slash == std::string::npos ? 0 : slash + 1;
    return path.size() > base + n && path.compare(path.size() - n, n, suffix) == 0;
}

// One task per FILE of `qovex [OPTION]... [FILE]...`. A FILE whose output cannot be named gets
// a task with an empty output and `refusal` set, reported when its turn comes; so does a
// directory that -r could not read. A `note` is no task: what -r passed over, told with -v.
struct PlannedTask {
    FileTask task;
    std::string refusal;
    bool note = false;
};

// A FILE, or under -r one of the files found below a directory FILE, with what the walk said
// about it.
struct Operand {
    std::string path;
    std::string refusal;
    bool note = false;
    bool found = false;  // found by -r below a directory FILE
    std::string top = {};                 // and then: that directory FILE
    std::vector<std::string> below = {};  // the directories from it down to the file's own
};

// The operands with, under -r, each directory among them replaced by the files below it that the
// operation takes: those without the suffix when compressing (compressing what has it again is
// left to a FILE named with -f), those with it otherwise. `followLinks`: a FILE that is a link to
// a directory is walked; otherwise it stays a FILE, refused as a link.
std::vector<Operand> expandedOperands(const Request& r, Operation operation, bool followLinks) {
    std::vector<Operand> operands;
    for (const auto& path : r.operands) {
        struct stat status;
        const bool directory =
            r.recursive && path != "-" && lstat(path.c_str(), &status) == 0 &&
            (S_ISDIR(status.st_mode) ||
             (S_ISLNK(status.st_mode) && followLinks && stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode)));
        if (!directory) {
            operands.push_back({path, "", false});
            continue;
        }
        for (const Found& f : walk(path)) {
            if (f.kind == Found::Unreadable) {
                operands.push_back({f.path, f.reason, false});
            } else if (f.kind == Found::PassedOver) {
                operands.push_back({f.path, f.reason, true});
            } else if (endsWithSuffix(f.path, r.suffix) == (operation == Operation::Compress)) {
                operands.push_back({f.path,
                                    (operation == Operation::Compress ? "already has the " : "no ") +
                                        printable(r.suffix) + " suffix; passed over",
                                    true});
            } else {
                // "top/sub/deeper/name", as the walk joined it: the parts below the top.
                const std::size_t start = path.size() + (path.back() == '/' ? 0 : 1);
                std::vector<std::string> below;
                for (std::size_t from = start, slash; (slash = f.path.find('/', from)) != std::string::npos;
                     from = slash + 1)
                    below.push_back(f.path.substr(from, slash - from));
                operands.push_back({f.path, "", false, true, path, below});
            }
        }
    }
    return operands;
}

std::vector<PlannedTask> conventionalTasks(Request& r) {
    if (r.operands.empty()) r.operands.push_back("-");
    if (r.recursive && r.outputGiven) throw UsageError{"-o names the output of one input; it does not go with -r"};
    // A listing reads each stream through as -t does; the figures of each run make its line.
    const Operation operation = r.test || r.list ? Operation::Test : r.operation;
    if (r.list && r.outputGiven) throw UsageError{"-l writes nothing; -o does not go with it"};
    if (r.list && r.removeInputs) throw UsageError{"--rm does not go with -l"};
    if (r.outputGiven && r.operands.size() > 1)
        throw UsageError{"-o names the output of one input; " + std::to_string(r.operands.size()) + " were given"};
    if (r.outputGiven && r.toStdout) throw UsageError{"-o and -c both name the output"};
    if (r.test && r.outputGiven) throw UsageError{"-t writes nothing; -o does not go with it"};
    if (r.removeInputs && r.test) throw UsageError{"--rm does not go with -t"};
    if (r.removeInputs && r.toStdout) throw UsageError{"--rm does not go with -c, which keeps every input"};
    // Standard output under another name (/dev/stdout, /dev/fd/1, ...) keeps every input as -c does.
    if (r.removeInputs && r.outputGiven && (r.output == "-" || descriptorNamedBy(r.output) >= 0))
        throw UsageError{"--rm does not go with -o " + r.output + ", which keeps every input"};
    int standardInputs = 0;
    for (const auto& f : r.operands) standardInputs += f == "-";
    if (standardInputs > 1) throw UsageError{"standard input ('-') given more than once"};
    // As gzip and zstd: a link is followed to standard output, or where nothing is written.
    const bool followLinks = r.force || r.toStdout || operation == Operation::Test || (r.outputGiven && r.output == "-");
    const std::vector<Operand> operands = expandedOperands(r, operation, followLinks);
    std::size_t files = 0;
    for (const auto& o : operands) files += o.refusal.empty();
    if (operation == Operation::Compress && r.toStdout && files > 1)
        throw UsageError{"-c with several files would join their streams, which cannot be read apart"};

    std::vector<PlannedTask> tasks;
    for (const auto& operand : operands) {
        const std::string& file = operand.path;
        PlannedTask p;
        p.refusal = operand.refusal;
        p.note = operand.note;
        FileTask& t = p.task;
        t.operation = operation;
        t.input = file;
        t.replaceExisting = r.force;
        t.removeInput = r.removeInputs;
        t.refuseTerminalInput = !r.force;
        t.terminalOutputAllowed = r.force;
        t.keepTimes = !r.noTime;
        t.keepOwner = true;
        // A link planted where an output goes is never written through: -f replaces it, and in
        // a tree that -r walks it is an existing output like any other.
        t.outputLinks = r.force || operand.found ? AtomicOutput::Links::Replaced : AtomicOutput::Links::FollowedToDevices;
        t.refuseLinkedInput = !followLinks;
        t.top = operand.top;
        t.below = operand.below;
        if (!p.refusal.empty()) {
            tasks.push_back(p);
            continue;
        }
        if (r.outputGiven) t.output = r.output;
        else if (r.toStdout || file == "-") t.output = "-";
        else if (operation == Operation::Compress) {
            if (endsWithSuffix(file, r.suffix) && !r.force)
                p.refusal = "already has the " + printable(r.suffix) + " suffix; use -f to compress it again";
            else
                t.output = file + r.suffix;
            t.regularInputOnly = true;
        } else if (operation == Operation::Decompress) {
            t.regularInputOnly = true;
            if (!endsWithSuffix(file, r.suffix))
                p.refusal = "no " + printable(r.suffix) + " suffix; use -c or -o to say where the output goes";
            else
                t.output = file.substr(0, file.size() - r.suffix.size());
            // An output named after its input is a file of that name: "-.qovex" gives "./-",
            // not standard output, which would keep nothing (and --rm would remove the input).
            if (t.output == "-") t.output = "./-";
        }
        tasks.push_back(p);
    }
    return tasks;
}

// Help and version go to standard output; a full device there is a failure like any other, and
// so is a standard output closed at the start, which /dev/null only holds.
int printed(const char* text) {
    if (closedStandard(STDOUT_FILENO)) {
        reportFile("-", Role::Output, std::strerror(EBADF));
        return 1;
    }
    std::fputs(text, stdout);
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return 0;
    reportFile("-", Role::Output, std::string("write error: ") + std::strerror(errno));
    return 1;
}

}  // namespace

namespace {

int run(int argc, char** argv) {
    prepareProcess();
    prepareMemory();
    Request request;
    std::vector<PlannedTask> tasks;
    try {
        request = parse(argc, argv);
        if (request.kind == Request::Kind::Run) {
            if (request.commandForm)
                for (const auto& t : commandTasks(request)) tasks.push_back({t, ""});
            else
                tasks = conventionalTasks(request);
        }
    } catch (const UsageError& e) {
        std::fprintf(stderr, "qovex: %s\n%s", printable(e.message).c_str(), ShortUsage);
        return 2;
    }
    switch (request.kind) {
    case Request::Kind::Help:
        return printed(Help);
    case Request::Kind::Version:
        return printed("qovex " TARNWICK_VERSION "\n");
    case Request::Kind::Run:
        break;
    }

    RunSettings settings;
    settings.verbose = request.verbose && !request.list;  // a listing's line says it all
    settings.progress = !request.quiet && !request.noProgress;
    settings.warnings = !request.quiet;
    settings.threads = request.threads;
    bool compressing = false;
    for (const auto& p : tasks) compressing |= p.task.operation == Operation::Compress;
    if (compressing && !request.threadsGiven && !request.quiet) {
        std::string problem;
        LzssEncoder::defaultThreadCount(&problem);
        if (!problem.empty()) std::fprintf(stderr, "qovex: warning: %s\n", printable(problem).c_str());
    }

    bool allDone = true;
    std::unique_ptr<Listing> listing;
    if (request.list && !request.commandForm) {
        // The table would go to the /dev/null that holds a closed standard output: no stream is
        // read for it.
        if (closedStandard(STDOUT_FILENO)) {
            reportFile("-", Role::Output, std::strerror(EBADF));
            return 1;
        }
        listing = std::make_unique<Listing>(request.quiet);
    }
    for (const auto& p : tasks) {
        StreamResult outcome;
        if (p.note) {
            if (request.verbose) reportFile(p.task.input, Role::Input, p.refusal);
        } else if (!p.refusal.empty()) {
            reportFile(p.task.input, Role::Input, p.refusal);
            allDone = false;
        } else if (!processFile(p.task, settings, &outcome)) {
            allDone = false;
        } else if (listing) {
            listing->add(shownName(p.task.input, Role::Input), outcome.bytesRead, outcome.bytesWritten);
        }
    }
    if (listing && !listing->finish()) {
        reportFile("-", Role::Output, std::string("write error: ") + std::strerror(errno));
        allDone = false;
    }
    return allDone ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    // A memory limit met before or between the files (processFile() reports its own).
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc&) {
        reportWithoutMemory(ENOMEM);
    } catch (const std::system_error& e) {
        reportWithoutMemory(e.code().value());
    }
    return 1;
}
