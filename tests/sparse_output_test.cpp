// The sparse stream on its own, and the two things AtomicOutput does for qovex's habits: a
// sparse temporary file, and the input's times on the file it puts in place.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "atomic_output.h"
#include "files.h"
#include "sparse_stream.h"
#include "stream_helpers.h"
#include "test_directory.h"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t KiB = 1024;

class Sparse : public ::testing::Test {
protected:
    void SetUp() override { dir_ = freshTestDirectory("sparse-output"); }
    void TearDown() override { fs::remove_all(dir_); }

    // Writes `data` through a sparse stream on a fresh file in pieces of `piece` bytes.
    void writeSparse(const fs::path& path, const Bytes& data, std::size_t piece) {
        const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        std::FILE* stream = sparseStreamOnCopy(fd);
        ASSERT_NE(stream, nullptr) << std::strerror(errno);
        close(fd);  // the stream writes through a copy of its own
        for (std::size_t at = 0; at < data.size(); at += piece) {
            const std::size_t n = std::min(piece, data.size() - at);
            ASSERT_EQ(std::fwrite(data.data() + at, 1, n, stream), n);
        }
        ASSERT_EQ(std::fclose(stream), 0);
    }

    fs::path dir_;
};

// Each line: the data, and whether the file system is to keep a hole in it. Every file reads back
// as its data, size included, whatever the pieces the writer hands over.
TEST_F(Sparse, ZerosBecomeHolesAndTheFileReadsBackExactly) {
    const Bytes text = sampleText(10000);
    struct Case {
        const char* what;
        Bytes data;
        bool hole;
    } cases[] = {
        {"empty", {}, false},
        {"one zero", Bytes(1, 0), false},
        {"zeros only, whole blocks", Bytes(1 << 20, 0), true},
        {"zeros only, a partial block last", Bytes((1 << 20) + 100, 0), true},
        {"text, zeros, text", concat({text, Bytes(512 * KiB, 0), text}), true},
        {"text then zeros to the end", concat({text, Bytes(512 * KiB, 0)}), true},
        {"zeros then text", concat({Bytes(512 * KiB, 0), text}), true},
        {"zeros shorter than a block", concat({text, Bytes(1000, 0), text}), false},
        {"no zeros", randomBytes(300 * KiB, 7), false},
    };
    const bool holes = keepsHoles(dir_, HoleProbe::SeekData);
    for (const auto& c : cases) {
        for (std::size_t piece : {std::size_t(1) << 16, std::size_t(4097), std::size_t(1000), std::size_t(1) << 20}) {
            if (piece < 4096 && c.data.size() > 600 * KiB) continue;  // slow and adds nothing
            SCOPED_TRACE(std::string(c.what) + ", pieces of " + std::to_string(piece));
            const fs::path file = dir_ / "out";
            writeSparse(file, c.data, piece);
            EXPECT_EQ(fs::file_size(file), c.data.size());
            EXPECT_TRUE(fileBytes(file) == c.data);
            if (!holes) continue;
            const auto regions = dataRegions(file);
            off_t stored = 0;
            for (const auto& [from, to] : regions) stored += to - from;
            if (c.hole) {
                EXPECT_LE(stored + static_cast<off_t>(256 * KiB), static_cast<off_t>(c.data.size()))
                    << "the zeros take room on the disk";
            } else {
                EXPECT_EQ(stored, static_cast<off_t>(c.data.size())) << "a hole where the data has none";
            }
        }
    }
    if (!holes) GTEST_SKIP() << "the file system here keeps no holes; only the contents were checked";
}

