// What gzip and zstd users expect of qovex without reading its page: outputs with their input's
// times, sparse files from decompressed zeros, symbolic links refused without -f, qovexcat,
// -l, -r and -S. Each runs the built qovex through the shell, as a user would.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "lzss_decoder.h"
#include "qovex_fixture.h"
#include "stream_helpers.h"

namespace {

// A time long before any test runs, with nanoseconds that a file system which keeps them shows.
constexpr std::time_t PlantedAccess = 1000000000;
constexpr std::time_t PlantedModification = 1100000000;
constexpr long PlantedNanoseconds = 123456789;

void plantTimes(const fs::path& path) {
    struct timespec times[2] = {{PlantedAccess, PlantedNanoseconds}, {PlantedModification, PlantedNanoseconds}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

bool hasPlantedTimes(const struct stat& st) {
    return st.st_mtim.tv_sec == PlantedModification && st.st_mtim.tv_nsec == PlantedNanoseconds &&
           st.st_atim.tv_sec == PlantedAccess && st.st_atim.tv_nsec == PlantedNanoseconds;
}

// Written now, by this run: neither the planted times nor anything older than the test.
bool writtenNow(const struct stat& st, std::time_t testStart) {
    return st.st_mtim.tv_sec >= testStart - 2 && st.st_mtim.tv_sec != PlantedModification;
}

// Each line: a command, the file it writes, and whether that file takes the input's times (the
// input, a or s.qovex, has old times planted) or the time of the run. Nothing else changes time:
// the input itself, a file the output replaces, a link and the file it leads to, a FIFO or a
// device written in place.
TEST_F(Qovex, OutputsTakeTheirInputsTimes) {
    const Bytes a = sampleText(20000);
    const Bytes s = sampleBinary(30000);
    struct Case {
        const char* args;
        const char* output;
        bool inputTimes;
        const char* prefix = "";
    } cases[] = {
        {"a", "a.qovex", true},
        {"-d s.qovex", "s", true},
        {"-f e", "e.qovex", true},               // replaces an existing file
        {"-o out a", "out", true},
        {"-d -o out s.qovex", "out", true},
        {"--rm a", "a.qovex", true},
        {"-f -o link a", "link", true},          // a link replaced: a file of its own
        {"-n a", "a.qovex", false},
        {"--no-time -d s.qovex", "s", false},
        {"-o out < a", "out", false},            // a stream from standard input has no times
        {"-o out /dev/stdin < a", "out", false},
        {"-c a > out", "out", false},            // the shell made it
        {"compress a out", "out", false},        // the command form writes as it always did
    };
    const std::time_t start = std::time(nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        emptyDirectory(dir_);
        writeFile(dir_ / "a", a);
        writeFile(dir_ / "s.qovex", engineStream(s));
        writeFile(dir_ / "e", a);
        writeFile(dir_ / "e.qovex", bytesOf("earlier"));
        writeFile(dir_ / "target", bytesOf("earlier"));
        fs::create_hard_link(dir_ / "e.qovex", dir_ / "e.qovex.other");
        fs::create_symlink("target", dir_ / "link");
        for (const char* name : {"a", "s.qovex", "e", "e.qovex", "link"}) plantTimes(dir_ / name);
        struct stat linkBefore;
        ASSERT_EQ(lstat((dir_ / "link").c_str(), &linkBefore), 0);

        const Outcome o = qovex(c.args, c.prefix);
        ASSERT_EQ(o.exitCode, 0) << o.err;
        EXPECT_EQ(o.err, "");
        struct stat st;
        ASSERT_EQ(stat((dir_ / c.output).c_str(), &st), 0);
        if (c.inputTimes)
            EXPECT_TRUE(hasPlantedTimes(st)) << "mtime " << st.st_mtim.tv_sec << "." << st.st_mtim.tv_nsec << ", atime "
                                             << st.st_atim.tv_sec << "." << st.st_atim.tv_nsec;
        else
            EXPECT_TRUE(writtenNow(st, start)) << "mtime " << st.st_mtim.tv_sec;
        // The file that e.qovex was before the replacement lives on under its other name,
        // untouched, and so does the link.
        struct stat other, linkAfter;
        ASSERT_EQ(stat((dir_ / "e.qovex.other").c_str(), &other), 0);
        EXPECT_TRUE(hasPlantedTimes(other)) << "a file that is not the output was touched";
        EXPECT_EQ(fileBytes(dir_ / "e.qovex.other"), bytesOf("earlier"));
        EXPECT_EQ(fileBytes(dir_ / "target"), bytesOf("earlier"));
        if (std::string(c.output) == "link") continue;
        ASSERT_EQ(lstat((dir_ / "link").c_str(), &linkAfter), 0);
        EXPECT_TRUE(S_ISLNK(linkAfter.st_mode));
        EXPECT_EQ(linkAfter.st_mtim.tv_sec, linkBefore.st_mtim.tv_sec) << "the link itself was touched";
    }

    // Devices and FIFOs are written in place and keep their own times (as root a touch of
    // /dev/null would succeed, so this is where a careless implementation shows).
    emptyDirectory(dir_);
    writeFile(dir_ / "a", a);
    writeFile(dir_ / "s.qovex", engineStream(s));
    plantTimes(dir_ / "a");
    plantTimes(dir_ / "s.qovex");
    ASSERT_EQ(mkfifo((dir_ / "fifo").c_str(), 0600), 0);
    struct stat nullBefore, nullAfter, fifo;
    ASSERT_EQ(stat("/dev/null", &nullBefore), 0);
    EXPECT_EQ(qovex("-d -o /dev/null s.qovex").exitCode, 0);
    EXPECT_EQ(qovex("-f -o /dev/null a").exitCode, 0);
    ASSERT_EQ(qovex("-o fifo a", "cat fifo > fromfifo & ").exitCode, 0);
    ASSERT_EQ(stat("/dev/null", &nullAfter), 0);
    EXPECT_FALSE(hasPlantedTimes(nullAfter));
    EXPECT_EQ(nullAfter.st_mtim.tv_sec, nullBefore.st_mtim.tv_sec);
    ASSERT_EQ(stat((dir_ / "fifo").c_str(), &fifo), 0);
    EXPECT_FALSE(hasPlantedTimes(fifo));
    EXPECT_TRUE(fileBytes(dir_ / "fromfifo") == engineStream(a));
}

// Decompressed zeros become holes in a file written by name, and the file still reads back as
// the data, its size exact also when it ends in zeros. Anything else (a pipe, a file the shell
// opened, one opened for appending, a device) is written plainly and comes out whole.
TEST_F(Qovex, DecompressedZerosBecomeHoles) {
    // Small enough for the sanitizer builds, which run this through their own slow coders.
    const Bytes text = sampleText(50000);
    const Bytes data = concat({text, Bytes(1 << 20, 0), text, Bytes(1 << 20, 0)});
    const Bytes head = concat({Bytes(1 << 20, 0), text});
    writeFile(dir_ / "z.qovex", engineStream(data));
    writeFile(dir_ / "h.qovex", engineStream(head));
    writeFile(dir_ / "log", bytesOf("earlier lines\n"));
    const bool holes = keepsHoles(dir_, HoleProbe::AllocatedBlocks);
    struct Case {
        const char* args;
        const char* output;
        const Bytes* expected;
        long long zeros;  // bytes of zeros that are to be holes
    } cases[] = {
        {"-d z.qovex", "z", &data, 2 << 20},
        {"-d -o out z.qovex", "out", &data, 2 << 20},
        {"-d -o out h.qovex", "out", &head, 1 << 20},
        {"decompress z.qovex out", "out", &data, 2 << 20},
        {"-dc z.qovex > out", "out", &data, 0},
        {"-dc z.qovex | cat > out", "out", &data, 0},
        {"-d < z.qovex > out", "out", &data, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        fs::remove(dir_ / "out");
        fs::remove(dir_ / "z");
        const Outcome o = qovex(c.args);
        ASSERT_EQ(o.exitCode, 0) << o.err;
        EXPECT_EQ(fs::file_size(dir_ / c.output), c.expected->size());
        EXPECT_TRUE(fileBytes(dir_ / c.output) == *c.expected) << "not the data";
        if (holes && c.zeros > 0) {
            // All but the blocks at the edges of each run of zeros, and the last byte's block.
            EXPECT_LE(allocatedBytes(dir_ / c.output) + c.zeros * 3 / 4, static_cast<long long>(c.expected->size()))
                << "the zeros take room on the disk";
        }
    }
    // Appended to, the output keeps what it held: no hole may be made where appending writes.
    ASSERT_EQ(qovex("-dc h.qovex >> log").exitCode, 0);
    EXPECT_TRUE(fileBytes(dir_ / "log") == concat({bytesOf("earlier lines\n"), head}));
    EXPECT_EQ(qovex("-d -o /dev/null z.qovex").exitCode, 0);
    // A file-size limit stops the zeros as it stops data: a write error, and no file. (The data
    // lies below the limit here, the zeros after it pass it.)
    writeFile(dir_ / "t.qovex", engineStream(concat({text, Bytes(1 << 20, 0)})));
    const Outcome limited = qovex("-d t.qovex", "ulimit -f 512; trap '' XFSZ; ");
    EXPECT_EQ(limited.exitCode, 1);
    EXPECT_EQ(limited.err, "qovex: t: write error: File too large\n");
    EXPECT_FALSE(fs::exists(dir_ / "t"));
    if (!holes) GTEST_SKIP() << "the file system here keeps no holes; only the contents were checked";
}

// A small tree of files, links and directories, made afresh for each line of a table; each line
// states the exit status, the whole of standard error (for a usage error, 2, its first line),
// what standard output receives, and every file, link and directory the tree holds afterwards.
class QovexHabits : public Qovex {
protected:
    const Bytes a = sampleText(5000);
    const Bytes b = sampleText(7000);
    const Bytes s = sampleBinary(6000);
    const Bytes x = sampleText(3000);
    const Bytes y = sampleBinary(4000);
    const Bytes z = randomBytes(2000, 11, 16);
    const Bytes streamA = engineStream(a);
    const Bytes streamB = engineStream(b);
    const Bytes streamS = engineStream(s);
    const Bytes streamX = engineStream(x);
    const Bytes streamY = engineStream(y);
    const Bytes streamZ = engineStream(z);
    const Bytes cut = Bytes(streamA.begin(), streamA.end() - 1);  // ends inside a pair

    // What a path of the tree is: a file with its content (null: not checked), a link and its
    // target, a directory, or a FIFO.
    struct Entry {
        enum Kind { File, Link, Directory } kind = File;
        const Bytes* content = nullptr;
        std::string target;
    };
    using Tree = std::map<std::string, Entry>;

    static Entry file(const Bytes& content) { return {Entry::File, &content, ""}; }
    static Entry link(const std::string& target) { return {Entry::Link, nullptr, target}; }
    static Entry directory() { return {Entry::Directory, nullptr, ""}; }

    Tree fixture() const {
        return {
            {"a", file(a)},
            {"b", file(b)},
            {"s.qovex", file(streamS)},
            {"l.lz", file(streamA)},
            {"cut.qovex", file(cut)},
            {"link", link("a")},
            {"slink.qovex", link("s.qovex")},
            {"dangling", link("nowhere")},
            {"dirlink", link("dir")},
            {"dir", directory()},
            {"dir/x", file(x)},
            {"dir/y.qovex", file(streamY)},
            {"dir/alink", link("../a")},
            {"dir/sub", directory()},
            {"dir/sub/z", file(z)},
            {"dir/sub/w.qovex", file(streamZ)},
            {"dir/sub/sublink.qovex", link("../y.qovex")},
            {"dir/empty", directory()},
        };
    }

    void make(const Tree& tree) {
        for (const auto& [name, entry] : tree) {
            const fs::path path = dir_ / name;
            if (entry.kind == Entry::Directory) fs::create_directories(path);
            else if (entry.kind == Entry::Link) fs::create_symlink(entry.target, path);
            else writeFile(path, *entry.content);
        }
    }

    Tree found() const {
        Tree tree;
        for (const auto& e : fs::recursive_directory_iterator(dir_)) {
            const std::string name = e.path().lexically_relative(dir_).string();
            if (e.is_symlink()) tree[name] = link(fs::read_symlink(e.path()).string());
            else if (e.is_directory()) tree[name] = directory();
            else tree[name] = Entry{};
        }
        return tree;
    }

    struct Case {
        const char* args;
        int status;
        std::string message;  // ends in "...": what it starts with
        std::string out;      // standard output
        std::vector<std::pair<std::string, const Bytes*>> changed;  // files made or replaced (null: any content)
        std::vector<std::string> removed;
    };

    void runTable(const std::vector<Case>& cases, const std::string& program = QOVEX_PATH) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.args);
            freshDirectory(dir_);
            Tree expected = fixture();
            make(expected);
            const Outcome o = qovex(c.args, "exec </dev/null >../stdout-" + dir_.filename().string() + "; ", program);
            const fs::path stdoutFile = dir_.parent_path() / ("stdout-" + dir_.filename().string());
            const Bytes out = fileBytes(stdoutFile);
            fs::remove(stdoutFile);
            expectRow(o, c.status, c.message, out, bytesOf(c.out));

            for (const auto& [name, content] : c.changed) expected[name] = Entry{Entry::File, content, ""};
            for (const auto& name : c.removed) expected.erase(name);
            const Tree now = found();
            std::vector<std::string> expectedNames, foundNames;
            for (const auto& entry : expected) expectedNames.push_back(entry.first);
            for (const auto& entry : now) foundNames.push_back(entry.first);
            EXPECT_EQ(foundNames, expectedNames) << "the names of the tree";
            for (const auto& [name, entry] : expected) {
                const auto at = now.find(name);
                if (at == now.end()) continue;
                EXPECT_EQ(at->second.kind, entry.kind) << name;
                if (entry.kind == Entry::Link) {
                    EXPECT_EQ(at->second.target, entry.target) << name;
                } else if (entry.kind == Entry::File && at->second.kind == Entry::File && entry.content) {
                    EXPECT_TRUE(fileBytes(dir_ / name) == *entry.content) << name;
                }
            }
        }
    }

    // What a cut stream reads back to before the cut.
    static Bytes decoded(const Bytes& stream) {
        LzssDecoder decoder;
        return decodeBytes(decoder, stream);
    }
};

// A FILE that is a symbolic link is refused without -f, as gzip and zstd do, and followed with it;
// also followed where the output goes to standard output or nowhere, as there.
TEST_F(QovexHabits, SymbolicLinksGivenAsFiles) {
    const std::string refusedLink = "qovex: link: is a symbolic link; use -f to follow it\n";
    runTable({
        {"link", 1, refusedLink, "", {}, {}},
        {"-f link", 0, "", "", {{"link.qovex", &streamA}}, {}},
        {"--force link", 0, "", "", {{"link.qovex", &streamA}}, {}},
        {"link b", 1, refusedLink, "", {{"b.qovex", &streamB}}, {}},
        {"-o out link", 1, refusedLink, "", {}, {}},
        {"--rm link", 1, refusedLink, "", {}, {}},
        {"--rm -f link", 0, "", "", {{"link.qovex", &streamA}}, {"link"}},  // the link goes, a stays
        {"-d slink.qovex", 1, "qovex: slink.qovex: is a symbolic link; use -f to follow it\n", "", {}, {}},
        {"-df slink.qovex", 0, "", "", {{"slink", &s}}, {}},
        {"dangling", 1, "qovex: dangling: is a symbolic link; use -f to follow it\n", "", {}, {}},
        {"-f dangling", 1, "qovex: dangling: No such file or directory\n", "", {}, {}},
        {"dirlink/x", 0, "", "", {{"dir/x.qovex", &streamX}}, {}},  // a link on the way counts not
        // To standard output or nowhere, as gzip -c, zcat and gzip -t.
        {"-c link", 0, "", textOf(streamA), {}, {}},
        {"-o - link", 0, "", textOf(streamA), {}, {}},
        {"-dc slink.qovex", 0, "", textOf(s), {}, {}},
        {"-t slink.qovex", 0, "", "", {}, {}},
        // Descriptor names are the descriptors they name.
        {"-o out /dev/stdin < a", 0, "", "", {{"out", &streamA}}, {}},
        // The older form follows links as it always did.
        {"compress link out", 0, "", "", {{"out", &streamA}}, {}},
    });
}

// qovexcat, a link to qovex, is qovex -dc as zcat is gzip -dc: its arguments are FILEs and
// options, never the older form.
TEST_F(QovexHabits, QovexcatIsDecompressionToStandardOutput) {
    const std::string qovexcat = (fs::path(QOVEX_PATH).parent_path() / "qovexcat").string();
    struct stat st;
    ASSERT_EQ(lstat(qovexcat.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "qovexcat is a link to qovex";
    EXPECT_EQ(fs::read_symlink(qovexcat), "qovex");
    runTable(
        {
            {"s.qovex", 0, "", textOf(s), {}, {}},
            {"s.qovex dir/y.qovex", 0, "", textOf(s) + textOf(y), {}, {}},
            {"< s.qovex", 0, "", textOf(s), {}, {}},
            {"- < s.qovex", 0, "", textOf(s), {}, {}},
            {"slink.qovex", 0, "", textOf(s), {}, {}},  // followed, as zcat does
            {"cut.qovex s.qovex", 1, "qovex: cut.qovex: truncated stream\n", textOf(decoded(cut)) + textOf(s),
             {}, {}},
            {"-t s.qovex", 0, "", "", {}, {}},
            {"-v s.qovex", 0, "qovex: s.qovex: " + std::to_string(streamS.size()) + " -> " + std::to_string(s.size()) + "...",
             textOf(s), {}, {}},
            {"decompress s.qovex out", 1,
             "qovex: decompress: No such file or directory\nqovex: out: No such file or directory\n", textOf(s), {}, {}},
            {"--rm s.qovex", 2, "qovex: --rm does not go with -c, which keeps every input", "", {}, {}},
            {"-o out s.qovex", 2, "qovex: -o and -c both name the output", "", {}, {}},
            {"missing", 1, "qovex: missing: No such file or directory\n", "", {}, {}},
        },
        qovexcat);
}

// -S names the suffix for both ways, as gzip's does; an empty one, which would give an output the
// input's own name, is refused, and so is one that would put it elsewhere.
TEST_F(QovexHabits, SuffixOfOneOwnBothWays) {
    const Bytes streamOfStreamS = engineStream(streamS);
    runTable({
        {"-S .lz a", 0, "", "", {{"a.lz", &streamA}}, {}},
        {"--suffix=.lz a b", 0, "", "", {{"a.lz", &streamA}, {"b.lz", &streamB}}, {}},
        {"--suffix .lz a", 0, "", "", {{"a.lz", &streamA}}, {}},
        {"-S.lz a", 0, "", "", {{"a.lz", &streamA}}, {}},
        {"-S lz a", 0, "", "", {{"alz", &streamA}}, {}},
        {"-S .lz s.qovex", 0, "", "", {{"s.qovex.lz", &streamOfStreamS}}, {}},
        {"-S .lz l.lz", 1, "qovex: l.lz: already has the .lz suffix; use -f to compress it again\n", "", {}, {}},
        {"-d -S .lz l.lz", 0, "", "", {{"l", &a}}, {}},
        {"-dS .lz --rm l.lz", 0, "", "", {{"l", &a}}, {"l.lz"}},
        {"-d -S .lz s.qovex", 1, "qovex: s.qovex: no .lz suffix; use -c or -o to say where the output goes\n", "", {},
         {}},
        {"-d s.qovex -S .lz", 1, "qovex: s.qovex: no .lz suffix; use -c or -o to say where the output goes\n", "", {},
         {}},
        {"-dc -S .lz l.lz", 0, "", textOf(a), {}, {}},
        {"-t -S .lz l.lz", 0, "", "", {}, {}},
        {"-d -S '\a' s.qovex", 1,
         "qovex: s.qovex: no \\x07 suffix; use -c or -o to say where the output goes\n", "", {}, {}},
        // Usage errors: nothing is touched.
        {"-S '' a", 2, "qovex: the suffix of -S may not be empty", "", {}, {}},
        {"--suffix= a", 2, "qovex: the suffix of --suffix may not be empty", "", {}, {}},
        {"-S x/y a", 2, "qovex: the suffix of -S may not hold a '/'", "", {}, {}},
        {"-S", 2, "qovex: -S needs a value", "", {}, {}},
        {"-S .lz compress a out", 2, "qovex: option '-S' does not go with 'compress INPUT OUTPUT'", "", {}, {}},
    });
}

// One line of the -l table as a user reads it: right-aligned sizes, the compressed size as a share
// of the uncompressed one, the name.
std::string listLine(const std::string& compressed, const std::string& uncompressed, const std::string& ratio,
                     const std::string& name) {
    char line[256];
    std::snprintf(line, sizeof line, "%12s  %12s  %6s  %s\n", compressed.c_str(), uncompressed.c_str(), ratio.c_str(),
                  name.c_str());
    return line;
}

std::string listLine(std::size_t compressed, std::size_t uncompressed, const std::string& name) {
    char ratio[32];
    std::snprintf(ratio, sizeof ratio, "%.1f%%", 100.0 * compressed / uncompressed);
    return listLine(std::to_string(compressed), std::to_string(uncompressed), ratio, name);
}

// -l reads each stream through (the format keeps no sizes) and prints what gzip -l prints; a cut
// stream is an error of its own, and the other streams are still listed.
TEST_F(QovexHabits, ListingReadsEachStreamThrough) {
    const std::string heading = listLine("compressed", "uncompressed", "ratio", "name");
    const std::string lineS = listLine(streamS.size(), s.size(), "s.qovex");
    const std::string lineY = listLine(streamY.size(), y.size(), "dir/y.qovex");
    const std::string totals = listLine(streamS.size() + streamY.size(), s.size() + y.size(), "(totals)");
    runTable({
        {"-l s.qovex", 0, "", heading + lineS, {}, {}},
        {"--list s.qovex dir/y.qovex", 0, "", heading + lineS + lineY + totals, {}, {}},
        {"-l cut.qovex s.qovex", 1, "qovex: cut.qovex: truncated stream\n", heading + lineS, {}, {}},
        {"-l s.qovex cut.qovex dir/y.qovex", 1, "qovex: cut.qovex: truncated stream\n", heading + lineS + lineY + totals,
         {}, {}},
        {"-l missing", 1, "qovex: missing: No such file or directory\n", "", {}, {}},
        {"-lq s.qovex dir/y.qovex", 0, "", lineS + lineY, {}, {}},
        {"-l - < s.qovex", 0, "", heading + listLine(streamS.size(), s.size(), "standard input"), {}, {}},
        {"-l", 0, "", heading + listLine("0", "0", "-", "standard input"), {}, {}},  // an empty stream
        {"-l slink.qovex", 0, "", heading + listLine(streamS.size(), s.size(), "slink.qovex"), {}, {}},
        {"-l l.lz", 0, "", heading + listLine(streamA.size(), a.size(), "l.lz"), {}, {}},  // any name
        {"-dl s.qovex", 0, "", heading + lineS, {}, {}},
        {"-lt s.qovex", 0, "", heading + lineS, {}, {}},
        {"-lv s.qovex", 0, "", heading + lineS, {}, {}},
        {"-lc s.qovex", 0, "", heading + lineS, {}, {}},
        {"-l s.qovex > /dev/full", 1, "qovex: standard output: write error: No space left on device\n", "", {}, {}},
        // A standard output closed at the start takes no table: refused before any stream is read.
        {"-l s.qovex >&-", 1, "qovex: standard output: Bad file descriptor\n", "", {}, {}},
        {"-l cut.qovex >&-", 1, "qovex: standard output: Bad file descriptor\n", "", {}, {}},
        {"-l -o out s.qovex", 2, "qovex: -l writes nothing; -o does not go with it", "", {}, {}},
        {"--rm -l s.qovex", 2, "qovex: --rm does not go with -l", "", {}, {}},
        {"-l compress s.qovex out", 2, "qovex: option '-l' does not go with 'compress INPUT OUTPUT'", "", {}, {}},
    });
    runTable({{"-l s.qovex", 0, "", heading + lineS, {}, {}}},
             (fs::path(QOVEX_PATH).parent_path() / "qovexcat").string());
}

// -r takes every file below a directory FILE that the operation wants (without the suffix to
// compress, with it otherwise), in name order, and never follows a link it finds there.
TEST_F(QovexHabits, RecursionThroughDirectories) {
    const std::string heading = listLine("compressed", "uncompressed", "ratio", "name");
    const Bytes streamOfL = engineStream(streamA);
    const std::string zThenY = textOf(z) + textOf(y);
    runTable({
        {"-r dir", 0, "", "", {{"dir/x.qovex", &streamX}, {"dir/sub/z.qovex", &streamZ}}, {}},
        {"--recursive dir/", 0, "", "", {{"dir/x.qovex", &streamX}, {"dir/sub/z.qovex", &streamZ}}, {}},
        {"-r dir a", 0, "", "", {{"dir/x.qovex", &streamX}, {"dir/sub/z.qovex", &streamZ}, {"a.qovex", &streamA}}, {}},
        {"-r dir/empty", 0, "", "", {}, {}},
        {"-r --rm dir", 0, "", "", {{"dir/x.qovex", &streamX}, {"dir/sub/z.qovex", &streamZ}}, {"dir/x", "dir/sub/z"}},
        // The shell's file for standard error lies in the tree too, and is taken like the others.
        {"-r .", 0, "", "",
         {{"a.qovex", &streamA}, {"b.qovex", &streamB}, {"l.lz.qovex", &streamOfL}, {"dir/x.qovex", &streamX},
          {"dir/sub/z.qovex", &streamZ}, {"stderr.txt.qovex", nullptr}},
         {}},
        {"-rd dir", 0, "", "", {{"dir/y", &y}, {"dir/sub/w", &z}}, {}},
        {"-r -d --rm dir", 0, "", "", {{"dir/y", &y}, {"dir/sub/w", &z}}, {"dir/y.qovex", "dir/sub/w.qovex"}},
        {"-rdc dir", 0, "", zThenY, {}, {}},
        {"-r -S .lz -d .", 0, "", "", {{"l", &a}}, {}},
        {"-rt dir", 0, "", "", {}, {}},
        {"-rt dir cut.qovex", 1, "qovex: cut.qovex: truncated stream\n", "", {}, {}},
        {"-rl dir", 0, "", heading + listLine(streamZ.size(), z.size(), "dir/sub/w.qovex") +
                            listLine(streamY.size(), y.size(), "dir/y.qovex") +
                            listLine(streamZ.size() + streamY.size(), z.size() + y.size(), "(totals)"),
         {}, {}},
        // What is passed over is named with -v only.
        {"-rv dir/sub", 0,
         "qovex: dir/sub/sublink.qovex: a symbolic link in a directory; not followed\n"
         "qovex: dir/sub/w.qovex: already has the .qovex suffix; passed over\n"
         "qovex: dir/sub/z: " + std::to_string(z.size()) + " -> ...",
         "", {{"dir/sub/z.qovex", &streamZ}}, {}},
        {"-rdv --no-progress dir/sub", 0,
         "qovex: dir/sub/sublink.qovex: a symbolic link in a directory; not followed\n"
         "qovex: dir/sub/w.qovex: " + std::to_string(streamZ.size()) + " -> ...",
         "", {{"dir/sub/w", &z}}, {}},
        // A FILE that is a link to a directory is refused as any link, and followed with -f.
        {"-r dirlink", 1, "qovex: dirlink: is a symbolic link; use -f to follow it\n", "", {}, {}},
        {"-rf dirlink", 0, "", "", {{"dir/x.qovex", &streamX}, {"dir/sub/z.qovex", &streamZ}}, {}},
        {"-rt dirlink", 0, "", "", {}, {}},
        // FILEs named as such keep their rules; a directory without -r is refused.
        {"-r s.qovex", 1, "qovex: s.qovex: already has the .qovex suffix; use -f to compress it again\n", "", {}, {}},
        {"-r missing a", 1, "qovex: missing: No such file or directory\n", "", {{"a.qovex", &streamA}}, {}},
        {"dir", 1, "qovex: dir: Is a directory\n", "", {}, {}},
        {"-d dir", 1, "qovex: dir: no .qovex suffix; use -c or -o to say where the output goes\n", "", {}, {}},
        {"-r < a", 0, "", textOf(streamA), {}, {}},
        // Usage errors: nothing is touched.
        {"-r -o out dir", 2, "qovex: -o names the output of one input; it does not go with -r", "", {}, {}},
        {"-rc dir", 2, "qovex: -c with several files would join their streams, which cannot be read apart", "", {}, {}},
        {"-r compress a out", 2, "qovex: option '-r' does not go with 'compress INPUT OUTPUT'", "", {}, {}},
    });
}

// Nothing below the directory is opened that could block or that is not a file of its own: a
// FIFO is passed over (reading it would wait for a writer), and so is a link to one.
TEST_F(Qovex, RecursionPassesOverWhatIsNoRegularFile) {
    fs::create_directories(dir_ / "d" / "deeper");
    writeFile(dir_ / "d" / "deeper" / "f", sampleText(1000));
    ASSERT_EQ(mkfifo((dir_ / "d" / "fifo").c_str(), 0600), 0);
    fs::create_symlink("fifo", dir_ / "d" / "to-fifo");
    fs::create_symlink("/dev/zero", dir_ / "d" / "zero");
    const Outcome o = qovex("-r -v --no-progress d", "timeout 20 ");
    EXPECT_EQ(o.exitCode, 0) << o.err;
    EXPECT_EQ(o.err.rfind("qovex: d/deeper/f: 1000 -> ", 0), 0u) << "the file below is taken first, in name order";
    EXPECT_NE(o.err.find("qovex: d/fifo: not a regular file; passed over\n"), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("qovex: d/to-fifo: a symbolic link in a directory; not followed\n"), std::string::npos);
    EXPECT_NE(o.err.find("qovex: d/zero: a symbolic link in a directory; not followed\n"), std::string::npos);
    EXPECT_TRUE(fileBytes(dir_ / "d" / "deeper" / "f.qovex") == engineStream(sampleText(1000)));
    EXPECT_FALSE(fs::exists(dir_ / "d" / "fifo.qovex"));
    EXPECT_FALSE(fs::exists(dir_ / "d" / "zero.qovex"));

    // A directory that cannot be read is named with the reason; the rest goes on. (Root reads
    // every directory, so only another user sees this.)
    if (geteuid() != 0) {
        fs::create_directories(dir_ / "d" / "closed");
        chmod((dir_ / "d" / "closed").c_str(), 0);
        const Outcome closed = qovex("-r -f d");
        chmod((dir_ / "d" / "closed").c_str(), 0755);
        EXPECT_EQ(closed.exitCode, 1);
        EXPECT_EQ(closed.err, "qovex: d/closed: Permission denied\n");
    }
}

}  // namespace

namespace {

// A FILE that is no regular file (a device, a FIFO, also behind a link that -f follows) has no
// place for an output beside it: it is skipped, as gzip, xz and zstd skip it, before it is read
// and before anything is made. With -c or -o, or as standard input, it is read as any stream.
TEST_F(Qovex, FilesThatAreNoRegularFilesAreSkipped) {
    const Bytes abc = bytesOf("abcabcabc\n");
    const Bytes streamAbc = engineStream(abc);
    const std::string feed = "printf 'abcabcabc\\n' > fifo & ";
    struct Case {
        std::string prefix;  // before qovex; "timeout" guards the runs that once never ended
        std::string args;
        int status;
        std::string message;
        std::map<std::string, Bytes> made;  // files that the directory holds afterwards
        Bytes out;                           // standard output
    } cases[] = {
        {"timeout 20 ", "/dev/null", 1, "qovex: /dev/null: not a regular file\n", {}, {}},
        {"timeout 20 ", "fifo", 1, "qovex: fifo: not a regular file\n", {}, {}},
        {"timeout 20 ", "-d fifo.qovex", 1, "qovex: fifo.qovex: not a regular file\n", {}, {}},
        {"timeout 20 ", "-f zero", 1, "qovex: zero: not a regular file\n", {}, {}},
        {"timeout 20 ", "--rm -f fifo-link", 1, "qovex: fifo-link: not a regular file\n", {}, {}},
        {"timeout 20 ", "fifo f", 1, "qovex: fifo: not a regular file\n", {{"f.qovex", streamAbc}}, {}},
        // Where the output goes is said, or nothing is written: read as any stream.
        {feed, "-c fifo", 0, "", {}, streamAbc},
        {feed, "-o out fifo", 0, "", {{"out", streamAbc}}, {}},
        {"qovex -c f > fifo.qovex & ", "-dc fifo.qovex", 0, "", {}, abc},
        {"qovex -c f > fifo.qovex & ", "-t fifo.qovex", 0, "", {}, {}},
        {"", "-c /dev/null", 0, "", {}, {}},
        {"", "- < /dev/null", 0, "", {}, {}},
        {"", "< /dev/null", 0, "", {}, {}},
        {"printf 'abcabcabc\\n' | ", "-o out -", 0, "", {{"out", streamAbc}}, {}},
    };
    // Where a careless qovex would put the output of /dev/null (as root it can).
    if (!fs::exists("/dev/null.qovex")) undo_.push_back("rm -f /dev/null.qovex");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.prefix + c.args);
        emptyDirectory(dir_);
        writeFile(dir_ / "f", abc);
        ASSERT_EQ(mkfifo((dir_ / "fifo").c_str(), 0600), 0);
        ASSERT_EQ(mkfifo((dir_ / "fifo.qovex").c_str(), 0600), 0);
        fs::create_symlink("/dev/zero", dir_ / "zero");
        fs::create_symlink("fifo", dir_ / "fifo-link");
        // The inner qovex of a prefix is the one under test too.
        std::string prefix = c.prefix;
        if (prefix.rfind("qovex ", 0) == 0) prefix = quoted(QOVEX_PATH) + prefix.substr(5);
        const Outcome o = qovex(c.args + " > stdout.bin", prefix);
        expectRow(o, c.status, c.message, fileBytes(dir_ / "stdout.bin"), c.out);
        std::map<std::string, Bytes> expected = c.made;
        expected["f"] = abc;
        std::vector<std::string> expectedNames = {"fifo", "fifo-link", "fifo.qovex", "stdout.bin", "zero"};
        for (const auto& [name, content] : expected) expectedNames.push_back(name);
        std::sort(expectedNames.begin(), expectedNames.end());
        EXPECT_EQ(entryNames(dir_), expectedNames);
        for (const auto& [name, content] : expected) {
            if (fs::exists(dir_ / name)) {
                EXPECT_TRUE(fileBytes(dir_ / name) == content) << name;
            }
        }
        EXPECT_TRUE(fs::is_fifo(dir_ / "fifo") && fs::is_symlink(dir_ / "fifo-link"));
    }
    EXPECT_FALSE(fs::exists("/dev/null.qovex"));
}

}  // namespace

