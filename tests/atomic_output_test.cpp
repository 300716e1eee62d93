// AtomicOutput on its own: an earlier file survives every failure and every signal, nothing is
// left in the directory, and a replacement changes the content alone.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "atomic_output.h"
#include "atomic_output_testing.h"
#include "files.h"
#include "stream_helpers.h"
#include "test_directory.h"

namespace fs = std::filesystem;

namespace {

using Kind = AtomicOutput::Temporary;
const Kind Kinds[] = {Kind::Unnamed, Kind::Named};
const char* kindName(Kind kind) { return kind == Kind::Unnamed ? "unnamed" : "named"; }

constexpr uid_t Nobody = 65534;

// Runs `body` in a child process, as user and group `uid` when that is not our own, and returns
// its exit status (or 128 + the signal that ended it).
int inChild(uid_t uid, const std::function<int()>& body) {
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        if (uid != geteuid() && (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0)) _exit(90);
        _exit(body());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

class Output : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = freshTestDirectory("atomic-output");
        chmod(dir_.c_str(), 0755);
    }
    void TearDown() override {
        chmod(dir_.c_str(), 0755);
        fs::remove_all(dir_);
    }

    std::vector<std::string> entries() const { return entryNames(dir_); }

    fs::path dir_;
};

// Writes `text` through a fresh AtomicOutput of `kind` and commits; false on any failure.
bool replace(Kind kind, const fs::path& path, const std::string& text) {
    AtomicOutput output(kind);
    std::FILE* f = output.open(path);
    if (!f) return false;
    const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    return std::fclose(f) == 0 && written && output.commit();
}

TEST_F(Output, ReplacesOnlyAtCommitAndLeavesNothingBehind) {
    for (Kind kind : Kinds) {
        SCOPED_TRACE(kindName(kind));
        const fs::path out = dir_ / "out";
        writeFile(out, "earlier");
        {
            AtomicOutput output(kind);
            std::FILE* f = output.open(out);
            ASSERT_NE(f, nullptr);
            EXPECT_FALSE(output.inPlace());
            // An unnamed temporary file has no entry in the directory while it is written.
            EXPECT_EQ(entries().size(), kind == Kind::Unnamed ? 1u : 2u);
            std::fputs("new content", f);
            ASSERT_EQ(std::fclose(f), 0);
            EXPECT_EQ(textOf(out), "earlier") << "replaced before the commit";
            ASSERT_TRUE(output.commit());
            EXPECT_EQ(textOf(out), "new content");
            EXPECT_EQ(entries(), std::vector<std::string>{"out"});
        }
        // Given up, explicitly or by going out of scope: the file stays as it was.
        for (bool explicitly : {true, false}) {
            AtomicOutput output(kind);
            std::FILE* f = output.open(out);
            ASSERT_NE(f, nullptr);
            std::fputs("lost", f);
            std::fclose(f);
            if (explicitly) output.abandon();
        }
        EXPECT_EQ(textOf(out), "new content");
        EXPECT_EQ(entries(), std::vector<std::string>{"out"});
        // A name that does not exist yet is created.
        ASSERT_TRUE(replace(kind, dir_ / "fresh", "x"));
        EXPECT_EQ(textOf(dir_ / "fresh"), "x");
        fs::remove(dir_ / "fresh");
        // Told to keep what exists, a commit replaces nothing that appeared while it was written,
        // also where the file system has neither the no-replace rename nor links (FUSE).
        for (const bool fuseLike : {false, true})
        for (const bool appears : {false, true}) {
            SCOPED_TRACE(std::string(fuseLike ? "without no-replace rename and links, " : "") +
                         (appears ? "a file appears" : "no file appears"));
            simulateFileSystemWithoutNoReplace(fuseLike);
            AtomicOutput output(kind);
            output.keepExisting(true);
            std::FILE* f = output.open(dir_ / "late");
            ASSERT_NE(f, nullptr);
            std::fputs("ours", f);
            ASSERT_EQ(std::fclose(f), 0);
            if (appears) writeFile(dir_ / "late", "someone else's");
            errno = 0;
            EXPECT_EQ(output.commit(), !appears);
            if (appears) {
                EXPECT_EQ(errno, EEXIST);
            }
            output.abandon();
            simulateFileSystemWithoutNoReplace(false);
            EXPECT_EQ(textOf(dir_ / "late"), appears ? "someone else's" : "ours");
            EXPECT_EQ(entries(), (std::vector<std::string>{"late", "out"}));
            fs::remove(dir_ / "late");
        }
    }
}