TEST_F(Sparse, OnlyForARegularFileOfOurOwn) {
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    errno = 0;
    EXPECT_EQ(sparseStreamOnCopy(pipeEnds[1]), nullptr);
    EXPECT_EQ(errno, EINVAL);
    close(pipeEnds[0]);
    close(pipeEnds[1]);

    const int appending = ::open((dir_ / "log").c_str(), O_CREAT | O_WRONLY | O_APPEND, 0600);
    ASSERT_GE(appending, 0);
    errno = 0;
    EXPECT_EQ(sparseStreamOnCopy(appending), nullptr) << "pwrite offsets mean nothing to O_APPEND";
    EXPECT_EQ(errno, EINVAL);
    close(appending);

    // Content past the offset would show through a hole.
    const fs::path full = dir_ / "full";
    writeFile(full, "earlier content");
    const int rewinding = ::open(full.c_str(), O_WRONLY);
    ASSERT_GE(rewinding, 0);
    errno = 0;
    EXPECT_EQ(sparseStreamOnCopy(rewinding), nullptr);
    EXPECT_EQ(errno, EINVAL);
    close(rewinding);

    // A write that fails shows on the stream, with its reason, and the close reports it too.
    const fs::path file = dir_ / "readonly";
    writeFile(file, "");
    const int readOnly = ::open(file.c_str(), O_RDONLY);
    ASSERT_GE(readOnly, 0);
    std::FILE* stream = sparseStreamOnCopy(readOnly);
    ASSERT_NE(stream, nullptr);
    const Bytes data = randomBytes(100 * KiB, 3);
    errno = 0;
    const bool written = std::fwrite(data.data(), 1, data.size(), stream) == data.size();
    const bool flushed = std::fflush(stream) == 0;
    EXPECT_FALSE(written && flushed);
    EXPECT_EQ(errno, EBADF);
    EXPECT_TRUE(std::ferror(stream));
    std::fclose(stream);
    EXPECT_EQ(fcntl(readOnly, F_GETFD), 0) << "the caller's descriptor stays open";
    close(readOnly);
}

struct timespec timeOf(long seconds, long nanoseconds) {
    struct timespec t {};
    t.tv_sec = seconds;
    t.tv_nsec = nanoseconds;
    return t;
}

