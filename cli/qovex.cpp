// qovex: compresses files into the qovex stream format of the Tarnwick window, and reads such
// streams back.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "atomic_output.h"
#include "lzss_decoder.h"
#include "lzss_encoder.h"

#ifndef TARNWICK_VERSION
// Stands in when the build does not define the macro; --version prints it.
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

// Returns the exit status for main to pass on, so a caller writes "return usageError(...)".
int usageError(const std::string& message) {
    std::fprintf(stderr, "qovex: %s\n%s", message.c_str(), Usage);
    return 2;
}

// Takes the reason as text, so callers must read errno before any cleanup that could change it.
int fail(const std::string& name, const std::string& reason) {
    std::fprintf(stderr, "qovex: %s: %s\n", name.c_str(), reason.c_str());
    return 1;
}

// Cleans up first, because the raised signal then meets the default action and ends the process.
// The parent thus sees death by that signal, not an ordinary exit status.
void onSignal(int signal) {
    removePendingTemporary();
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

// Only the exact path "-" means a standard stream; "./-" is a file of that name.
std::string displayName(const std::string& path, const char* standardName) {
    return path == "-" ? standardName : path;
}

// Why a finished run failed, for the one line on stderr.
std::string reasonOf(const StreamResult& r) {
    // A systemError of 0 means there is no system reason to add, so the description stands alone.
    std::string reason = describeStatus(r.status);
    if (r.systemError != 0) reason += std::string(": ") + std::strerror(r.systemError);
    return reason;
}

}  // namespace

// Parses the arguments, opens input and then output, runs the coder, and commits the output only
// after a successful result. Each failure on the way returns at once with its own message.
int main(int argc, char** argv) {
    bool verbose = false;
    std::vector<std::string> args;
    bool optionsDone = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // The size check lets a lone "-" through as an operand. Options may stand between operands
        // until "--", after which "-x" is a file name.
        if (!optionsDone && a.size() > 1 && a[0] == '-') {
            if (a == "--") {
                optionsDone = true;
            } else if (a == "-h" || a == "--help") {
                // Acts as soon as it is met, so "--help --bogus" prints the help and returns 0.
                std::fputs(Usage, stdout);
                return 0;
            } else if (a == "-V" || a == "--version") {
                std::printf("qovex %s\n", TARNWICK_VERSION);
                return 0;
            } else if (a == "-v" || a == "--verbose") {
                verbose = true;
            } else {
                return usageError("unknown option '" + a + "'");
            }
        } else {
            args.push_back(a);
        }
    }
    if (args.empty()) return usageError("missing command");
    // This and the two paths below are references into args, which must not change from here on.
    const std::string& command = args[0];
    if (command != "compress" && command != "decompress") return usageError("unknown command '" + command + "'");
    if (args.size() != 3) return usageError(command + " takes INPUT and OUTPUT");
    const std::string& inputPath = args[1];
    const std::string& outputPath = args[2];
    const bool compress = command == "compress";
    const std::string inputName = displayName(inputPath, "standard input");
    const std::string outputName = displayName(outputPath, "standard output");

    // Tested before anything is opened. Decompressed output may go to a terminal.
    if (compress && outputPath == "-" && isatty(STDOUT_FILENO))
        return fail(outputName, "refusing to write compressed data to a terminal");

    std::FILE* in = inputPath == "-" ? stdin : std::fopen(inputPath.c_str(), "rb");
    if (!in) return fail(inputName, std::strerror(errno));
    struct stat st;
    // On Linux fopen can open a directory for reading and only the reads fail, so it is turned
    // away here, before any output is opened. If fstat itself fails, the run simply goes on.
    if (fstat(fileno(in), &st) == 0 && S_ISDIR(st.st_mode)) {
        std::fclose(in);
        return fail(inputName, std::strerror(EISDIR));
    }

    // Installed before the output is opened, so a signal arriving during or after that step
    // already meets the handler.
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    std::signal(SIGHUP, onSignal);

    AtomicOutput output;
    std::FILE* out = stdout;
    if (outputPath != "-") {
        out = output.open(outputPath);
        if (!out) {
            // Saved first, since fclose may overwrite errno.
            const int error = errno;
            std::fclose(in);
            return fail(outputName, std::strerror(error));
        }
    }

    // Started after both opens, so waiting for a FIFO's writer in fopen does not count as coding
    // time.
    const auto start = std::chrono::steady_clock::now();
    StreamResult result;
    if (compress) {
        auto engine = std::make_unique<LzssEncoder>();
        result = engine->encode(in, out);
    } else {
        auto decoder = std::make_unique<LzssDecoder>();
        result = decoder->decode(in, out);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    if (!result.ok()) {
        output.abandon();
        // Picks the name to blame: these two statuses name the input and every other failure names
        // the output, so a new status about the input has to be added here.
        const bool inputSide = result.status == StreamStatus::ReadFailed || result.status == StreamStatus::Truncated;
        return fail(inputSide ? inputName : outputName, reasonOf(result));
    }
    // Success is reported only after this step, as it can still fail once all data is coded. Its
    // errno is kept before abandon runs.
    if (!output.commit()) {
        const int error = errno;
        output.abandon();
        return fail(outputName, std::strerror(error));
    }
    if (verbose) {
        // Output as a percentage of input: 1000 to 400 bytes gives 40.0%, and the way back 250.0%.
        // Empty input gives 0.0 instead of a division by zero. The speed counts input bytes in
        // both directions, so 5,000,000 read in 0.5 s is 10.0 MB/s.
        const double ratio = result.bytesRead ? 100.0 * result.bytesWritten / result.bytesRead : 0.0;
        std::fprintf(stderr, "qovex: %s: %llu -> %llu bytes (%.1f%%), %.3f s, %.1f MB/s\n", inputName.c_str(),
                     static_cast<unsigned long long>(result.bytesRead),
                     static_cast<unsigned long long>(result.bytesWritten), ratio, seconds,
                     seconds > 0 ? result.bytesRead / seconds / 1e6 : 0.0);
    }
    return 0;
}
