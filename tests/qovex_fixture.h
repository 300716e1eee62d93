// The fixture of the qovex tests: a fresh directory per test, and qovex run in it through sh.
#ifndef TARNWICK_TEST_QOVEX_FIXTURE_H
#define TARNWICK_TEST_QOVEX_FIXTURE_H

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "files.h"
#include "lzss_encoder.h"
#include "stream_helpers.h"
#include "test_directory.h"

#ifndef QOVEX_PATH
#error "QOVEX_PATH must be defined"
#endif

namespace fs = std::filesystem;

struct Outcome {
    int exitCode;
    std::string err;
};

inline std::string quoted(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

class Qovex : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = freshTestDirectory("qovex-test");
    }
    void TearDown() override {
        if (mounted_ && std::system(("umount " + quoted(dir_ / "small")).c_str()) != 0)
            ADD_FAILURE() << "cannot unmount " << dir_ / "small";
        for (auto c = undo_.rbegin(); c != undo_.rend(); ++c) {
            const int undone = std::system(c->c_str());  // a later undo still runs when one fails
            static_cast<void>(undone);
        }
        fs::remove_all(dir_);
    }

    // Runs `qovex ARGS` in the test directory through sh; `shellPrefix` may set limits or start a
    // reader first, which is waited for. `program` runs instead of qovex where given (qovexcat).
    Outcome qovex(const std::string& args, const std::string& shellPrefix = "", const std::string& program = QOVEX_PATH) {
        const fs::path err = dir_ / "stderr.txt";
        const std::string command = "cd " + quoted(dir_) + " || exit 99; " + shellPrefix + quoted(program) + " " +
                                    args + " 2>" + quoted(err) + "; status=$?; wait; exit $status";
        const int status = std::system(("sh -c " + quoted(command)).c_str());
        std::string text;
        if (fs::exists(err)) {
            text = textOf(err);
            fs::remove(err);
        }
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
    }

    // Files in the test directory other than those named; a leftover temporary shows up here.
    std::vector<std::string> strayFiles(std::initializer_list<std::string> expected) {
        std::vector<std::string> stray;
        for (const std::string& name : entryNames(dir_))
            if (std::find(expected.begin(), expected.end(), name) == expected.end()) stray.push_back(name);
        return stray;
    }

    fs::path dir_;
    bool mounted_ = false;
    std::vector<std::string> undo_;  // shell commands run at the end, the last one first (umount, ...)
};

// The bytes as text, with every byte that is not printable (nor a newline) shown as '?'.
inline std::string printableText(const Bytes& bytes) {
    std::string shown;
    for (const auto byte : bytes) shown += byte == '\n' || (byte >= 0x20 && byte < 0x7F) ? char(byte) : '?';
    return shown;
}

// Checks one row of a table of qovex runs: the exit code; the message (for a usage error, status
// 2, its first line; a message ending in "..." gives what it starts with; otherwise all of it);
// and the standard output it wrote.
inline void expectRow(const Outcome& o, int status, const std::string& message, const Bytes& out,
                      const Bytes& expectedOut) {
    EXPECT_EQ(o.exitCode, status);
    const std::string& m = message;
    if (status == 2)
        EXPECT_EQ(o.err.substr(0, o.err.find('\n')), m);
    else if (m.size() > 3 && m.compare(m.size() - 3, 3, "...") == 0)
        EXPECT_EQ(o.err.substr(0, m.size() - 3), m.substr(0, m.size() - 3)) << o.err;
    else
        EXPECT_EQ(o.err, m);
    EXPECT_TRUE(out == expectedOut) << "standard output, " << out.size() << " bytes instead of " << expectedOut.size()
                                    << (out.size() < 2000 ? ": " + printableText(out) : std::string());
}

inline Bytes engineStream(const Bytes& input) {
    auto engine = std::make_unique<LzssEncoder>();
    return encodeBytes(*engine, input);
}

#endif
