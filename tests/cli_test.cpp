// Runs the built qovex as a user would, through the shell, and checks its files, exit codes and
// messages.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>

#include "lzss_encoder.h"
#include "qovex_fixture.h"
#include "stream_helpers.h"

#if !defined(TARNWICK_SOURCE_DIR) || !defined(TARNWICK_BINARY_DIR)
#error "TARNWICK_SOURCE_DIR and TARNWICK_BINARY_DIR must be defined"
#endif

namespace {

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
    EXPECT_EQ(entryNames(dir_ / "small").size(), 1u);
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

// An output takes its input's permission bits, as with gzip, less setuid, setgid and sticky, and
// whatever the umask: compressing a private file leaves no copy that others may read, and a script
// comes back executable. Each line: the input's mode, the output's mode before (0 for none), the
// command, and the output's mode after.
TEST_F(Qovex, OutputsAreNoMoreOpenThanTheirInputs) {
    struct Case {
        mode_t input;
        mode_t before;
        const char* args;
        const char* output;
        mode_t after;
    } cases[] = {
        {0600, 0, "in", "in.qovex", 0600},
        {0640, 0, "in", "in.qovex", 0640},
        {0644, 0, "in", "in.qovex", 0644},
        {0755, 0, "in", "in.qovex", 0755},
        {0750, 0, "-d -o out stream", "out", 0750},
        {0707, 0, "in", "in.qovex", 0707},             // the umask plays no part
        {04755, 0, "in", "in.qovex", 0755},
        {02750, 0, "-d -o out stream", "out", 0750},
        {01777, 0, "in", "in.qovex", 0777},
        {0600, 0644, "-f in", "in.qovex", 0600},       // a replaced output takes the input's bits
        {0644, 0600, "-f in", "in.qovex", 0644},
        {0600, 0, "-c in > in.qovex", "in.qovex", 0644},  // the shell made this one
        {0600, 0644, "compress in out", "out", 0600},  // the command form: no wider than the input
        {0755, 0, "compress in out", "out", 0644},
        {0600, 0, "-d -o out stream < /dev/null", "out", 0600},
        {0750, 0, "-d -o out < stream", "out", 0640},  // standard input's bits bound it alone
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        freshDirectory(dir_);
        writeFile(dir_ / "in", sampleText(2000));
        writeFile(dir_ / "stream", engineStream(sampleText(2000)));
        chmod((dir_ / "in").c_str(), c.input);
        chmod((dir_ / "stream").c_str(), c.input);
        if (c.before) {
            writeFile(dir_ / c.output, bytesOf("earlier"));
            chmod((dir_ / c.output).c_str(), c.before);
        }
        ASSERT_EQ(qovex(c.args, "umask 022; ").exitCode, 0);
        struct stat st;
        ASSERT_EQ(stat((dir_ / c.output).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.after);
    }
    // A script compressed and read back, both with --rm, is the script it was.
    freshDirectory(dir_);
    writeFile(dir_ / "run.sh", bytesOf("#!/bin/sh\necho hello\n"));
    chmod((dir_ / "run.sh").c_str(), 0755);
    ASSERT_EQ(qovex("--rm run.sh", "umask 077; ").exitCode, 0);
    ASSERT_EQ(qovex("-d --rm run.sh.qovex", "umask 077; ").exitCode, 0);
    EXPECT_EQ(fs::status(dir_ / "run.sh").permissions(), fs::perms(0755));
    EXPECT_EQ(textOf(dir_ / "run.sh"), "#!/bin/sh\necho hello\n");
}

TEST_F(Qovex, LargeInputsStreamThroughFixedMemory) {
    // 128 MiB through a pipe: the largest child's peak resident size stays far below the input
    // (64 MiB at any thread count; the sanitizers' own memory comes on top of that).
    const Outcome o = qovex("compress - - | wc -c > size.txt", "head -c 134217728 /dev/zero | ");
    ASSERT_EQ(o.exitCode, 0) << o.err;
    struct rusage usage;
    ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &usage), 0);
    EXPECT_LT(usage.ru_maxrss, QOVEX_PEAK_KIB) << "peak resident KiB of a child";
    const Bytes size = fileBytes(dir_ / "size.txt");
    // One literal, then 7456540 pairs of 18 and one of 7 bytes, behind 932068 flag bytes.
    EXPECT_EQ(std::stoul(std::string(size.begin(), size.end())), 1u + 2u * 7456541u + 932068u);
}