namespace {

// An output takes its input's owner and group where qovex may give them, as gzip's does (root
// tidying a user's files leaves them the user's); where it may not, the group alone, and where
// neither, its group gets no more than the input gave everyone. Run as root, each line as the
// user it names: the input's owner, group and mode, and the output's.
TEST_F(Qovex, OutputsTakeTheirInputsOwner) {
    if (geteuid() != 0) GTEST_SKIP() << "files of other users need root to set up";
    constexpr unsigned Nobody = 65534, Staff = 1234;
    const std::string asNobody = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
    const std::string asNobodyInStaff = "setpriv --reuid=65534 --regid=65534 --groups=1234 ";
    struct Case {
        std::string prefix;  // the user qovex runs as: root when empty
        std::string args;
        unsigned owner, group, mode;              // the input's
        unsigned outputOwner, outputGroup, outputMode;
        const char* output;
    } cases[] = {
        {"", "--rm f", Nobody, Nobody, 0600, Nobody, Nobody, 0600, "f.qovex"},
        {"", "-d --rm s.qovex", Nobody, Nobody, 0600, Nobody, Nobody, 0600, "s"},
        {"", "f", Nobody, Staff, 0640, Nobody, Staff, 0640, "f.qovex"},
        {"", "-o out f", 0, Staff, 0750, 0, Staff, 0750, "out"},
        {"", "-f f", Nobody, Nobody, 0644, Nobody, Nobody, 0644, "f.qovex"},  // replaces root's f.qovex
        // Not root: the owner cannot be given. The group can, to a member ...
        {asNobodyInStaff, "f", 0, Staff, 0640, Nobody, Staff, 0640, "f.qovex"},
        {asNobodyInStaff, "-d s.qovex", 0, Staff, 0660, Nobody, Staff, 0660, "s"},
        // ... and else the group of the output gets what the input gave others, no more.
        {asNobody, "f", 0, Staff, 0664, Nobody, Nobody, 0644, "f.qovex"},
        {asNobody, "f", 0, 0, 0674, Nobody, Nobody, 0644, "f.qovex"},
        {asNobody, "-d s.qovex", 0, 0, 0604, Nobody, Nobody, 0604, "s"},
        {asNobody, "f", Nobody, Nobody, 0640, Nobody, Nobody, 0640, "f.qovex"},  // their own file
    };
    const Bytes text = sampleText(3000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.prefix + c.args);
        emptyDirectory(dir_);
        chmod(dir_.c_str(), 0777);
        const bool compressing = c.args.find("-d") == std::string::npos;
        const fs::path input = dir_ / (compressing ? "f" : "s.qovex");
        writeFile(input, compressing ? text : engineStream(text));
        writeFile(dir_ / "f.qovex", bytesOf("earlier"));  // root's, 0644
        fs::remove(c.args.find("-f") != std::string::npos ? dir_ / "nothing" : dir_ / "f.qovex");
        ASSERT_EQ(chown(input.c_str(), c.owner, c.group), 0);
        ASSERT_EQ(chmod(input.c_str(), c.mode), 0);
        const Outcome o = qovex(c.args, "umask 022; " + c.prefix);
        ASSERT_EQ(o.exitCode, 0) << o.err;
        struct stat st;
        ASSERT_EQ(stat((dir_ / c.output).c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, c.outputOwner);
        EXPECT_EQ(st.st_gid, c.outputGroup);
        EXPECT_EQ(st.st_mode & 07777, c.outputMode);
        EXPECT_TRUE(fileBytes(dir_ / c.output) == (compressing ? engineStream(text) : text));
        EXPECT_EQ(fs::exists(input), c.args.find("--rm") == std::string::npos);
    }
    chmod(dir_.c_str(), 0755);
}

}  // namespace