// The new content takes the permission bits of the file it replaces, never its setuid, setgid or
// sticky bit, and keeps its owner and group.
TEST_F(Output, ReplacementKeepsModeAndOwnerButNoSpecialBits) {
    const bool root = geteuid() == 0;
    struct Case {
        mode_t before;  // 0: no earlier file
        uid_t owner;    // -1: our own
        mode_t after;
    } cases[] = {
        {0640, uid_t(-1), 0640}, {0604, uid_t(-1), 0604}, {04755, uid_t(-1), 0755},
        {02750, uid_t(-1), 0750}, {01777, uid_t(-1), 0777}, {06711, uid_t(-1), 0711},
        {0, uid_t(-1), 0640},  // a new file: 0666 less the umask 027
        {0600, Nobody, 0600},  // someone else's file (needs root to set up)
    };
    const mode_t savedMask = umask(027);
    for (Kind kind : Kinds) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(kindName(kind)) + " " + std::to_string(c.before) + " " + std::to_string(c.owner));
            if (c.owner != uid_t(-1) && !root) continue;
            const fs::path out = dir_ / "out";
            fs::remove(out);
            if (c.before) {
                writeFile(out, "earlier");
                if (c.owner != uid_t(-1)) {
                    ASSERT_EQ(chown(out.c_str(), c.owner, c.owner), 0);
                }
                ASSERT_EQ(chmod(out.c_str(), c.before), 0);
            }
            ASSERT_TRUE(replace(kind, out, "new"));
            struct stat st;
            ASSERT_EQ(stat(out.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, c.after);
            EXPECT_EQ(st.st_uid, c.owner == uid_t(-1) ? geteuid() : c.owner);
            EXPECT_EQ(st.st_gid, c.owner == uid_t(-1) ? getegid() : c.owner);
            EXPECT_EQ(textOf(out), "new");
        }
    }
    umask(savedMask);
    EXPECT_EQ(entries(), std::vector<std::string>{"out"});

    // A user who may not give the file back to its owner still replaces it: it becomes theirs.
    if (root) {
        ASSERT_EQ(chmod(dir_.c_str(), 0777), 0);
        writeFile(dir_ / "root's", "earlier");
        chmod((dir_ / "root's").c_str(), 0644);
        EXPECT_EQ(inChild(Nobody, [&] { return replace(Kind::Unnamed, dir_ / "root's", "new") ? 0 : 1; }), 0);
        struct stat st;
        ASSERT_EQ(stat((dir_ / "root's").c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, Nobody);
        EXPECT_EQ(st.st_mode & 07777, 0644u);
        EXPECT_EQ(textOf(dir_ / "root's"), "new");
        // Its group is theirs then, not the old one: it gets no more than the old file gave others.
        chmod((dir_ / "root's").c_str(), 0664);
        ASSERT_EQ(chown((dir_ / "root's").c_str(), 0, 0), 0);
        EXPECT_EQ(inChild(Nobody, [&] { return replace(Kind::Unnamed, dir_ / "root's", "newer") ? 0 : 1; }), 0);
        ASSERT_EQ(stat((dir_ / "root's").c_str(), &st), 0);
        EXPECT_EQ(st.st_gid, Nobody);
        EXPECT_EQ(st.st_mode & 07777, 0644u);
        EXPECT_EQ(textOf(dir_ / "root's"), "newer");
    }
}