TEST_F(Qovex, InvalidThreadSettingInTheEnvironmentIsReported) {
    writeFile(dir_ / "in", sampleText(3000));
    const Outcome warned = qovex("in", "TARNWICK_THREADS=many ");
    EXPECT_EQ(warned.exitCode, 0);
    EXPECT_EQ(warned.err.rfind("qovex: warning: TARNWICK_THREADS=\"many\" is not a thread count", 0), 0u) << warned.err;
    EXPECT_TRUE(fileBytes(dir_ / "in.qovex") == engineStream(sampleText(3000)));
    for (const char* args : {"-q -f in", "-T 2 -f in", "-d -c in.qovex >/dev/null"}) {
        SCOPED_TRACE(args);
        const Outcome o = qovex(args, "TARNWICK_THREADS=many ");
        EXPECT_EQ(o.exitCode, 0);
        EXPECT_EQ(o.err, "") << "quiet, given a count, or not compressing";
    }
}

// The conventional form `qovex [OPTION]... [FILE]...` and the command form side by side: each
// line runs in a fresh copy of the same small tree and states the exit status, the message, what
// standard output receives and every file the directory holds afterwards.
class QovexCommandLine : public Qovex {
protected:
    const Bytes a = sampleText(5000);
    const Bytes b = sampleText(7000);
    const Bytes e = randomBytes(3000, 5, 4);
    const Bytes earlier = bytesOf("earlier output");
    const Bytes s = sampleBinary(6000);
    const Bytes streamA = engineStream(a);
    const Bytes streamB = engineStream(b);
    const Bytes streamE = engineStream(e);
    const Bytes streamS = engineStream(s);
    const Bytes cut = Bytes(streamA.begin(), streamA.end() - 1);  // ends inside a pair
    const Bytes empty{};

    std::map<std::string, const Bytes*> fixture() const {
        return {{"a", &a},           {"b", &b},          {"e", &e},         {"e.qovex", &earlier},
                {"s.qovex", &streamS}, {"stream", &streamA}, {"cut.qovex", &cut}, {"-lead", &a},
                {"with blank", &a},  {"new\nline", &a},  {"\xff\xfe", &a}, {"-.qovex", &streamS},
                {"stdout-link.qovex", &streamS}};
    }
};

