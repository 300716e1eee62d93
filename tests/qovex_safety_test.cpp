// qovex tried as a hostile user would: every case leaves earlier content intact, no stray file in
// the directory, the exit status and a message of one line; signals sent in the middle of a run
// leave the earlier output alone.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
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
        // A directory the user cannot write is named, with the reason.
        {asUser, "compress f ro/out", 1, "qovex: ro: cannot create a temporary file in this directory: Permission denied\n", {}},
        {asUser, "-f -o ro/out f", 1, "qovex: ro: cannot create a temporary file in this directory: Permission denied\n", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.prefix + c.args);
        for (const auto& entry : fs::directory_iterator(dir_)) {
            fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add);
            fs::remove_all(entry.path());
        }
        std::map<std::string, std::string> files = {
            {"f", hello}, {"out", earlier}, {"app.log", "LOG\n"}, {"big", text}, {"cut", cut}, {"ro/out", earlier}};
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
        signal(SIGPIPE, SIG_DFL);  // the test itself ignores it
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