// takeOwnerAndMode(): the owner, group and bits given (an input's), instead of the replaced
// file's and of the umask; without the right to give the owner, the group alone, and without
// that either, a group no wider than what the bits gave others.
TEST_F(Output, OwnerAndModeTakenFromAnother) {
    const bool root = geteuid() == 0;
    struct Case {
        uid_t runner;  // who writes the file (Nobody needs root to set up)
        unsigned owner, group, mode;
        unsigned outputOwner, outputGroup, outputMode;
    } cases[] = {
        {geteuid(), geteuid(), getegid(), 0755, geteuid(), getegid(), 0755},
        {geteuid(), geteuid(), getegid(), 06751, geteuid(), getegid(), 0751},
        {geteuid(), geteuid(), getegid(), 0707, geteuid(), getegid(), 0707},
        {0, Nobody, Nobody, 0640, Nobody, Nobody, 0640},
        {0, Nobody, 4321, 0604, Nobody, 4321, 0604},
        {Nobody, 0, 0, 0674, Nobody, Nobody, 0644},
        {Nobody, 0, 0, 0650, Nobody, Nobody, 0600},
        {Nobody, Nobody, Nobody, 0750, Nobody, Nobody, 0750},
    };
    const mode_t savedMask = umask(077);
    ASSERT_EQ(chmod(dir_.c_str(), 0777), 0);
    for (Kind kind : Kinds) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(kindName(kind)) + " as " + std::to_string(c.runner) + ", " +
                         std::to_string(c.owner) + ":" + std::to_string(c.group) + " " + std::to_string(c.mode));
            if ((c.runner != geteuid() || c.owner != geteuid()) && !root) continue;
            const fs::path out = dir_ / "out";
            fs::remove(out);
            writeFile(out, "earlier");  // ours, 0600: replaced, its owner and bits not kept
            const int status = inChild(c.runner, [&] {
                AtomicOutput output(kind);
                output.takeOwnerAndMode(c.owner, c.group, c.mode);
                std::FILE* f = output.open(out);
                if (!f) return 1;
                const bool written = std::fputs("new", f) >= 0;
                return std::fclose(f) == 0 && written && output.commit() ? 0 : 2;
            });
            ASSERT_EQ(status, 0);
            struct stat st;
            ASSERT_EQ(stat(out.c_str(), &st), 0);
            EXPECT_EQ(st.st_uid, c.outputOwner);
            EXPECT_EQ(st.st_gid, c.outputGroup);
            EXPECT_EQ(st.st_mode & 07777, c.outputMode);
            EXPECT_EQ(textOf(out), "new");
        }
    }
    umask(savedMask);
    EXPECT_EQ(entries(), std::vector<std::string>{"out"});
}

