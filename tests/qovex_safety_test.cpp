// qovex tried as a hostile user would: every case leaves earlier content intact, no stray file in
// the directory, the exit status and a message of one line; signals sent in the middle of a run
// leave the earlier output alone.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "qovex_fixture.h"
#include "stream_helpers.h"

namespace {

TEST_F(Qovex, HostileCasesKeepEarlierContentAndLeaveNothingBehind) {
    const bool root = geteuid() == 0;
    const std::string hello = "hello world\n";
    const std::string helloStream = textOf(engineStream(bytesOf(hello)));
    const std::string text = textOf(sampleText(3000));
    const std::string cut = helloStream.substr(0, helloStream.size() - 1);  // the last literal lost
    const std::string earlier = "earlier";
    // As root, the case of a directory the user cannot write runs as nobody.
    const std::string asUser = root ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
    const std::string longName(250, 'n');  // its .qovex passes NAME_MAX
    const std::string tooLong(256, 'n');
    // The working directory removed under qovex.
    const std::string removedDirectory = "d=$PWD; mkdir gone && cd gone && rmdir ../gone && ";
    // Descriptors that the test runner left open would count against the limit of the prlimit
    // cases: qovex gets 0-2 alone.
    for (const int fd : openDescriptors())
        if (fd > 2) fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC);
    struct Case {
        std::string prefix;  // shell text before qovex
        std::string args;    // and after it
        int exitCode;
        std::string message;
        std::map<std::string, std::string> after;  // every file the directory then holds
    } cases[] = {
        // An open descriptor as OUTPUT is written where it stands, never replaced.
        {"", "compress f /dev/stdout >> app.log", 0, "", {{"app.log", "LOG\n" + helloStream}}},
        {"", "-c f >> app.log", 0, "", {{"app.log", "LOG\n" + helloStream}}},
        {"{ echo HEADER; ", "compress f /dev/stdout; } > all", 0, "", {{"all", "HEADER\n" + helloStream}}},
        {"exec 3>>app.log; ", "compress f /dev/fd/3", 0, "", {{"app.log", "LOG\n" + helloStream}}},
        {"exec 3>>app.log; ", "-o /proc/self/fd/3 f", 0, "", {{"app.log", "LOG\n" + helloStream}}},
        {"", "compress f /dev/stdout | cat > piped", 0, "", {{"piped", helloStream}}},
        // Reading the output being written would never end.
        {"", "compress - - < app.log >> app.log", 1, "qovex: standard input: input file is output file\n", {}},
        {"", "compress app.log /dev/stdout >> app.log", 1, "qovex: app.log: input file is output file\n", {}},
        {"", "-c < app.log >> app.log", 1, "qovex: standard input: input file is output file\n", {}},
        // Without -f, a file that appears under the output's name during the run is not replaced.
        {"{ printf abc; sleep 1; echo made > new; } | ", "-o new", 1,
         "qovex: new: already exists; use -f to replace it\n", {{"new", "made\n"}}},
        // A file-size limit is a write error, not a silent death.
        {"ulimit -f 1; ", "compress big out", 1, "qovex: out: write error: File too large\n", {}},
        {"ulimit -f 1; ", "-f -o out big", 1, "qovex: out: write error: File too large\n", {}},
        // A stream whose last flag byte still announces a literal was cut.
        {"", "decompress cut out", 1, "qovex: cut: truncated stream\n", {}},
        {"", "-d -c cut > back", 1, "qovex: cut: truncated stream\n", {{"back", "hello world"}}},
        // Closed standard descriptors stay closed for "-" and are taken by no file.
        {"", "compress - out <&-", 1, "qovex: standard input: Bad file descriptor\n", {}},
        {"", "compress f - >&-", 1, "qovex: standard output: Bad file descriptor\n", {}},
        {"", "compress f /dev/stdout >&-", 1, "qovex: /dev/stdout: Bad file descriptor\n", {}},
        {"", "compress f out <&-", 0, "", {{"out", helloStream}}},
        {"", "compress /dev/stdin out <&-", 1, "qovex: /dev/stdin: Bad file descriptor\n", {}},
        {"", "-f -o out /dev/fd/0 <&-", 1, "qovex: /dev/fd/0: Bad file descriptor\n", {}},
        // The empty name, before any input is read (a FIFO without a writer would block).
        {"timeout 20 ", "compress fifo ''", 1, "qovex: '': No such file or directory\n", {}},
        {"timeout 20 ", "-o '' fifo", 1, "qovex: '': No such file or directory\n", {}},
        // Names that would break the line or steer the terminal.
        {"", "compress 'a\nb' out", 1, "qovex: a\\nb: No such file or directory\n", {}},
        {"", "compress 'x\x1b[2Jy\\' out", 1, "qovex: x\\x1b[2Jy\\\\: No such file or directory\n", {}},
        // Help and version into a full device.
        {"", "--help > /dev/full", 1, "qovex: standard output: write error: No space left on device\n", {}},
        {"", "--version > /dev/full", 1, "qovex: standard output: write error: No space left on device\n", {}},
        // ... or into a standard output that was closed at the start.
        {"", "--help >&-", 1, "qovex: standard output: Bad file descriptor\n", {}},
        {"", "--version >&-", 1, "qovex: standard output: Bad file descriptor\n", {}},
        // A directory the user cannot write is named, with the reason.
        {asUser, "compress f ro/out", 1, "qovex: ro: cannot create a temporary file in this directory: Permission denied\n", {}},
        {asUser, "-f -o ro/out f", 1, "qovex: ro: cannot create a temporary file in this directory: Permission denied\n", {}},
        // A removed working directory is named as such, not as a lack of permission.
        {removedDirectory, "compress \"$d/f\" out", 1, "qovex: out: the directory no longer exists\n", {}},
        {removedDirectory, "-o out \"$d/f\"", 1, "qovex: out: the directory no longer exists\n", {}},
        {removedDirectory, "-d -o out \"$d/cut\"", 1, "qovex: out: the directory no longer exists\n", {}},
        // ... also when it goes while qovex runs, found only as the output takes its name.
        {"mkdir gone && cd gone && { printf abc; sleep 1; rmdir ../gone; } | ", "-o out", 1,
         "qovex: out: the directory no longer exists\n", {}},
        {"mkdir sub && { printf abc; sleep 1; rmdir sub; } | ", "-o sub/out", 1,
         "qovex: sub/out: the directory no longer exists\n", {}},
        // The limit of open files is named, not the directory: 0-2 and the input take all four.
        {"prlimit --nofile=4 ", "compress f new", 1,
         "qovex: new: Too many open files: this process may have 4 open at once (ulimit -n)\n", {}},
        {"prlimit --nofile=4 ", "-o new f", 1,
         "qovex: new: Too many open files: this process may have 4 open at once (ulimit -n)\n", {}},
        // -t and -l write nothing: the file at hand is the input, not an empty name.
        {"prlimit --nofile=4 ", "-t cut", 1,
         "qovex: cut: Too many open files: this process may have 4 open at once (ulimit -n)\n", {}},
        {"prlimit --nofile=4 ", "-l cut", 1,
         "qovex: cut: Too many open files: this process may have 4 open at once (ulimit -n)\n", {}},
        // A name too long for the directory fails before the input is even opened (a FIFO
        // without a writer would block), not after the work.
        {"timeout 20 ", "-o " + tooLong + " fifo", 1, "qovex: " + tooLong + ": File name too long\n", {}},
        {"timeout 20 ", "-d -o " + tooLong + " fifo", 1, "qovex: " + tooLong + ": File name too long\n", {}},
        {"", longName, 1, "qovex: " + longName + ".qovex: File name too long\n", {{longName, hello}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.prefix + c.args);
        emptyDirectory(dir_);
        std::map<std::string, std::string> files = {
            {"f", hello}, {"out", earlier}, {"app.log", "LOG\n"}, {"big", text}, {"cut", cut}, {"ro/out", earlier}};
        // An input of that case alone, made before the run.
        for (const auto& [name, content] : c.after)
            if (name == longName) files[name] = content;
        fs::create_directory(dir_ / "ro");
        for (const auto& [name, content] : files) writeFile(dir_ / name, bytesOf(content));
        fs::permissions(dir_ / "ro", fs::perms(0555));
        ASSERT_EQ(mkfifo((dir_ / "fifo").c_str(), 0600), 0);
        for (const auto& [name, content] : c.after) files[name] = content;

        const Outcome o = qovex(c.args, c.prefix);
        EXPECT_EQ(o.exitCode, c.exitCode);
        EXPECT_EQ(o.err, c.message);
        EXPECT_LE(std::count(o.err.begin(), o.err.end(), '\n'), 1);
        std::vector<std::string> names;
        for (const auto& [name, content] : files) {
            if (name.find('/') == std::string::npos) names.push_back(name);
            EXPECT_EQ(textOf(dir_ / name), content) << name;
        }
        names.push_back("ro");
        names.push_back("fifo");
        std::vector<std::string> stray;
        for (const std::string& name : entryNames(dir_))
            if (std::find(names.begin(), names.end(), name) == names.end()) stray.push_back(name);
        EXPECT_EQ(stray, std::vector<std::string>{});
        EXPECT_EQ(entryNames(dir_ / "ro").size(), 1u);
    }
    fs::permissions(dir_ / "ro", fs::perms(0755));
}

// Feeds 1 MiB into the pipe; a pipe holds 64 KiB, so once this returns, qovex has read most of
// it: it has its output open and is coding. False when qovex is gone.
bool feed(int fd) {
    static const Bytes block = sampleText(1 << 16);
    for (int i = 0; i < 16; ++i)
        if (write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size())) return false;
    return true;
}