namespace {

// A symbolic link where an output goes is replaced with -f as a directory entry, as gzip, xz and
// zstd replace it, and never written through: a link planted in a user's tree cannot make root
// overwrite or create a file elsewhere. Without -f such an output exists and is refused, and so
// is, in a tree that -r walks, a link to a device or FIFO; named as an output outside -r, a device
// or FIFO is still written in place, also behind a link.
TEST_F(Qovex, LinksWhereOutputsGoAreReplacedNotWrittenThrough) {
    const Bytes a = sampleText(4000), b = sampleText(3000), c = sampleBinary(2000);
    const Bytes streamA = engineStream(a), streamB = engineStream(b), streamC = engineStream(c);
    const Bytes precious = bytesOf("precious");
    const std::string exists = ": already exists; use -f to replace it\n";
    struct Case {
        std::string prefix;
        std::string args;
        int status;
        std::string message;
        std::map<std::string, Bytes> files;  // every regular file afterwards
        std::vector<std::string> links;      // the links that are still there
    };
    const std::vector<std::string> allLinks = {"d/a.qovex", "d/b.qovex", "d/c.qovex", "fifo-link", "null-link",
                                               "out-link"};
    const std::map<std::string, Bytes> before = {{"victim", precious}, {"d/a", a}, {"d/b", b}, {"d/c", c}};
    auto with = [&](std::map<std::string, Bytes> more) {
        std::map<std::string, Bytes> files = before;
        for (auto& [name, content] : more) files[name] = content;
        return files;
    };
    auto without = [&](std::initializer_list<std::string> gone) {
        std::vector<std::string> links;
        for (const auto& l : allLinks)
            if (std::find(gone.begin(), gone.end(), l) == gone.end()) links.push_back(l);
        return links;
    };
    const Case cases[] = {
        {"", "-r -f d", 0, "", with({{"d/a.qovex", streamA}, {"d/b.qovex", streamB}, {"d/c.qovex", streamC}}),
         without({"d/a.qovex", "d/b.qovex", "d/c.qovex"})},
        {"", "-r --rm -f d", 0, "", {{"victim", precious}, {"d/a.qovex", streamA}, {"d/b.qovex", streamB},
                                     {"d/c.qovex", streamC}},
         without({"d/a.qovex", "d/b.qovex", "d/c.qovex"})},
        {"", "-r d", 1, "qovex: d/a.qovex" + exists + "qovex: d/b.qovex" + exists + "qovex: d/c.qovex" + exists,
         before, allLinks},
        {"", "-f d/a", 0, "", with({{"d/a.qovex", streamA}}), without({"d/a.qovex"})},
        {"", "-f -o out-link d/a", 0, "", with({{"out-link", streamA}}), without({"out-link"})},
        {"", "-f -o null-link d/a", 0, "", with({{"null-link", streamA}}), without({"null-link"})},
        {"", "d/a", 1, "qovex: d/a.qovex" + exists, before, allLinks},
        {"", "-o out-link d/a", 1, "qovex: out-link" + exists, before, allLinks},
        // Named outside -r, without -f: devices and FIFOs written in place, also behind a link.
        {"", "-o null-link d/a", 0, "", before, allLinks},
        {"cat fifo > from-fifo & ", "-o fifo-link d/a", 0, "", with({{"from-fifo", streamA}}), allLinks},
        {"", "-f -o /dev/null d/a", 0, "", before, allLinks},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.prefix + k.args);
        emptyDirectory(dir_);
        fs::create_directory(dir_ / "d");
        for (const auto& [name, content] : before) writeFile(dir_ / name, content);
        fs::create_symlink("../victim", dir_ / "d" / "a.qovex");
        fs::create_symlink("../nowhere", dir_ / "d" / "b.qovex");  // dangling: nothing may be made there
        fs::create_symlink("/dev/null", dir_ / "d" / "c.qovex");
        fs::create_symlink("victim", dir_ / "out-link");
        fs::create_symlink("/dev/null", dir_ / "null-link");
        fs::create_symlink("fifo", dir_ / "fifo-link");
        ASSERT_EQ(mkfifo((dir_ / "fifo").c_str(), 0600), 0);
        const Outcome o = qovex(k.args, k.prefix);
        EXPECT_EQ(o.exitCode, k.status);
        EXPECT_EQ(o.err, k.message);
        std::map<std::string, Bytes> files;
        std::vector<std::string> links;
        for (const auto& e : fs::recursive_directory_iterator(dir_)) {
            const std::string name = e.path().lexically_relative(dir_).string();
            if (e.is_symlink()) links.push_back(name);
            else if (e.is_regular_file()) files[name] = fileBytes(e.path());
        }
        std::sort(links.begin(), links.end());
        EXPECT_EQ(links, k.links);
        EXPECT_EQ(files.size(), k.files.size());
        for (const auto& [name, content] : k.files)
            EXPECT_TRUE(files.count(name) && files[name] == content) << name;
        for (const auto& [name, content] : files) EXPECT_TRUE(k.files.count(name)) << "made: " << name;
        EXPECT_FALSE(fs::exists(dir_ / "nowhere"));
        EXPECT_TRUE(fs::is_fifo(dir_ / "fifo"));
    }
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
}

}  // namespace
