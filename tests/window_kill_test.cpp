// A real window process killed in the middle of a compression leaves the earlier "flag.qovex" as
// it was and no temporary file beside it.
//
// The program runs itself a second time as the window: `window_kill_test --window DIR INPUT`
// builds a MainWindow on the offscreen platform in DIR, types INPUT into the line edit and clicks
// "compress". The test side feeds INPUT, a FIFO, until the window is well into the run, then
// sends the signal. Whether the click returns at once or only after the run makes no difference.
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "files.h"
#include "main_window.h"

namespace fs = std::filesystem;

namespace {

int runWindow(const char* directory, const char* input) {
    if (chdir(directory) != 0) return 98;
    int argc = 1;
    char name[] = "tarnwick";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    MainWindow window;
    window.show();
    auto* lineEdit = window.findChild<QLineEdit*>("lineEdit");
    auto* compress = window.findChild<QPushButton*>("pushButton");
    if (!lineEdit || !compress) return 97;
    lineEdit->setText(QString::fromLocal8Bit(input));
    QTest::mouseClick(compress, Qt::LeftButton);
    return app.exec();
}

double now() {
    struct timespec t {};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

class WindowKill : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("window-kill-" + std::to_string(getpid()) + "-" + std::to_string(GetParam()));
        freshDirectory(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
};

TEST_P(WindowKill, MidCompressionLeavesTheEarlierOutputAndNothingElse) {
    const int sent = GetParam();
    std::ofstream(dir_ / "flag.qovex") << "earlier";
    ASSERT_EQ(mkfifo((dir_ / "input").c_str(), 0600), 0);

    const pid_t pid = fork();
    if (pid == 0) {
        const struct rlimit noCore = {0, 0};  // a core file would be a stray file of its own
        setrlimit(RLIMIT_CORE, &noCore);
        signal(SIGPIPE, SIG_DFL);
        execl("/proc/self/exe", "window_kill_test", "--window", dir_.c_str(), "input", static_cast<char*>(nullptr));
        _exit(99);
    }
    ASSERT_GT(pid, 0);

    // The window opens the FIFO once its run has started; until then there is no reader.
    int feed = -1;
    int status = 0;
    bool ended = false;
    for (const double deadline = now() + 120; feed < 0 && now() < deadline;) {
        feed = ::open((dir_ / "input").c_str(), O_WRONLY | O_NONBLOCK);
        if (feed >= 0 || errno != ENXIO) break;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            ended = true;
            break;
        }
        usleep(10000);
    }
    ASSERT_FALSE(ended) << "the window ended before it read its input, status " << status;
    ASSERT_GE(feed, 0) << "the window never opened its input";
    fcntl(feed, F_SETFL, 0);
    // A FIFO holds 64 KiB: once 4 MiB have gone in, the window is reading, its output is open and
    // most of the input has been coded.
    const std::string block(1 << 16, 'q');
    bool fed = true;
    for (int i = 0; i < 64 && fed; ++i) fed = write(feed, block.data(), block.size()) == static_cast<ssize_t>(block.size());
    EXPECT_TRUE(fed) << "the window stopped reading";

    kill(pid, sent);
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    close(feed);
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), sent);

    EXPECT_EQ(textOf(dir_ / "flag.qovex"), "earlier");
    const std::vector<std::string> names = entryNames(dir_);
    EXPECT_EQ(names, (std::vector<std::string>{"flag.qovex", "input"}));
}

INSTANTIATE_TEST_SUITE_P(Signals, WindowKill, ::testing::Values(SIGKILL, SIGTERM, SIGQUIT));

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--window") return runWindow(argv[2], argv[3]);
    signal(SIGPIPE, SIG_IGN);  // a write to a window that died fails here instead
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