TEST_F(QovexCommandLine, TableOfCommandLines) {
    struct Case {
        const char* args;
        int status;
        // The whole of standard error; for a usage error (2) its first line, for a text ending in
        // "..." what it starts with.
        std::string message;
        const Bytes* out;  // standard output
        std::vector<std::pair<std::string, const Bytes*>> changed;  // files made or replaced
        std::vector<std::string> removed;
    };
    const std::string sizeOfA = std::to_string(a.size());
    const Case cases[] = {
        // Each FILE becomes FILE.qovex beside it; inputs are kept.
        {"a", 0, "", &empty, {{"a.qovex", &streamA}}, {}},
        {"a b", 0, "", &empty, {{"a.qovex", &streamA}, {"b.qovex", &streamB}}, {}},
        {"-z -k a", 0, "", &empty, {{"a.qovex", &streamA}}, {}},
        {"-d s.qovex", 0, "", &empty, {{"s", &s}}, {}},
        {"--decompress --keep s.qovex", 0, "", &empty, {{"s", &s}}, {}},
        {"-d b", 1, "qovex: b: no .qovex suffix; use -c or -o to say where the output goes\n", &empty, {}, {}},
        {"-dc stream", 0, "", &a, {}, {}},
        {"-d -o back stream", 0, "", &empty, {{"back", &a}}, {}},
        {"-d --output=back stream", 0, "", &empty, {{"back", &a}}, {}},
        {"-doback stream", 0, "", &empty, {{"back", &a}}, {}},
        {"s.qovex", 1, "qovex: s.qovex: already has the .qovex suffix; use -f to compress it again\n", &empty, {}, {}},
        {"-f s.qovex", 0, "", &empty, {{"s.qovex.qovex", nullptr}}, {}},
        // An existing output is refused and left alone; the other files go on.
        {"e", 1, "qovex: e.qovex: already exists; use -f to replace it\n", &empty, {}, {}},
        {"e a", 1, "qovex: e.qovex: already exists; use -f to replace it\n", &empty, {{"a.qovex", &streamA}}, {}},
        {"-f e", 0, "", &empty, {{"e.qovex", &streamE}}, {}},
        {"--force e", 0, "", &empty, {{"e.qovex", &streamE}}, {}},
        {"-o e.qovex a", 1, "qovex: e.qovex: already exists; use -f to replace it\n", &empty, {}, {}},
        {"-f -o e.qovex a", 0, "", &empty, {{"e.qovex", &streamA}}, {}},
        {"a missing b", 1, "qovex: missing: No such file or directory\n", &empty,
         {{"a.qovex", &streamA}, {"b.qovex", &streamB}}, {}},
        // --rm only once the output is in place.
        {"--rm a", 0, "", &empty, {{"a.qovex", &streamA}}, {"a"}},
        {"--rm -d s.qovex", 0, "", &empty, {{"s", &s}}, {"s.qovex"}},
        {"--rm -o out a", 0, "", &empty, {{"out", &streamA}}, {"a"}},
        {"--rm e a", 1, "qovex: e.qovex: already exists; use -f to replace it\n", &empty, {{"a.qovex", &streamA}}, {"a"}},
        {"--rm -d cut.qovex", 1, "qovex: cut.qovex: truncated stream\n", &empty, {}, {}},
        {"-f --rm -o a a", 0, "", &empty, {{"a", &streamA}}, {}},
        {"--rm - < a", 0, "", &streamA, {}, {}},
        {"--rm -k a", 0, "", &empty, {{"a.qovex", &streamA}}, {}},
        // -t reads streams through and writes nothing.
        {"-t s.qovex", 0, "", &empty, {}, {}},
        {"--test s.qovex cut.qovex stream", 1, "qovex: cut.qovex: truncated stream\n", &empty, {}, {}},
        {"-dt cut.qovex", 1, "qovex: cut.qovex: truncated stream\n", &empty, {}, {}},
        {"-t < cut.qovex", 1, "qovex: standard input: truncated stream\n", &empty, {}, {}},
        // Messages.
        {"-v a", 0, "qovex: a: " + sizeOfA + " -> " + std::to_string(streamA.size()) + " bytes (...", &empty,
         {{"a.qovex", &streamA}}, {}},
        {"--verbose -t s.qovex", 0, "qovex: s.qovex: " + std::to_string(streamS.size()) + " -> ...", &empty, {}, {}},
        {"-q missing a", 1, "qovex: missing: No such file or directory\n", &empty, {{"a.qovex", &streamA}}, {}},
        {"-v -q --no-progress a", 0, "", &empty, {{"a.qovex", &streamA}}, {}},
        // Threads.
        {"-T 2 a", 0, "", &empty, {{"a.qovex", &streamA}}, {}},
        {"-T0 a", 0, "", &empty, {{"a.qovex", &streamA}}, {}},
        {"--threads=3 a", 0, "", &empty, {{"a.qovex", &streamA}}, {}},
        {"--threads 1 a", 0, "", &empty, {{"a.qovex", &streamA}}, {}},
        {"-T x a", 2, "qovex: invalid thread count 'x' for -T (a whole number, 0 for one per processor)", &empty, {}, {}},
        {"--threads=-1 a", 2, "qovex: invalid thread count '-1' for --threads (a whole number, 0 for one per processor)",
         &empty, {}, {}},
        // A filter from standard input to standard output.
        {"< a", 0, "", &streamA, {}, {}},
        {"- < a", 0, "", &streamA, {}, {}},
        {"-c a", 0, "", &streamA, {}, {}},
        {"--stdout a", 0, "", &streamA, {}, {}},
        {"-d < s.qovex", 0, "", &s, {}, {}},
        {"-dc stream - < s.qovex", 0, "", nullptr, {}, {}},  // a then s, checked below
        {"-o out < a", 0, "", &empty, {{"out", &streamA}}, {}},
        // Awkward names, after -- or as they are.
        {"-- -lead", 0, "", &empty, {{"-lead.qovex", &streamA}}, {}},
        {"./-lead", 0, "", &empty, {{"-lead.qovex", &streamA}}, {}},
        {"'with blank' 'new\nline' '\xff\xfe'", 0, "", &empty,
         {{"with blank.qovex", &streamA}, {"new\nline.qovex", &streamA}, {"\xff\xfe.qovex", &streamA}}, {}},
        {"./compress", 1, "qovex: ./compress: No such file or directory\n", &empty, {}, {}},
        // A level, as scripts and tools pass it (tar -I 'qovex -9'), changes nothing: one parse.
        {"-9 a", 0, "", &empty, {{"a.qovex", &streamA}}, {}},
        {"-1 -c a", 0, "", &streamA, {}, {}},
        {"--best a b", 0, "", &empty, {{"a.qovex", &streamA}, {"b.qovex", &streamB}}, {}},
        {"--fast -f e", 0, "", &empty, {{"e.qovex", &streamE}}, {}},
        {"-6d s.qovex", 0, "", &empty, {{"s", &s}}, {}},
        {"-d --best -c stream", 0, "", &a, {}, {}},
        {"-19 -T2 a", 0, "", &empty, {{"a.qovex", &streamA}}, {}},
        {"-0 a", 2, "qovex: unknown option '-0'", &empty, {}, {}},
        {"--best=9 a", 2, "qovex: --best takes no value", &empty, {}, {}},
        {"-9 compress a out", 2, "qovex: option '-9' does not go with 'compress INPUT OUTPUT'", &empty, {}, {}},
        // Usage errors: nothing is touched.
        {"-o out a b", 2, "qovex: -o names the output of one input; 2 were given", &empty, {}, {}},
        {"--bogus a", 2, "qovex: unknown option '--bogus'", &empty, {}, {}},
        {"-x a", 2, "qovex: unknown option '-x'", &empty, {}, {}},
        {"-lead", 2, "qovex: unknown option '-e'", &empty, {}, {}},  // -l is --list; a name wants ./ or --
        {"-o", 2, "qovex: -o needs a value", &empty, {}, {}},
        {"--force=yes a", 2, "qovex: --force takes no value", &empty, {}, {}},
        {"-c -o out a", 2, "qovex: -o and -c both name the output", &empty, {}, {}},
        {"-c a b", 2, "qovex: -c with several files would join their streams, which cannot be read apart", &empty, {}, {}},
        {"--rm -c a", 2, "qovex: --rm does not go with -c, which keeps every input", &empty, {}, {}},
        {"--rm -o - a", 2, "qovex: --rm does not go with -o -, which keeps every input", &empty, {}, {}},
        {"--rm -o /dev/stdout a", 2, "qovex: --rm does not go with -o /dev/stdout, which keeps every input", &empty, {}, {}},
        {"--rm --output=/proc/self/fd/1 a", 2,
         "qovex: --rm does not go with -o /proc/self/fd/1, which keeps every input", &empty, {}, {}},
        {"--rm -o /dev/null a", 1, "qovex: /dev/null: not a regular file; --rm does not go with it\n", &empty, {}, {}},
        {"--rm -o out fd0 < a", 0, "", &empty, {{"out", &streamA}}, {}},  // a descriptor's name is not removed
        // An output named after its input is a file of that name, never standard output; --rm
        // removes no input whose data did not land in such a file.
        {"-d --rm -- -.qovex", 0, "", &empty, {{"-", &s}}, {"-.qovex"}},
        {"-d -- -.qovex", 0, "", &empty, {{"-", &s}}, {}},
        {"-d -c -- -.qovex", 0, "", &s, {}, {}},
        {"-d --rm stdout-link.qovex", 1, "qovex: stdout-link: not a regular file; --rm does not go with it\n", &empty,
         {}, {}},
        {"-d stdout-link.qovex", 0, "", &s, {}, {}},
        {"-o - a", 0, "", &streamA, {}, {}},
        {"--rm -t s.qovex", 2, "qovex: --rm does not go with -t", &empty, {}, {}},
        {"-t -o out s.qovex", 2, "qovex: -t writes nothing; -o does not go with it", &empty, {}, {}},
        {"- a - < a", 2, "qovex: standard input ('-') given more than once", &empty, {}, {}},
        // The command form works as it always did, and replaces its OUTPUT.
        {"compress a out", 0, "", &empty, {{"out", &streamA}}, {}},
        {"decompress s.qovex out", 0, "", &empty, {{"out", &s}}, {}},
        {"compress a e.qovex", 0, "", &empty, {{"e.qovex", &streamA}}, {}},
        {"-v compress - - < a", 0, "qovex: standard input: " + sizeOfA + " -> ...", &streamA, {}, {}},
        {"-T 2 -q --no-progress compress a out", 0, "", &empty, {{"out", &streamA}}, {}},
        {"decompress cut.qovex out", 1, "qovex: cut.qovex: truncated stream\n", &empty, {}, {}},
        {"-f compress a out", 2, "qovex: option '-f' does not go with 'compress INPUT OUTPUT'", &empty, {}, {}},
    };
    Bytes streamThenS = a;
    streamThenS.insert(streamThenS.end(), s.begin(), s.end());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        freshDirectory(dir_);
        auto expected = fixture();
        for (const auto& [name, content] : expected) writeFile(dir_ / name, *content);
        fs::create_symlink("/proc/self/fd/0", dir_ / "fd0");
        expected["fd0"] = nullptr;
        fs::create_symlink("/dev/stdout", dir_ / "stdout-link");
        expected["stdout-link"] = nullptr;
        const Outcome o = qovex(c.args, "exec </dev/null >stdout.bin; ");
        expectRow(o, c.status, c.message, fileBytes(dir_ / "stdout.bin"), c.out ? *c.out : streamThenS);

        for (const auto& [name, content] : c.changed) expected[name] = content;
        for (const auto& name : c.removed) expected.erase(name);
        expected["stdout.bin"] = nullptr;
        std::vector<std::string> expectedNames, foundNames = entryNames(dir_);
        for (const auto& entry : expected) expectedNames.push_back(entry.first);
        EXPECT_EQ(foundNames, expectedNames) << "the files of the directory";
        for (const auto& [name, content] : expected)
            if (content && fs::exists(dir_ / name)) {
                EXPECT_TRUE(fileBytes(dir_ / name) == *content) << name;
            }
    }
    // The one stream whose contents the table leaves open: a compressed .qovex file compressed again.
    freshDirectory(dir_);
    writeFile(dir_ / "s.qovex", streamS);
    ASSERT_EQ(qovex("-f s.qovex").exitCode, 0);
    EXPECT_TRUE(fileBytes(dir_ / "s.qovex.qovex") == engineStream(streamS));
}