// A limit on the file's size stops a run of zeros as it stops data: the write fails with EFBIG
// (not only the close), as a plain stream's would. In a child, whose limit is its own.
TEST_F(Sparse, AFileSizeLimitFailsTheWriteOfAHole) {
    const fs::path file = dir_ / "limited";
    const pid_t child = fork();
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit {};
        limit.rlim_cur = limit.rlim_max = 64 * KiB;
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(90);
        const int fd = ::open(file.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
        std::FILE* stream = fd >= 0 ? sparseStreamOnCopy(fd) : nullptr;
        if (!stream) _exit(91);
        const Bytes zeros(1 << 20, 0);
        errno = 0;
        const bool written = std::fwrite(zeros.data(), 1, zeros.size(), stream) == zeros.size() && std::fflush(stream) == 0;
        const int error = errno;
        std::fclose(stream);
        _exit(written ? 92 : error == EFBIG ? 0 : 93);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "90-91: no stream, 92: the limit went unnoticed, 93: another error";
}

// The times go to the new file only: not to the file it replaces (a hard link keeps the old one
// alive), not to a link that leads to it, not to a device written in place.
TEST_F(Sparse, KeptTimesReachTheNewFileAlone) {
    const struct timespec access = timeOf(1000000000, 123456789), modification = timeOf(1200000000, 987654321);
    writeFile(dir_ / "target", "old");
    fs::create_hard_link(dir_ / "target", dir_ / "other name");
    fs::create_symlink("target", dir_ / "link");
    struct stat before, linkBefore;
    ASSERT_EQ(stat((dir_ / "other name").c_str(), &before), 0);
    ASSERT_EQ(lstat((dir_ / "link").c_str(), &linkBefore), 0);

    for (const auto kind : {AtomicOutput::Temporary::Unnamed, AtomicOutput::Temporary::Named}) {
        AtomicOutput output(kind);
        output.keepTimes(access, modification);
        std::FILE* f = output.open((dir_ / "link").string());
        ASSERT_NE(f, nullptr);
        std::fputs("new", f);
        ASSERT_EQ(std::fclose(f), 0);
        ASSERT_TRUE(output.commit());
        EXPECT_EQ(output.timesError(), 0);
        struct stat after;
        ASSERT_EQ(stat((dir_ / "target").c_str(), &after), 0);
        EXPECT_EQ(after.st_mtim.tv_sec, modification.tv_sec);
        EXPECT_EQ(after.st_mtim.tv_nsec, modification.tv_nsec);
        EXPECT_EQ(after.st_atim.tv_sec, access.tv_sec);
        EXPECT_EQ(after.st_atim.tv_nsec, access.tv_nsec);
        EXPECT_EQ(fileBytes((dir_ / "target").string()), bytesOf("new"));
    }
    struct stat old, linkAfter;
    ASSERT_EQ(stat((dir_ / "other name").c_str(), &old), 0);
    EXPECT_EQ(fileBytes((dir_ / "other name").string()), bytesOf("old"));
    EXPECT_EQ(old.st_mtim.tv_sec, before.st_mtim.tv_sec) << "the replaced file was touched";
    EXPECT_EQ(old.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    ASSERT_EQ(lstat((dir_ / "link").c_str(), &linkAfter), 0);
    EXPECT_TRUE(S_ISLNK(linkAfter.st_mode));
    EXPECT_EQ(linkAfter.st_mtim.tv_sec, linkBefore.st_mtim.tv_sec);
    EXPECT_EQ(linkAfter.st_mtim.tv_nsec, linkBefore.st_mtim.tv_nsec);

    ASSERT_EQ(mkfifo((dir_ / "fifo").c_str(), 0600), 0);
    const int reader = ::open((dir_ / "fifo").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    struct stat fifoBefore, fifoAfter;
    ASSERT_EQ(stat((dir_ / "fifo").c_str(), &fifoBefore), 0);
    {
        AtomicOutput output;
        output.keepTimes(access, modification);
        output.writeSparse(true);
        std::FILE* f = output.open((dir_ / "fifo").string());
        ASSERT_NE(f, nullptr);
        EXPECT_TRUE(output.inPlace());
        std::fputs("through", f);
        ASSERT_EQ(std::fclose(f), 0);
        ASSERT_TRUE(output.commit());
    }
    char got[16] = {};
    EXPECT_EQ(read(reader, got, sizeof got), 7) << "a FIFO is written plainly";
    close(reader);
    ASSERT_EQ(stat((dir_ / "fifo").c_str(), &fifoAfter), 0);
    EXPECT_NE(fifoAfter.st_mtim.tv_sec, modification.tv_sec) << "a FIFO written in place keeps its own times";
}

// AtomicOutput with writeSparse(true) writes its temporary file through the sparse stream, and
// commits it like any other: the content and the size stay exact.
TEST_F(Sparse, AtomicOutputWritesTheTemporaryFileSparsely) {
    const Bytes data = concat({sampleText(5000), Bytes(1 << 20, 0)});
    for (const auto kind : {AtomicOutput::Temporary::Unnamed, AtomicOutput::Temporary::Named}) {
        AtomicOutput output(kind);
        output.writeSparse(true);
        std::FILE* f = output.open((dir_ / "out").string());
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::fwrite(data.data(), 1, data.size(), f), data.size());
        ASSERT_EQ(std::fclose(f), 0);
        ASSERT_TRUE(output.commit());
        EXPECT_TRUE(fileBytes((dir_ / "out").string()) == data);
        if (keepsHoles(dir_, HoleProbe::SeekData)) {
            off_t stored = 0;
            for (const auto& [from, to] : dataRegions(dir_ / "out")) stored += to - from;
            EXPECT_LT(stored, static_cast<off_t>(256 * KiB)) << "the zeros take room on the disk";
        }
    }
}

}  // namespace