// /dev/stdout, /dev/fd/N and /proc/self/fd/N mean the descriptor already open: its file is
// written at the descriptor's offset (or appended to, when it was opened so), not replaced.
TEST_F(Output, DescriptorNamesAreWrittenInPlace) {
    const fs::path file = dir_ / "log";
    struct Case {
        const char* pattern;  // %d: the descriptor
        bool append;
        std::string expected;
    } cases[] = {
        {"/dev/fd/%d", true, "HEADER\nstream"},
        {"/proc/self/fd/%d", true, "HEADER\nstream"},
        {"/dev/fd/%d", false, "HEAstream"},  // offset 3, the rest overwritten
        {"link", true, "HEADER\nstream"},    // a link in the directory to /dev/fd/N
        {"/dev/stdout", true, "HEADER\nstream"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        writeFile(file, "HEADER\n");
        int fd = ::open(file.c_str(), O_WRONLY | (c.append ? O_APPEND : 0));
        ASSERT_GE(fd, 0);
        if (!c.append) lseek(fd, 3, SEEK_SET);
        int savedStdout = -1;
        if (std::string(c.pattern) == "/dev/stdout") {
            std::fflush(stdout);
            savedStdout = dup(1);
            dup2(fd, 1);
        }
        char name[64];
        std::snprintf(name, sizeof name, c.pattern, fd);
        fs::remove(dir_ / "link");
        if (std::string(c.pattern) == "link") {
            std::snprintf(name, sizeof name, "/dev/fd/%d", fd);
            fs::create_symlink(name, dir_ / "link");
            std::snprintf(name, sizeof name, "%s", (dir_ / "link").c_str());
        }
        {
            AtomicOutput output;
            std::FILE* f = output.open(name);
            ASSERT_NE(f, nullptr) << std::strerror(errno);
            EXPECT_TRUE(output.inPlace());
            std::fputs("stream", f);
            EXPECT_EQ(std::fclose(f), 0);
            EXPECT_TRUE(output.commit());
        }
        if (savedStdout >= 0) {
            dup2(savedStdout, 1);
            close(savedStdout);
        }
        EXPECT_EQ(write(fd, "", 0), 0) << "the descriptor itself stays open";
        close(fd);
        EXPECT_EQ(textOf(file), c.expected);
        EXPECT_FALSE(fs::is_symlink(file));
    }
    fs::remove(dir_ / "link");
    EXPECT_EQ(entries(), std::vector<std::string>{"log"});

    AtomicOutput output;
    EXPECT_EQ(output.open("/dev/fd/987"), nullptr);
    EXPECT_EQ(errno, EBADF);
}

// What a failed open() concerns: the name, or the directory where no temporary file can be made.
TEST_F(Output, FailuresNameWhatTheyConcern) {
    fs::create_directory(dir_ / "folder");
    struct Case {
        std::string path;
        int error;
        bool directory;
    } cases[] = {
        {"", ENOENT, false},
        {(dir_ / "nowhere" / "out").string(), ENOENT, false},
        {(dir_ / "folder").string(), EISDIR, false},
        // A name longer than the directory takes is refused at open, before anything is written.
        {(dir_ / std::string(256, 'n')).string(), ENAMETOOLONG, false},
    };
    for (Kind kind : Kinds) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(kindName(kind)) + " '" + c.path + "'");
            AtomicOutput output(kind);
            EXPECT_EQ(output.open(c.path), nullptr);
            EXPECT_EQ(errno, c.error);
            EXPECT_EQ(output.directoryFailed(), c.directory);
            EXPECT_EQ(output.failure(), AtomicOutput::Failure::Name);
            EXPECT_EQ(output.failedName(), c.path);
            EXPECT_EQ(output.failureReason(), std::strerror(c.error));
            EXPECT_EQ(outputNameError(c.path), c.error == ENAMETOOLONG ? ENAMETOOLONG : 0);
        }
    }
    EXPECT_EQ(entries(), std::vector<std::string>{"folder"});

    // A directory we may not write: the failure is about it, not the file, and the file stays.
    writeFile(dir_ / "folder" / "out", "earlier");
    chmod((dir_ / "folder").c_str(), 0555);
    for (Kind kind : Kinds) {
        SCOPED_TRACE(kindName(kind));
        const int status = inChild(geteuid() == 0 ? Nobody : geteuid(), [&] {
            AtomicOutput output(kind);
            if (output.open(dir_ / "folder" / "out")) return 1;
            if (errno != EACCES) return 2;
            if (!output.directoryFailed() || output.failedName() != (dir_ / "folder").string()) return 3;
            return 0;
        });
        EXPECT_EQ(status, 0);
    }
    chmod((dir_ / "folder").c_str(), 0755);
    EXPECT_EQ(textOf(dir_ / "folder" / "out"), "earlier");
    EXPECT_EQ(entryNames(dir_ / "folder").size(), 1u);
}