// tar -I passes its program a level when the user gives one, and -d to read back: an archive
// goes through qovex both ways.
TEST_F(Qovex, TarPassesALevelBothWays) {
    fs::create_directories(dir_ / "docs" / "sub");
    writeFile(dir_ / "docs" / "a", sampleText(20000));
    writeFile(dir_ / "docs" / "sub" / "b", sampleBinary(9000));
    const std::string program = quoted(std::string(QOVEX_PATH) + " -9");
    const Outcome c = qovex("-I " + program + " -cf docs.tar.qovex docs", "", "tar");
    ASSERT_EQ(c.exitCode, 0) << c.err;
    const Outcome o = qovex("-I " + program + " -xf docs.tar.qovex -C back", "mkdir back && ", "tar");
    ASSERT_EQ(o.exitCode, 0) << o.err;
    EXPECT_TRUE(fileBytes(dir_ / "back" / "docs" / "a") == sampleText(20000));
    EXPECT_TRUE(fileBytes(dir_ / "back" / "docs" / "sub" / "b") == sampleBinary(9000));
}

// Standard error (and for some lines standard input and output) on a pseudo-terminal, through
// script(1). A reader that waits two seconds before it takes the compressed stream holds qovex
// back long enough for the progress line to be due, whatever the speed of the machine.
TEST_F(Qovex, ProgressLineOnATerminalOnly) {
    if (std::system("command -v script >/dev/null") != 0) GTEST_SKIP() << "script (util-linux) is not installed";
    const Bytes big = randomBytes(4 << 20, 9);
    writeFile(dir_ / "big", big);
    writeFile(dir_ / "small", bytesOf("small input"));
    const Bytes text = sampleText(4 << 20);
    writeFile(dir_ / "text.qovex", engineStream(text));
    const std::string q = quoted(QOVEX_PATH);
    const std::string slowReader = "; echo $? > status; } | (sleep 2; cat > big.out)";
    struct Case {
        std::string inside;  // run by sh on the terminal
        bool progress;       // a progress line is drawn and wiped
        int status;
        const char* message;  // on the terminal, when there is no progress line
        std::size_t columns = 0;  // set by stty: no piece of the line may be as wide
    } cases[] = {
        {"{ " + q + " -c big" + slowReader, true, 0, ""},
        {"stty cols 12; { " + q + " -c big" + slowReader, true, 0, "", 12},
        {"{ " + q + " -c big 2>err.txt" + slowReader, false, 0, ""},
        {"{ " + q + " -c big 2>&1 >&3 | cat >&2; echo $? > status; } 3>&1 | (sleep 2; cat > big.out)", false, 0, ""},
        {"{ " + q + " -q -c big" + slowReader, false, 0, ""},
        {"{ " + q + " --no-progress -c big" + slowReader, false, 0, ""},
        {q + " < small; echo $? > status", false, 1,
         "qovex: standard output: refusing to write compressed data to a terminal\r\n"},
        {q + " -d; echo $? > status", false, 1,
         "qovex: standard input: refusing to read compressed data from a terminal\r\n"},
        // Refused for where the bytes go, whatever the name.
        {q + " -o /dev/stdout < small; echo $? > status", false, 1,
         "qovex: /dev/stdout: refusing to write compressed data to a terminal\r\n"},
        {q + " -o /dev/fd/1 small; echo $? > status", false, 1,
         "qovex: /dev/fd/1: refusing to write compressed data to a terminal\r\n"},
        {q + " compress small /proc/self/fd/1; echo $? > status", false, 1,
         "qovex: /proc/self/fd/1: refusing to write compressed data to a terminal\r\n"},
        {q + " -o /dev/tty small; echo $? > status", false, 1,
         "qovex: /dev/tty: refusing to write compressed data to a terminal\r\n"},
        {"ln -sf \"$(tty)\" pty; " + q + " -o pty small; echo $? > status", false, 1,
         "qovex: pty: refusing to write compressed data to a terminal\r\n"},
        {q + " -f < small > small.out; echo $? > status", false, 0, ""},
        // Decompressed text on the terminal, its stream fed slowly: no line over the text.
        {"{ head -c 70000 text.qovex; sleep 2; tail -c +70001 text.qovex; } | " + q + " -d; echo $? > status", false,
         0, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.inside);
        fs::remove(dir_ / "big.out");
        fs::remove(dir_ / "status");
        const std::string command = "cd " + quoted(dir_) + " && script -qec " + quoted(c.inside) +
                                    " /dev/null </dev/null >terminal.txt";
        ASSERT_EQ(std::system(("sh -c " + quoted(command)).c_str()), 0);
        const Bytes status = fileBytes(dir_ / "status");
        EXPECT_EQ(std::string(status.begin(), status.end()), std::to_string(c.status) + "\n");
        const Bytes t = fileBytes(dir_ / "terminal.txt");
        const std::string terminal(t.begin(), t.end());
        if (c.progress && c.columns) {
            // Cut to the width: a wider line would wrap, and each redraw would leave a row behind.
            ASSERT_NE(terminal.find("\rqovex: "), std::string::npos) << terminal;
            std::size_t widest = 0;
            for (std::size_t from = 0, to; from < terminal.size(); from = to + 1) {
                to = std::min(terminal.find('\r', from), terminal.size());
                widest = std::max(widest, to - from);
            }
            EXPECT_LT(widest, c.columns) << terminal;
            EXPECT_EQ(terminal.back(), '\r') << "the line is wiped at the end";
            EXPECT_EQ(terminal.find('\n'), std::string::npos) << "nothing but the line: " << terminal;
        } else if (c.progress) {
            // "\rqovex: big:  5% 192.0 KiB -> 128.0 KiB, 95.9 KiB/s" and so on, then blanks over it.
            const auto line = terminal.find("\rqovex: big: ");
            ASSERT_NE(line, std::string::npos) << terminal;
            EXPECT_NE(terminal.find("% ", line), std::string::npos) << "the share done: " << terminal;
            EXPECT_NE(terminal.find(" -> ", line), std::string::npos) << terminal;
            EXPECT_NE(terminal.find("/s", line), std::string::npos) << terminal;
            const auto wipe = terminal.find_last_not_of(' ', terminal.size() - 2);
            EXPECT_EQ(terminal.back(), '\r') << "the line is wiped at the end";
            EXPECT_EQ(terminal[wipe], '\r') << terminal;
            EXPECT_EQ(terminal.find('\n'), std::string::npos) << "nothing but the line: " << terminal;
        } else if (c.message) {
            EXPECT_EQ(terminal, c.message);
        } else {
            EXPECT_EQ(terminal.find("qovex: "), std::string::npos) << "a line over the output";
            std::string shown(text.begin(), text.end());  // as the terminal shows it: "\r\n" for "\n"
            for (std::size_t at = 0; (at = shown.find('\n', at)) != std::string::npos; at += 2) shown.insert(at, 1, '\r');
            EXPECT_TRUE(terminal == shown) << "the text as it was, " << terminal.size() << " bytes";
        }
        if (fs::exists(dir_ / "big.out")) {
            EXPECT_TRUE(fileBytes(dir_ / "big.out") == engineStream(big));
        }
    }
    EXPECT_EQ(fileBytes(dir_ / "err.txt"), Bytes{}) << "no progress into a file";
    EXPECT_TRUE(fileBytes(dir_ / "small.out") == engineStream(bytesOf("small input")));
}

}  // namespace