// Starts `qovex compress - out` in `dir` on a pipe from us, with `ignored` ignored as a caller such
// as nohup leaves them, and feeds it until it is well into its run. The pipe stays open, so the
// run cannot end by itself.
struct LiveRun {
    pid_t pid;
    int feed;
};

LiveRun startMidRun(const fs::path& dir, const std::vector<int>& ignored) {
    int fds[2];
    if (pipe(fds) != 0) return {-1, -1};
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[0], 0);
        close(fds[0]);
        close(fds[1]);
        // The test itself ignores SIGPIPE, and a caller of the test may have left others
        // ignored (nohup, a background job): qovex starts from the defaults but for `ignored`.
        for (int s : {SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGALRM, SIGTERM, SIGUSR1, SIGXCPU}) signal(s, SIG_DFL);
        for (int s : ignored) signal(s, SIG_IGN);
        const struct rlimit noCore = {0, 0};  // SIGQUIT and SIGXCPU would leave a core file
        setrlimit(RLIMIT_CORE, &noCore);
        if (chdir(dir.c_str()) != 0) _exit(98);
        execl(QOVEX_PATH, "qovex", "compress", "-", "out", static_cast<char*>(nullptr));
        _exit(99);
    }
    close(fds[0]);
    return {pid, feed(fds[1]) ? fds[1] : -1};
}

