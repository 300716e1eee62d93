// Runs the built qovex as a user would, through the shell, and checks its files, exit codes and
// messages.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include "lzss_encoder.h"
#include "stream_helpers.h"

#if !defined(QOVEX_PATH) || !defined(TARNWICK_SOURCE_DIR) || !defined(TARNWICK_BINARY_DIR)
#error "QOVEX_PATH, TARNWICK_SOURCE_DIR and TARNWICK_BINARY_DIR must be defined"
#endif

namespace fs = std::filesystem;

namespace {

struct Outcome {
    int exitCode;
    std::string err;
};

void writeFile(const fs::path& path, const Bytes& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

std::string quoted(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

class Qovex : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("qovex-test-" + std::to_string(getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override {
        if (mounted_) std::system(("umount " + quoted(dir_ / "small")).c_str());
        fs::remove_all(dir_);
    }

    // Runs `qovex ARGS` in the test directory through sh; `shellPrefix` may set limits or start a
    // reader first, which is waited for.
    Outcome qovex(const std::string& args, const std::string& shellPrefix = "") {
        const fs::path err = dir_ / "stderr.txt";
        const std::string command = "cd " + quoted(dir_) + " || exit 99; " + shellPrefix + quoted(QOVEX_PATH) + " " +
                                    args + " 2>" + quoted(err) + "; status=$?; wait; exit $status";
        const int status = std::system(("sh -c " + quoted(command)).c_str());
        std::string text;
        if (fs::exists(err)) {
            const Bytes e = fileBytes(err);
            text.assign(e.begin(), e.end());
            fs::remove(err);
        }
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
    }

    // Files in the test directory other than those named; a leftover temporary shows up here.
    std::vector<std::string> strayFiles(std::initializer_list<std::string> expected) {
        std::vector<std::string> stray;
        for (const auto& entry : fs::directory_iterator(dir_)) {
            const std::string name = entry.path().filename();
            if (std::find(expected.begin(), expected.end(), name) == expected.end()) stray.push_back(name);
        }
        return stray;
    }

    fs::path dir_;
    bool mounted_ = false;
};

Bytes engineStream(const Bytes& input) {
    auto engine = std::make_unique<LzssEncoder>();
    return encodeBytes(*engine, input);
}

TEST_F(Qovex, RoundTripsProjectFilesAndBuildProducts) {
    std::vector<fs::path> files;
    for (const char* sub : {"engine", "cli", "tests"})
        for (const auto& entry : fs::directory_iterator(fs::path(TARNWICK_SOURCE_DIR) / sub))
            if (entry.is_regular_file()) files.push_back(entry.path());
    files.push_back(QOVEX_PATH);
    files.push_back(fs::path(TARNWICK_BINARY_DIR) / "engine" / "libtarnwick_engine.a");
    writeFile(dir_ / "empty", {});
    files.push_back(dir_ / "empty");
    for (const auto& file : files) {
        SCOPED_TRACE(file.string());
        ASSERT_EQ(qovex("compress " + quoted(file) + " c.qovex").exitCode, 0);
        ASSERT_EQ(qovex("decompress c.qovex back").exitCode, 0);
        const Bytes original = fileBytes(file);
        EXPECT_TRUE(fileBytes(dir_ / "back") == original);
        EXPECT_TRUE(fileBytes(dir_ / "c.qovex") == engineStream(original)) << "not the engine's stream";
    }
}

TEST_F(Qovex, PipesThroughStandardInputAndOutput) {
    const Bytes text = sampleText(200000);
    writeFile(dir_ / "in", text);
    const Outcome c = qovex("compress - - < in > in.qovex");
    EXPECT_EQ(c.exitCode, 0);
    EXPECT_EQ(c.err, "") << "nothing is printed on success";
    EXPECT_TRUE(fileBytes(dir_ / "in.qovex") == engineStream(text));
    EXPECT_EQ(qovex("decompress - - < in.qovex | cat > back").exitCode, 0);
    EXPECT_TRUE(fileBytes(dir_ / "back") == text);
}

TEST_F(Qovex, VerboseSummaryAndHelp) {
    writeFile(dir_ / "in", repeated('a', 1000));
    const Outcome v = qovex("-v compress in out");
    EXPECT_EQ(v.exitCode, 0);
    EXPECT_NE(v.err.find("1000 -> 121 bytes (12.1%)"), std::string::npos) << v.err;
    EXPECT_NE(v.err.find("MB/s"), std::string::npos) << v.err;
    EXPECT_EQ(qovex("--help > help.txt").exitCode, 0);
    EXPECT_NE(fileBytes(dir_ / "help.txt").size(), 0u);
    EXPECT_EQ(qovex("--version > version.txt").exitCode, 0);
    const Bytes version = fileBytes(dir_ / "version.txt");
    EXPECT_EQ(std::string(version.begin(), version.end()).rfind("qovex ", 0), 0u);
}

TEST_F(Qovex, UsageErrorsExitWith2) {
    // The command form; without "compress" or "decompress" first the words are FILEs (see the table).
    for (const char* args : {"compress", "compress a", "compress a b c", "decompress a", "--bogus compress a b",
                             "-d compress a b", "compress --rm a b"}) {
        SCOPED_TRACE(args);
        const Outcome o = qovex(args);
        EXPECT_EQ(o.exitCode, 2);
        EXPECT_NE(o.err.find("Usage: qovex"), std::string::npos) << o.err;
    }
}

TEST_F(Qovex, FailuresNameTheFileAndLeaveOutputAlone) {
    const Bytes earlier = bytesOf("earlier output");
    const Bytes input = sampleText(5000);
    writeFile(dir_ / "input", input);
    Bytes truncated = engineStream(repeated('x', 100));  // 01 78 ... ends in a pair
    truncated.pop_back();
    writeFile(dir_ / "truncated.qovex", truncated);
    fs::create_directory(dir_ / "folder");
    struct Case {
        const char* args;
        const char* message;
        const char* prefix;
    } cases[] = {
        {"compress missing out", "qovex: missing: No such file or directory\n", ""},
        {"compress folder out", "qovex: folder: Is a directory\n", ""},
        {"decompress truncated.qovex out", "qovex: truncated.qovex: truncated stream\n", ""},
        {"compress input /dev/full", "qovex: /dev/full: write error: No space left on device\n", ""},
        {"decompress input.q /dev/full", "qovex: /dev/full: write error: No space left on device\n", ""},
        {"compress input out", "qovex: out: write error: File too large\n", "ulimit -f 1; trap '' XFSZ; "},
        {"compress input nowhere/out", "qovex: nowhere/out: No such file or directory\n", ""},
    };
    writeFile(dir_ / "input.q", engineStream(input));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        writeFile(dir_ / "out", earlier);
        const Outcome o = qovex(c.args, c.prefix);
        EXPECT_EQ(o.exitCode, 1);
        EXPECT_EQ(o.err, c.message);
        EXPECT_TRUE(fileBytes(dir_ / "out") == earlier) << "the earlier output changed";
        EXPECT_EQ(strayFiles({"input", "input.q", "truncated.qovex", "folder", "out"}), std::vector<std::string>{});
    }
}

TEST_F(Qovex, FullDiskLeavesTheEarlierOutput) {
    if (geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
    fs::create_directory(dir_ / "small");
    ASSERT_EQ(std::system(("mount -t tmpfs -o size=64k tmpfs " + quoted(dir_ / "small")).c_str()), 0);
    mounted_ = true;
    writeFile(dir_ / "small" / "out", bytesOf("earlier"));
    writeFile(dir_ / "big", randomBytes(1 << 20, 3));
    const Outcome o = qovex("compress big small/out");
    EXPECT_EQ(o.exitCode, 1);
    EXPECT_NE(o.err.find("No space left on device"), std::string::npos) << o.err;
    EXPECT_TRUE(fileBytes(dir_ / "small" / "out") == bytesOf("earlier"));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "small"), fs::directory_iterator()), 1);
}

TEST_F(Qovex, InputMayBeTheOutput) {
    const Bytes text = sampleText(30000);
    writeFile(dir_ / "file", text);
    ASSERT_EQ(qovex("compress file file").exitCode, 0);
    EXPECT_TRUE(fileBytes(dir_ / "file") == engineStream(text));
    ASSERT_EQ(qovex("decompress file file").exitCode, 0);
    EXPECT_TRUE(fileBytes(dir_ / "file") == text);
}

TEST_F(Qovex, LinksAreFollowedAndDevicesWrittenInPlace) {
    writeFile(dir_ / "input", bytesOf("abcabcabc"));
    writeFile(dir_ / "target", bytesOf("old"));
    chmod((dir_ / "target").c_str(), 0640);
    fs::create_symlink("target", dir_ / "link");
    ASSERT_EQ(qovex("compress input link").exitCode, 0);
    EXPECT_TRUE(fs::is_symlink(dir_ / "link"));
    EXPECT_TRUE(fileBytes(dir_ / "target") == engineStream(bytesOf("abcabcabc")));
    EXPECT_EQ(fs::status(dir_ / "target").permissions(), fs::perms(0640)) << "the replaced file keeps its mode";

    ASSERT_EQ(qovex("compress input /dev/null").exitCode, 0);
    EXPECT_TRUE(fs::is_character_file("/dev/null"));

    ASSERT_EQ(mkfifo((dir_ / "fifo").c_str(), 0600), 0);
    ASSERT_EQ(qovex("compress input fifo", "cat fifo > fromfifo & ").exitCode, 0);
    EXPECT_TRUE(fileBytes(dir_ / "fromfifo") == engineStream(bytesOf("abcabcabc")));
    EXPECT_TRUE(fs::is_fifo(dir_ / "fifo"));
}

TEST_F(Qovex, LargeInputsStreamThroughFixedMemory) {
    // 128 MiB through a pipe: the largest child's peak resident size stays far below the input.
    const Outcome o = qovex("compress - - | wc -c > size.txt", "head -c 134217728 /dev/zero | ");
    ASSERT_EQ(o.exitCode, 0) << o.err;
    struct rusage usage;
    ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &usage), 0);
    EXPECT_LT(usage.ru_maxrss, 64 * 1024) << "peak resident KiB of a child";
    const Bytes size = fileBytes(dir_ / "size.txt");
    // One literal, then 7456540 pairs of 18 and one of 7 bytes, behind 932068 flag bytes.
    EXPECT_EQ(std::stoul(std::string(size.begin(), size.end())), 1u + 2u * 7456541u + 932068u);
}

}  // namespace