// Two failures that no name or directory permission is to blame for, told apart from those: a
// working directory removed under the process, and the limit of open files.
TEST_F(Output, RemovedDirectoryAndDescriptorLimitAreNamed) {
    fs::create_directory(dir_ / "gone");
    for (Kind kind : Kinds) {
        SCOPED_TRACE(kindName(kind));
        const int status = inChild(geteuid(), [&] {
            if (chdir((dir_ / "gone").c_str()) != 0 || rmdir((dir_ / "gone").c_str()) != 0) return 10;
            AtomicOutput output(kind);
            if (output.open("out")) return 1;
            if (errno != ENOENT) return 2;
            if (output.failure() != AtomicOutput::Failure::DirectoryGone || output.directoryFailed()) return 3;
            if (output.failedName() != "out" || output.failureReason() != "the directory no longer exists") return 4;
            return 0;
        });
        EXPECT_EQ(status, 0);
        fs::create_directory(dir_ / "gone");
    }
    for (Kind kind : Kinds) {
        SCOPED_TRACE(kindName(kind));
        const int status = inChild(geteuid(), [&] {
            // No descriptor left: the lowest free one is the limit.
            const int free = ::open("/dev/null", O_RDONLY);
            const struct rlimit limit = {rlim_t(free), rlim_t(free)};
            if (free < 0 || close(free) != 0 || setrlimit(RLIMIT_NOFILE, &limit) != 0) return 10;
            AtomicOutput output(kind);
            if (output.open(dir_ / "out")) return 1;
            if (errno != EMFILE) return 2;
            if (output.failure() != AtomicOutput::Failure::DescriptorLimit || output.directoryFailed()) return 3;
            const std::string expected = std::string(std::strerror(EMFILE)) + ": this process may have " +
                                         std::to_string(free) + " open at once (ulimit -n)";
            if (output.failedName() != (dir_ / "out").string() || output.failureReason() != expected) return 4;
            return 0;
        });
        EXPECT_EQ(status, 0);
    }
    EXPECT_EQ(entries(), std::vector<std::string>{"gone"});
}

// A process ended by a signal in the middle of writing leaves the earlier file and nothing else:
// an unnamed temporary file cannot outlive its process, a named one is removed by the handlers.
// A signal that was ignored before the output was opened stays ignored.
TEST_F(Output, SignalsMidRunLeaveTheEarlierFileAlone) {
    struct Case {
        Kind kind;
        int signal;
    } cases[] = {
        {Kind::Unnamed, SIGKILL}, {Kind::Unnamed, SIGTERM}, {Kind::Unnamed, SIGQUIT},
        {Kind::Named, SIGHUP},    {Kind::Named, SIGINT},    {Kind::Named, SIGQUIT},
        {Kind::Named, SIGTERM},   {Kind::Named, SIGUSR1},   {Kind::Named, SIGUSR2},
        {Kind::Named, SIGALRM},   {Kind::Named, SIGPIPE},   {Kind::Named, SIGXCPU},
    };
    const fs::path out = dir_ / "out";
    for (bool ignoreFirst : {false, true}) {
        for (const Case& c : cases) {
            if (ignoreFirst && c.signal == SIGUSR1) continue;
            SCOPED_TRACE(std::string(kindName(c.kind)) + " signal " + std::to_string(c.signal) +
                         (ignoreFirst ? " after an ignored SIGUSR1" : ""));
            writeFile(out, "earlier");
            int ready[2];
            ASSERT_EQ(pipe(ready), 0);
            std::fflush(nullptr);
            const pid_t pid = fork();
            if (pid == 0) {
                close(ready[0]);
                const struct rlimit noCore = {0, 0};  // SIGQUIT and SIGXCPU would leave a core file
                setrlimit(RLIMIT_CORE, &noCore);
                if (ignoreFirst) std::signal(SIGUSR1, SIG_IGN);
                AtomicOutput output(c.kind);
                std::FILE* f = output.open(out);
                if (!f) _exit(1);
                const std::string block(1 << 16, 'z');
                for (int i = 0; i < 16; ++i) std::fwrite(block.data(), 1, block.size(), f);
                std::fflush(f);
                if (write(ready[1], "r", 1) != 1) _exit(2);
                for (;;) pause();
            }
            close(ready[1]);
            char byte = 0;
            ASSERT_EQ(read(ready[0], &byte, 1), 1) << "the child did not get under way";
            close(ready[0]);
            // With the same pending signals, the lower number comes first: an ignored SIGUSR1
            // must be dropped, so the child ends by the second signal.
            if (ignoreFirst) kill(pid, SIGUSR1);
            kill(pid, c.signal);
            int status = 0;
            ASSERT_EQ(waitpid(pid, &status, 0), pid);
            ASSERT_TRUE(WIFSIGNALED(status)) << "exit " << WEXITSTATUS(status);
            EXPECT_EQ(WTERMSIG(status), c.signal);
            EXPECT_EQ(textOf(out), "earlier");
            EXPECT_EQ(entries(), std::vector<std::string>{"out"});
        }
    }
}

}  // namespace