TEST_F(Qovex, SignalsMidRunLeaveTheEarlierOutputAlone) {
    struct Case {
        std::vector<int> ignored;  // ignored by the caller, sent first: qovex must go on
        int last;                  // then this one ends the run
    } cases[] = {
        {{}, SIGKILL}, {{}, SIGQUIT}, {{}, SIGUSR1}, {{}, SIGALRM}, {{}, SIGPIPE},
        {{}, SIGTERM}, {{}, SIGINT},  {{}, SIGHUP},  {{}, SIGXCPU},
        {{SIGHUP, SIGINT}, SIGTERM},  // nohup, a background job
        {{SIGUSR1, SIGPIPE, SIGTERM}, SIGKILL},
    };
    signal(SIGPIPE, SIG_IGN);  // a write to a qovex that died must fail here, not end the test
    for (const Case& c : cases) {
        SCOPED_TRACE(c.last);
        writeFile(dir_ / "out", bytesOf("earlier"));
        const LiveRun run = startMidRun(dir_, c.ignored);
        ASSERT_GT(run.pid, 0);
        EXPECT_GE(run.feed, 0) << "qovex did not get under way";
        for (int s : c.ignored) kill(run.pid, s);
        // Signals reach a process blocked in a read at once: reading on, it has outlived them.
        if (!c.ignored.empty()) {
            EXPECT_TRUE(feed(run.feed)) << "an ignored signal ended qovex";
        }
        kill(run.pid, c.last);
        int status = 0;
        ASSERT_EQ(waitpid(run.pid, &status, 0), run.pid);
        if (run.feed >= 0) close(run.feed);
        ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
        EXPECT_EQ(WTERMSIG(status), c.last);
        EXPECT_EQ(textOf(dir_ / "out"), "earlier");
        EXPECT_EQ(strayFiles({"out"}), std::vector<std::string>{});
    }
    signal(SIGPIPE, SIG_DFL);
}

// After a crash the replaced file must hold its new content: the data reaches the disk before the
// rename and the rename before qovex ends.
TEST_F(Qovex, DataIsSyncedBeforeTheRenameAndTheDirectoryAfter) {
    if (std::system("strace -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "strace is not installed";
    writeFile(dir_ / "f", sampleText(100000));
    writeFile(dir_ / "out", bytesOf("earlier"));
    // LeakSanitizer cannot work under ptrace; the sanitizer build runs this one without it.
    const Outcome o = qovex("compress f out", "ASAN_OPTIONS=detect_leaks=0 strace -qq -f -o calls "
                                              "-e trace=fsync,fdatasync,rename,renameat,renameat2,linkat ");
    ASSERT_EQ(o.exitCode, 0) << o.err;
    std::vector<std::string> calls;
    std::istringstream lines(textOf(dir_ / "calls"));
    for (std::string line; std::getline(lines, line);) {
        const auto paren = line.find('(');
        const auto start = line.find_first_not_of("0123456789 ");
        if (paren != std::string::npos && start < paren) calls.push_back(line.substr(start, paren - start));
    }
    ASSERT_GE(calls.size(), 3u) << textOf(dir_ / "calls");
    const auto rename = std::find_if(calls.begin(), calls.end(), [](const std::string& c) { return c.rfind("rename", 0) == 0; });
    ASSERT_NE(rename, calls.end());
    EXPECT_NE(std::find(calls.begin(), rename, "fsync"), rename) << "no fsync before the rename";
    EXPECT_NE(std::find(rename, calls.end(), "fsync"), calls.end()) << "no fsync of the directory after it";
    EXPECT_TRUE(fileBytes(dir_ / "out") == engineStream(sampleText(100000)));
    fs::remove(dir_ / "calls");
    EXPECT_EQ(strayFiles({"f", "out"}), std::vector<std::string>{});
}

}  // namespace

namespace {

// qovex -c on a pipe from us, its standard error on a pseudo-terminal that is its controlling
// terminal, so that a key typed on the terminal's other side signals it as Ctrl-C does.
struct TerminalRun {
    pid_t pid = -1;
    int feed = -1;      // its standard input
    int terminal = -1;  // the terminal's other side: what qovex shows, and where keys are typed
};

TerminalRun startOnTerminal(const fs::path& dir) {
    TerminalRun run;
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return run;
    const std::string slave = ptsname(master);
    int fds[2];
    if (pipe(fds) != 0) return run;
    std::fflush(nullptr);
    run.pid = fork();
    if (run.pid == 0) {
        setsid();  // the terminal opened next becomes this session's, with us in its foreground
        const int tty = ::open(slave.c_str(), O_RDWR);
        struct termios modes;
        if (tty < 0 || tcgetattr(tty, &modes) != 0) _exit(97);
        modes.c_lflag &= ~ECHO;  // no "^C" echoed: the transcript is qovex's alone
        tcsetattr(tty, TCSANOW, &modes);
        dup2(fds[0], 0);
        dup2(::open("/dev/null", O_WRONLY), 1);
        dup2(tty, 2);
        close(fds[0]);
        close(fds[1]);
        close(master);
        signal(SIGPIPE, SIG_DFL);
        const struct rlimit noCore = {0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        if (chdir(dir.c_str()) != 0) _exit(98);
        execl(QOVEX_PATH, "qovex", "-c", static_cast<char*>(nullptr));
        _exit(99);
    }
    close(fds[0]);
    run.feed = fds[1];
    run.terminal = master;
    return run;
}

// What the terminal shows within `seconds`, read until `until` appears (or, when empty, until
// the other side is closed).
std::string readTerminal(int terminal, std::string& shown, const std::string& until, double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (until.empty() || shown.find(until) == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        struct pollfd p = {terminal, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        char buffer[4096];
        const ssize_t n = read(terminal, buffer, sizeof buffer);
        if (n <= 0) break;  // EIO once no one has the terminal open
        shown.append(buffer, static_cast<std::size_t>(n));
    }
    return shown;
}

}  // namespace

// A run ended on a terminal, by a key or by a signal sent to it, wipes its progress line first, so
// that the shell's next output starts on a clean line.
TEST_F(Qovex, SignalsOnATerminalWipeTheProgressLine) {
    struct Case {
        const char* key;  // typed on the terminal; none: the signal is sent
        int signal;
    } cases[] = {
        {"\x03", SIGINT},  // Ctrl-C
        {"\x1c", SIGQUIT},  // Ctrl-backslash
        {nullptr, SIGTERM},
        {nullptr, SIGHUP},
    };
    signal(SIGPIPE, SIG_IGN);
    const Bytes block = sampleText(1 << 16);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.signal);
        const TerminalRun run = startOnTerminal(dir_);
        ASSERT_GT(run.pid, 0);
        ASSERT_GE(run.terminal, 0);
        // Fed a little at a time: a block read once the first second is over draws the line.
        std::string shown;
        for (int i = 0; i < 100 && shown.find("/s") == std::string::npos; ++i) {
            ASSERT_EQ(write(run.feed, block.data(), block.size()), static_cast<ssize_t>(block.size()));
            readTerminal(run.terminal, shown, "/s", 0.1);
        }
        ASSERT_NE(shown.find("\rqovex: standard input: "), std::string::npos) << shown;
        if (c.key) {
            ASSERT_EQ(write(run.terminal, c.key, 1), 1);
        } else {
            kill(run.pid, c.signal);
        }
        // ThreadSanitizer's runtime holds a signal back until the thread next enters a call it
        // watches, which a read blocked inside the C library never does: more input lets it go.
        fcntl(run.feed, F_SETFL, fcntl(run.feed, F_GETFL) | O_NONBLOCK);
        int status = 0;
        pid_t ended = 0;
        for (int i = 0; i < 200 && ended == 0; ++i) {
            if (write(run.feed, block.data(), block.size()) < 0 && errno != EAGAIN && errno != EPIPE) break;
            readTerminal(run.terminal, shown, "", 0.1);
            ended = waitpid(run.pid, &status, WNOHANG);
        }
        // Once qovex has let go of the terminal the reads above return at once, while its end
        // (a sanitizer's runtime tearing down its shadow memory, say) may still take a moment.
        for (int i = 0; i < 1000 && ended == 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            ended = waitpid(run.pid, &status, WNOHANG);
        }
        if (ended == 0) {
            kill(run.pid, SIGKILL);
            waitpid(run.pid, &status, 0);
        }
        ASSERT_EQ(ended, run.pid) << "qovex outlived the signal";
        readTerminal(run.terminal, shown, "", 2);
        close(run.feed);
        close(run.terminal);
        ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
        EXPECT_EQ(WTERMSIG(status), c.signal);
        // "\rqovex: standard input: 704.0 KiB -> ..., 650.1 KiB/s", then blanks over it.
        ASSERT_FALSE(shown.empty());
        EXPECT_EQ(shown.back(), '\r') << "the line is not wiped: " << shown;
        const auto wipe = shown.find_last_not_of(' ', shown.size() - 2);
        EXPECT_EQ(shown[wipe], '\r') << shown;
        const auto line = shown.rfind("\rqovex: ", wipe);
        ASSERT_NE(line, std::string::npos) << shown;
        EXPECT_GE(shown.size() - 2 - wipe, wipe - line - 1) << "the blanks cover the line: " << shown;
    }
    signal(SIGPIPE, SIG_DFL);
    EXPECT_EQ(strayFiles({}), std::vector<std::string>{});
}

// A memory limit (ulimit -v) met anywhere, from start-up to the commit, with or without -d, is
// the one message line and exit status 1, never an abort. Below the band the dynamic loader
// itself fails, before qovex runs; the band ends where every run succeeds.
TEST_F(Qovex, MemoryLimitsFailTheFileAndNeverAbort) {
    // The sanitizers reserve more address space than any such limit leaves.
    if (qovex("--version >/dev/null", "ulimit -v 1000000; ").exitCode != 0)
        GTEST_SKIP() << "qovex does not start under a 1 GB address space limit (a sanitizer build)";
    const Bytes text = sampleText(300000);
    writeFile(dir_ / "f", text);
    writeFile(dir_ / "f.qovex", engineStream(text));
    struct Run {
        const char* args;
        const char* output;
        const Bytes expected;
        const char* file;  // as the message names it
    } runs[] = {
        {"-o out f", "out", engineStream(text), "f"},
        {"-d -o out f.qovex", "out", text, "f.qovex"},
        {"-c f > out", "out", engineStream(text), "f"},
        {"-d -c f.qovex > out", "out", text, "f.qovex"},
    };
    int failures = 0;
    int successes = 0;
    int limit = 4000;
    for (int clean = 0; clean < 3 && limit < 64000; limit += 10) {
        bool allDone = true;
        for (const Run& r : runs) {
            SCOPED_TRACE(std::string(r.args) + " under ulimit -v " + std::to_string(limit));
            fs::remove(dir_ / r.output);
            const Outcome o = qovex(r.args, "ulimit -v " + std::to_string(limit) + "; ");
            // The loader, before qovex runs: "error while loading shared libraries", "cannot
            // allocate TLS data structures".
            if (o.exitCode == 127 && (o.err.find("error while loading shared libraries") != std::string::npos ||
                                      o.err.find("cannot allocate TLS") != std::string::npos)) {
                allDone = false;
                continue;
            }
            ASSERT_NE(o.err.find("terminate called"), 0u) << o.err;
            if (o.exitCode == 0) {
                EXPECT_EQ(o.err, "");
                EXPECT_TRUE(fileBytes(dir_ / r.output) == r.expected);
                ++successes;
            } else {
                EXPECT_EQ(o.exitCode, 1) << o.err;
                const std::string named = std::string("qovex: ") + r.file + ": Cannot allocate memory\n";
                EXPECT_TRUE(o.err == named || o.err == "qovex: Cannot allocate memory\n") << o.err;
                allDone = false;
                ++failures;
            }
            fs::remove(dir_ / r.output);
            EXPECT_EQ(strayFiles({"f", "f.qovex"}), std::vector<std::string>{});
        }
        clean = allDone ? clean + 1 : 0;
    }
    EXPECT_LT(limit, 64000) << "qovex never succeeded under a memory limit";
    EXPECT_GT(failures, 0) << "no limit made an allocation fail";
    EXPECT_GT(successes, 0);
}

// True when process `pid` has `path` open and has read from it, through /proc/PID/fd and the
// descriptor's offset in /proc/PID/fdinfo. Open alone is not enough: qovex looks at the file
// (fstat) just after it opens it, and a change made before that look is part of what it reads.
bool holdsOpen(pid_t pid, const fs::path& path) {
    const std::string proc = "/proc/" + std::to_string(pid);
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(proc + "/fd", error)) {
        std::error_code unreadable;
        if (fs::read_symlink(entry.path(), unreadable) != path) continue;
        std::ifstream info(proc + "/fdinfo/" + entry.path().filename().string());
        std::string field;
        long long offset = 0;
        while (info >> field)
            if (field == "pos:" && info >> offset) break;
        if (offset > 0) return true;
    }
    return false;
}

// The state letter of process `pid` in /proc/PID/stat ('T' once a SIGSTOP has taken hold), or 0.
char processState(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto paren = line.rfind(')');
    return paren == std::string::npos || paren + 2 >= line.size() ? 0 : line[paren + 2];
}

// Waits until process `pid` (a child of ours) has `path` open and has begun to read it, then
// stops it. True when it is stopped with the file still open; false when it let go of the file,
// or ended, first.
bool stopWhileOpen(pid_t pid, const fs::path& path) {
    for (;;) {
        if (holdsOpen(pid, path)) break;
        const char state = processState(pid);
        if (state == 0 || state == 'Z' || state == 'X') return false;
        std::this_thread::yield();
    }
    kill(pid, SIGSTOP);
    for (char state; (state = processState(pid)) != 'T' && state != 't';)
        if (state == 0 || state == 'Z' || state == 'X') return false;
        else std::this_thread::yield();
    return holdsOpen(pid, path);
}

// How a run of qovex that was stopped while it read a file ended.
struct StoppedRun {
    bool stopped = false;  // false: qovex read the file through before it could be stopped, every time
    int status = 0;        // its wait status
};

// Runs qovex with `args` in `dir`, its standard error going to dir/stderr.txt, stops it once it
// has begun to read `path`, calls `whileStopped` and lets it go on to its end. Where qovex read
// the file through first, the run is made again after `prepare` (at most 20 times); `prepare` also
// comes before the first run.
StoppedRun runStoppedWhileReading(const fs::path& dir, std::vector<const char*> args, const fs::path& path,
                                  const std::function<void()>& prepare, const std::function<void()>& whileStopped) {
    args.insert(args.begin(), "qovex");
    args.push_back(nullptr);
    for (int attempt = 0; attempt < 20; ++attempt) {
        fs::remove(dir / "stderr.txt");
        prepare();
        std::fflush(nullptr);
        const pid_t pid = fork();
        if (pid == 0) {
            if (chdir(dir.c_str()) != 0) _exit(98);
            const int err = ::open("stderr.txt", O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(err, 2);
            execv(QOVEX_PATH, const_cast<char* const*>(args.data()));
            _exit(99);
        }
        if (pid < 0) break;
        const bool stopped = stopWhileOpen(pid, path);
        if (stopped) whileStopped();
        kill(pid, SIGCONT);
        int status = 0;
        if (waitpid(pid, &status, 0) != pid) break;
        if (stopped) return {true, status};
    }
    return {};
}

// What is written to an input while qovex reads it (a log still being appended to, a byte
// rewritten, another file renamed into its place) may be in no output: --rm keeps such an input.
TEST_F(Qovex, RemoveKeepsAnInputThatChangedWhileItWasRead) {
    const Bytes data = randomBytes(8u << 20, 11);  // half a second or more at one thread
    const fs::path log = dir_ / "log";
    struct Case {
        const char* what;
        void (*change)(const fs::path& log);
    } cases[] = {
        {"a byte rewritten",
         [](const fs::path& log) {
             const int fd = ::open(log.c_str(), O_WRONLY);
             const char x = 'x';
             EXPECT_EQ(pwrite(fd, &x, 1, 0), 1);
             close(fd);
         }},
        {"a byte rewritten, its times put back (touch -r, rsync --inplace -t)",
         [](const fs::path& log) {
             struct stat before;
             ASSERT_EQ(stat(log.c_str(), &before), 0);
             const int fd = ::open(log.c_str(), O_WRONLY);
             const char x = 'x';
             EXPECT_EQ(pwrite(fd, &x, 1, 1), 1);
             const struct timespec times[2] = {before.st_atim, before.st_mtim};
             EXPECT_EQ(futimens(fd, times), 0);
             close(fd);
         }},
        {"appended to",
         [](const fs::path& log) {
             const int fd = ::open(log.c_str(), O_WRONLY | O_APPEND);
             EXPECT_EQ(write(fd, "tail\n", 5), 5);
             close(fd);
         }},
        {"another file renamed into its place",
         [](const fs::path& log) {
             writeFile(log.parent_path() / "next", bytesOf("another\n"));
             EXPECT_EQ(std::rename((log.parent_path() / "next").c_str(), log.c_str()), 0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The change lands while qovex holds the input open, before it has read it through:
        // qovex is stopped once it has begun to read the file, and the change is made only if the
        // file is still open then (its end closes it before the check that --rm makes).
        Bytes changed;
        const StoppedRun run = runStoppedWhileReading(
            dir_, {"-T1", "--rm", "log"}, log,
            [&] {
                fs::remove(dir_ / "log.qovex");
                writeFile(log, data);
            },
            [&] {
                c.change(log);
                changed = fileBytes(log);
            });
        ASSERT_TRUE(run.stopped) << "qovex read the whole input before it could be stopped, every time";
        EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 1) << run.status;
        EXPECT_EQ(textOf(dir_ / "stderr.txt"), "qovex: log: changed while it was read; kept\n");
        ASSERT_TRUE(fs::exists(log)) << "the input is gone";
        EXPECT_TRUE(fileBytes(log) == changed);
        EXPECT_TRUE(fs::exists(dir_ / "log.qovex"));  // what was read, in place
        fs::remove(dir_ / "stderr.txt");
    }
}

// Root tidying a user's tree with -r --rm: a directory of the tree swapped for a link to one
// outside it while qovex works never leads qovex out of the tree, as gzip -r is not led. Each
// line stops qovex while it reads one file, swaps d/b for a link to "outside" (which holds a file
// f as d/b does), and lets it go on.
TEST_F(Qovex, RecursionIsNotLedOutOfTheTreeByADirectorySwappedForALink) {
    const Bytes big = randomBytes(8u << 20, 12);  // read for a while, at one thread
    const Bytes small = sampleText(3000);
    const Bytes precious = bytesOf("precious");
    struct Case {
        const char* what;
        const char* stopAt;  // the file qovex is stopped in
        int status;
        std::string message;
        std::map<std::string, Bytes> files;  // every regular file afterwards
    } cases[] = {
        {"before the walk gets to d/b", "d/a", 1,
         "qovex: d/b/f: a directory on its way is a symbolic link now; not followed\n",
         {{"d/a.qovex", engineStream(big)}, {"d/b-moved/f", small}, {"outside/f", precious}}},
        {"while a file of d/b is read", "d/b/f", 0, "",
         {{"d/a.qovex", engineStream(small)}, {"d/b-moved/f.qovex", engineStream(big)}, {"outside/f", precious}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const bool first = std::string(c.stopAt) == "d/a";
        const StoppedRun run = runStoppedWhileReading(
            dir_, {"-T1", "-r", "--rm", "d"}, dir_ / c.stopAt,
            [&] {
                emptyDirectory(dir_);
                fs::create_directories(dir_ / "d" / "b");
                fs::create_directory(dir_ / "outside");
                writeFile(dir_ / "d" / "a", first ? big : small);
                writeFile(dir_ / "d" / "b" / "f", first ? small : big);
                writeFile(dir_ / "outside" / "f", precious);
            },
            [&] {
                fs::rename(dir_ / "d" / "b", dir_ / "d" / "b-moved");
                fs::create_directory_symlink("../outside", dir_ / "d" / "b");
            });
        ASSERT_TRUE(run.stopped) << "qovex read the whole file before it could be stopped, every time";
        const std::string err = textOf(dir_ / "stderr.txt");
        fs::remove(dir_ / "stderr.txt");
        EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == c.status) << run.status;
        EXPECT_EQ(err, c.message);
        std::map<std::string, Bytes> files;
        for (const auto& e : fs::recursive_directory_iterator(dir_))
            if (e.is_regular_file() && !e.is_symlink()) files[e.path().lexically_relative(dir_).string()] = fileBytes(e.path());
        EXPECT_EQ(files.size(), c.files.size());
        for (const auto& [name, content] : c.files) EXPECT_TRUE(files.count(name) && files[name] == content) << name;
        for (const auto& [name, content] : files) EXPECT_TRUE(c.files.count(name)) << "there: " << name;
        EXPECT_TRUE(fs::is_symlink(dir_ / "d" / "b"));
    }
}

// exFAT through FUSE refuses both the no-replace rename (EINVAL) and new links (EPERM). Without -f
// an existing output is still never replaced there, not even one made during the run, and new
// outputs are made. On a real mount where the test may make one (root, /dev/fuse, a loop device,
// exfat-fuse); the same refusals forced in-process are in the output tests.
TEST_F(Qovex, FuseFileSystemWithoutNoReplaceRenameKeepsExistingOutputs) {
    if (geteuid() != 0) GTEST_SKIP() << "mounting needs root";
    if (access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no /dev/fuse";
    if (std::system("for c in mount.exfat-fuse mkfs.exfat losetup; do command -v $c >/dev/null || exit 1; done") != 0)
        GTEST_SKIP() << "exfat-fuse, exfatprogs or losetup is not installed";
    const std::string image = quoted(dir_ / "image");
    const std::string mount = quoted(dir_ / "mnt");
    fs::create_directory(dir_ / "mnt");
    ASSERT_EQ(std::system(("truncate -s 16M " + image + " && mkfs.exfat " + image + " >/dev/null").c_str()), 0);
    const std::string loopFile = quoted(dir_ / "loop");
    if (std::system(("losetup -f --show " + image + " > " + loopFile).c_str()) != 0) GTEST_SKIP() << "no loop device";
    const Bytes loopName = fileBytes(dir_ / "loop");
    const std::string loop = quoted(std::string(loopName.begin(), loopName.end() - 1));
    undo_.push_back("losetup -d " + loop);
    if (std::system(("mount.exfat-fuse " + loop + " " + mount + " >/dev/null 2>&1").c_str()) != 0)
        GTEST_SKIP() << "mount.exfat-fuse cannot mount here";
    undo_.push_back("umount " + mount);

    const Bytes a = sampleText(20000);
    writeFile(dir_ / "mnt" / "a", a);
    const Bytes streamA = engineStream(a);
    struct Case {
        std::string prefix;
        std::string args;
        int exitCode;
        std::string message;
        std::map<std::string, Bytes> after;  // every file of the mount then
    } cases[] = {
        {"", "a", 0, "", {{"a", a}, {"a.qovex", streamA}}},
        {"", "a", 1, "qovex: a.qovex: already exists; use -f to replace it\n", {{"a", a}, {"a.qovex", streamA}}},
        {"", "-d -o c a.qovex", 0, "", {{"a", a}, {"a.qovex", streamA}, {"c", a}}},
        {"", "-d -o c a.qovex", 1, "qovex: c: already exists; use -f to replace it\n",
         {{"a", a}, {"a.qovex", streamA}, {"c", a}}},
        {"{ printf abc; sleep 1; echo made > new; } | ", "-o new", 1, "qovex: new: already exists; use -f to replace it\n",
         {{"a", a}, {"a.qovex", streamA}, {"c", a}, {"new", bytesOf("made\n")}}},
        {"", "-f -o new a", 0, "", {{"a", a}, {"a.qovex", streamA}, {"c", a}, {"new", streamA}}},
        {"", "--rm -d -o back a.qovex", 0, "", {{"a", a}, {"back", a}, {"c", a}, {"new", streamA}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.prefix + c.args);
        const Outcome o = qovex(c.args, "cd mnt || exit 98; " + c.prefix);
        EXPECT_EQ(o.exitCode, c.exitCode);
        EXPECT_EQ(o.err, c.message);
        std::map<std::string, Bytes> found;
        for (const auto& entry : fs::directory_iterator(dir_ / "mnt")) found[entry.path().filename()] = fileBytes(entry.path());
        EXPECT_TRUE(found == c.after) << found.size() << " files";
        for (const auto& [name, content] : found)
            EXPECT_TRUE(c.after.count(name) && c.after.at(name) == content) << name;
    }
}
