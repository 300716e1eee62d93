#include "main_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFont>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <QWidget>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <system_error>
#include <thread>

#include <sys/stat.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#include <signal.h>
#endif

#include "atomic_output.h"
#include "lzss_encoder.h"

namespace {

const char* const OutputName = "flag.qovex";

// The one engine of the process: it keeps its ring from one compression to the next.
LzssEncoder& processEncoder() {
    static LzssEncoder engine;
    return engine;
}

QString systemReason(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

#ifdef _WIN32
using NativeName = std::wstring;
NativeName nativeName(const QString& path) { return path.toStdWString(); }
#else
using NativeName = std::string;
NativeName nativeName(const QString& path) { return QFile::encodeName(path).toStdString(); }
#endif

// A name that AtomicOutput reports, in the form the window shows.
QString pathFromOutput(const std::string& name) {
#ifdef _WIN32
    return QString::fromStdString(name);  // UTF-8 there
#else
    return QFile::decodeName(name.c_str());
#endif
}

// Opens the file the user named, in the file system's encoding, so that the file shown is the
// file read.
std::FILE* openInput(const NativeName& name) {
#ifdef _WIN32
    return _wfopen(name.c_str(), L"rb");
#else
    return std::fopen(name.c_str(), "rb");
#endif
}

// The size of an open regular file, -1 for anything else (a FIFO, a device, a terminal), whose
// size is not known before its end.
std::int64_t regularFileSize(std::FILE* stream) {
#ifdef _WIN32
    struct _stat64 st;
    if (_fstat64(_fileno(stream), &st) != 0 || (st.st_mode & _S_IFMT) != _S_IFREG) return -1;
#else
    struct stat st;
    if (fstat(fileno(stream), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
#endif
    return static_cast<std::int64_t>(st.st_size);
}

#ifndef _WIN32
// Sent to the compression thread to break a blocking open() or read() (a FIFO without a writer,
// a writer that pauses, a terminal) once the user has cancelled.
int interruptSignal() { return SIGRTMIN + 1; }

extern "C" void ignoreInterrupt(int) {}

// Installed without SA_RESTART, so that the interrupted call fails with EINTR instead of
// resuming; the handler itself does nothing.
void installInterruptHandler() {
    static const bool installed = [] {
        struct sigaction action;
        std::memset(&action, 0, sizeof action);
        action.sa_handler = ignoreInterrupt;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        return sigaction(interruptSignal(), &action, nullptr) == 0;
    }();
    (void)installed;
}
#endif

}  // namespace

// One compression into "flag.qovex" on a thread of its own. The thread opens the input (which
// may block), then the temporary output, and runs the engine with this object as its observer.
// The GUI thread starts it, watches its progress, may cancel it, joins it and then, and only
// then, reads its outcome and commits or abandons the output.
class CompressionRun final : public ProgressObserver {
public:
    enum class Stage { StartFailed, InputFailed, OutputFailed, Encoded, Skipped };

    CompressionRun(LzssEncoder& engine, const QString& path) : engine_(engine), name_(nativeName(path)) {}
    CompressionRun(const CompressionRun&) = delete;
    CompressionRun& operator=(const CompressionRun&) = delete;
    ~CompressionRun() {
        if (thread_.joinable()) {
            requestCancel();
            waitBlocking();
        }
        join();
    }

    void start() {
#ifndef _WIN32
        installInterruptHandler();
#endif
        started_ = std::chrono::steady_clock::now();
        // No thread can be had when the process is at its limit of threads or memory: the run
        // then ends at once, as a failure that the window reports.
        try {
            thread_ = std::thread([this] { work(); });
        } catch (const std::system_error& error) {
            openError_ = error.code().value();
            stage_ = Stage::StartFailed;
            finished_.store(true);
        }
    }

    // Asks the run to stop: the engine stops at its next block, and a blocking open or read is
    // broken off. May be called any number of times.
    void requestCancel() {
        cancelRequested_.store(true);
        interrupt();
    }

    // Breaks off a blocking call of the thread once more, in case the last signal arrived just
    // before the call began. Does nothing unless the run has been cancelled.
    void interrupt() {
        if (!cancelRequested_.load() || finished_.load() || !thread_.joinable()) return;
#ifdef _WIN32
        if (HANDLE handle = static_cast<HANDLE>(threadHandle_.load())) CancelSynchronousIo(handle);
#else
        pthread_kill(thread_.native_handle(), interruptSignal());
#endif
    }

    // Waits for the end of a cancelled run without an event loop.
    void waitBlocking() {
        while (!finished_.load()) {
            interrupt();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    void join() {
        if (thread_.joinable()) thread_.join();
#ifdef _WIN32
        if (HANDLE handle = static_cast<HANDLE>(threadHandle_.exchange(nullptr))) CloseHandle(handle);
#endif
    }

    bool cancelRequested() const { return cancelRequested_.load(); }
    bool finished() const { return finished_.load(); }
    bool inputOpen() const { return inputOpen_.load(); }
    std::int64_t inputSize() const { return inputSize_.load(); }
    std::uint64_t bytesRead() const { return bytesRead_.load(); }
    double secondsSinceStart() const {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
    }

    // After join():
    Stage stage() const { return stage_; }
    int openError() const { return openError_; }
    const StreamResult& result() const { return result_; }
    double seconds() const { return seconds_; }
    AtomicOutput& output() { return output_; }

private:
    bool progress(std::uint64_t read, std::uint64_t) override {
        bytesRead_.store(read);
        return !cancelRequested_.load();
    }

    void work() {
#ifdef _WIN32
        HANDLE self = nullptr;
        DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &self, 0, FALSE,
                        DUPLICATE_SAME_ACCESS);
        threadHandle_.store(self);
#else
        sigset_t wake;
        sigemptyset(&wake);
        sigaddset(&wake, interruptSignal());
        pthread_sigmask(SIG_UNBLOCK, &wake, nullptr);
        // "flag.qovex" may be a FIFO, written in place: when its reader goes away, SIGPIPE would end
        // the whole program without a word. Blocked on this thread, the write fails with EPIPE
        // instead and is reported like any write error.
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
#endif
        std::FILE* input = openInput(name_);
        if (!input) {
            openError_ = errno;
            stage_ = Stage::InputFailed;
        } else {
            inputSize_.store(regularFileSize(input));
            inputOpen_.store(true);
            std::FILE* stream = nullptr;
            if (cancelRequested_.load()) {
                stage_ = Stage::Skipped;
            } else if (!(stream = output_.open(OutputName))) {
                openError_ = errno;
                stage_ = Stage::OutputFailed;
            }
            if (stream) {
                result_ = engine_.encode(input, stream, this);
                // The new file is flushed to the disk here, before the window commits it: that can
                // take seconds for a large output on a slow disk, during which the window has to go
                // on painting.
                if (result_.ok() && !cancelRequested_.load()) output_.flushAhead();
                stage_ = Stage::Encoded;
            } else {
                std::fclose(input);
            }
        }
        seconds_ = secondsSinceStart();
        finished_.store(true);
    }

    LzssEncoder& engine_;
    const NativeName name_;
    AtomicOutput output_;
    std::chrono::steady_clock::time_point started_;
    std::thread thread_;
#ifdef _WIN32
    std::atomic<void*> threadHandle_{nullptr};
#endif

    // Shared between the two threads while the run lasts.
    std::atomic<bool> cancelRequested_{false};
    std::atomic<bool> finished_{false};
    std::atomic<bool> inputOpen_{false};
    std::atomic<std::int64_t> inputSize_{-1};
    std::atomic<std::uint64_t> bytesRead_{0};

    // Written by the thread (or by start(), when no thread could be made) before finished_, read
    // by the GUI thread after join().
    Stage stage_ = Stage::Skipped;
    int openError_ = 0;
    StreamResult result_;
    double seconds_ = 0;
};

namespace {

// Sizes in decimal units, as file managers show them: "512 B", "12.3 kB", "2.4 MB", "1.1 GB".
QString formatSize(std::uint64_t bytes) {
    if (bytes < 1000) return QString("%1 B").arg(bytes);
    static const char* const units[] = {"kB", "MB", "GB", "TB", "PB", "EB"};
    double value = static_cast<double>(bytes) / 1000;
    int unit = 0;
    while (value >= 999.95 && unit < 5) {
        value /= 1000;
        ++unit;
    }
    return QString("%1 %2").arg(value, 0, 'f', 1).arg(units[unit]);
}

// "0.12 s" below ten seconds, "83.4 s" above.
QString formatSeconds(double seconds) { return QString("%1 s").arg(seconds, 0, 'f', seconds < 9.995 ? 2 : 1); }

// "photo.png: 2.4 MB → 1.9 MB (79.2 %) in 0.12 s"; the share is left out for an empty input.
QString summary(const QString& name, std::uint64_t in, std::uint64_t out, double seconds) {
    QString text = QString("%1: %2 %3 %4").arg(name, formatSize(in), QString(QChar(0x2192)), formatSize(out));
    if (in > 0) text += QString(" (%1 %)").arg(100.0 * static_cast<double>(out) / static_cast<double>(in), 0, 'f', 1);
    return text + " in " + formatSeconds(seconds);
}

// The name of the input as the user knows it: the file's own name, or the whole path when it has
// none ("/", "dir/").
QString displayName(const QString& path) {
    const QString name = QFileInfo(path).fileName();
    return name.isEmpty() ? path : name;
}

// Blocks user input to one window (clicks, keys, wheel, drops) while it is installed; Escape on
// that window calls `onEscape`. Other windows (the progress dialog) are left alone.
class InputBlocker final : public QObject {
public:
    InputBlocker(QWidget* window, std::function<void()> onEscape)
        : window_(window), onEscape_(std::move(onEscape)) {
        qApp->installEventFilter(this);
    }
    ~InputBlocker() override { qApp->removeEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (!isUserInput(event->type())) return false;
        auto* widget = qobject_cast<QWidget*>(watched);
        if (!widget || widget->window() != window_) return false;
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape)
            onEscape_();
        return true;
    }

private:
    static bool isUserInput(QEvent::Type type) {
        switch (type) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::Wheel:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::Shortcut:
        case QEvent::ContextMenu:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::TabletPress:
        case QEvent::TabletRelease:
        case QEvent::TabletMove:
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::Drop:
            return true;
        default:
            return false;
        }
    }

    QWidget* window_;
    std::function<void()> onEscape_;
};

// The dialog of a long compression: the input's name, a bar (the share done, or a busy bar when
// the input's size is not known), bytes read and throughput, and "Cancel". It is not modal in
// Qt's sense, because a window blocked by a modal dialog does not receive the window manager's
// close, and closing the main window must cancel the run; InputBlocker keeps the main window
// from reacting to input instead. Cancel, Escape and its close button all reject it.
class ProgressView {
public:
    ProgressView(QWidget* parent, const QString& name) : dialog_(parent), name_(name) {
        dialog_.setObjectName("compressionDialog");
        dialog_.setWindowTitle("Compressing");
        text_ = new QLabel(&dialog_);
        text_->setObjectName("progressText");
        text_->setMinimumWidth(360);
        bar_ = new QProgressBar(&dialog_);
        bar_->setObjectName("progressBar");
        bar_->setRange(0, 0);
        cancel_ = new QPushButton("Cancel", &dialog_);
        cancel_->setObjectName("cancelButton");
        cancel_->setAutoDefault(false);
        auto* buttons = new QHBoxLayout;
        buttons->addStretch();
        buttons->addWidget(cancel_);
        auto* layout = new QVBoxLayout(&dialog_);
        layout->addWidget(text_);
        layout->addWidget(bar_);
        layout->addLayout(buttons);
        QObject::connect(cancel_, &QPushButton::clicked, &dialog_, &QDialog::reject);
    }

    QDialog& dialog() { return dialog_; }

    void update(const CompressionRun& run) {
        if (!run.inputOpen()) {
            text_->setText(QString("Waiting for %1 to open").arg(name_));
            return;
        }
        const std::uint64_t read = run.bytesRead();
        const std::int64_t size = run.inputSize();
        QString line = formatSize(read);
        if (size >= 0) {
            const int share = size == 0 ? 1000 : static_cast<int>(qMin<double>(1000.0, 1000.0 * read / size));
            bar_->setRange(0, 1000);
            bar_->setValue(share);
            line += QString(" of %1 read (%2 %)").arg(formatSize(static_cast<std::uint64_t>(size))).arg(share / 10);
        } else {
            bar_->setRange(0, 0);
            line += " read";
        }
        const double seconds = run.secondsSinceStart();
        if (seconds > 0) line += QString(", %1/s").arg(formatSize(static_cast<std::uint64_t>(read / seconds)));
        text_->setText(QString("Compressing %1\n%2").arg(name_, line));
    }

private:
    QDialog dialog_;
    QString name_;
    QLabel* text_;
    QProgressBar* bar_;
    QPushButton* cancel_;
};

}  // namespace

void MainWindowForm::setUp(QMainWindow* window) {
    if (window->objectName().isEmpty()) window->setObjectName(QString::fromUtf8("MainWindow"));
    window->resize(800, 600);
    centralwidget = new QWidget(window);
    centralwidget->setObjectName(QString::fromUtf8("centralwidget"));
    gridLayoutWidget = new QWidget(centralwidget);
    gridLayoutWidget->setObjectName(QString::fromUtf8("gridLayoutWidget"));
    gridLayoutWidget->setGeometry(QRect(80, 60, 621, 451));
    gridLayout = new QGridLayout(gridLayoutWidget);
    gridLayout->setObjectName(QString::fromUtf8("gridLayout"));
    gridLayout->setContentsMargins(0, 0, 0, 0);
    label = new QLabel(gridLayoutWidget);
    label->setObjectName(QString::fromUtf8("label"));
    gridLayout->addWidget(label, 0, 0, 1, 1);
    pushButton = new QPushButton(gridLayoutWidget);
    pushButton->setObjectName(QString::fromUtf8("pushButton"));
    QFont font;
    font.setFamily(QString::fromUtf8("Times New Roman"));
    font.setPointSize(14);
    pushButton->setFont(font);
    gridLayout->addWidget(pushButton, 3, 0, 1, 1);
    pushButton_2 = new QPushButton(gridLayoutWidget);
    pushButton_2->setObjectName(QString::fromUtf8("pushButton_2"));
    pushButton_2->setFont(font);
    gridLayout->addWidget(pushButton_2, 2, 0, 1, 1);
    lineEdit = new QLineEdit(gridLayoutWidget);
    lineEdit->setObjectName(QString::fromUtf8("lineEdit"));
    gridLayout->addWidget(lineEdit, 1, 0, 1, 1);
    window->setCentralWidget(centralwidget);
    menubar = new QMenuBar(window);
    menubar->setObjectName(QString::fromUtf8("menubar"));
    menubar->setGeometry(QRect(0, 0, 800, 22));
    window->setMenuBar(menubar);
    statusbar = new QStatusBar(window);
    statusbar->setObjectName(QString::fromUtf8("statusbar"));
    window->setStatusBar(statusbar);

    window->setWindowTitle(QCoreApplication::translate("MainWindow", "Tarnwick", nullptr));
    label->setText(QString());
    pushButton->setText(QCoreApplication::translate("MainWindow", "compress", nullptr));
    pushButton_2->setText(QCoreApplication::translate("MainWindow", "OpenPic", nullptr));

    QMetaObject::connectSlotsByName(window);
}

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent, Qt::WindowFlags()), form(new MainWindowForm) {
    form->setUp(this);
#ifdef _WIN32
    setWindowIcon(QIcon(QString::fromUtf8(".\\Application.ico")));
#else
    setWindowIcon(QIcon(QString::fromUtf8("./Application.ico")));
#endif
    connect(form->pushButton_2, SIGNAL(clicked(bool)), this, SLOT(OpenImg()));
    connect(form->pushButton, SIGNAL(clicked(bool)), this, SLOT(EncodePic()));
    // Files dropped anywhere on the window, the line edit included, take the one path of drops.
    setAcceptDrops(true);
    form->lineEdit->setAcceptDrops(false);
}

MainWindow::~MainWindow() { delete form; }

void MainWindow::OpenImg() {
    takeChosenFile(QFileDialog::getOpenFileName(this, "please choose an image file", "",
                                                "Image Files(*.jpg *.png *.bmp *.pgm *.pbm);;All(*.*)", nullptr,
                                                QFileDialog::Options()));
}

void MainWindow::takeChosenFile(const QString& name) {
    QImage picture;
    if (!name.isEmpty() && picture.load(name, nullptr)) {
        const QPixmap full = QPixmap::fromImage(picture, Qt::AutoColor);
        const QPixmap scaled = full.scaled(form->label->size(), Qt::IgnoreAspectRatio, Qt::FastTransformation);
        form->label->setPixmap(scaled);
    }
    form->lineEdit->setText(QFileInfo(name).filePath());
}

namespace {

// The first local file of a drag, or an empty string.
QString droppedFile(const QMimeData* data) {
    if (!data || !data->hasUrls()) return QString();
    for (const QUrl& url : data->urls())
        if (url.isLocalFile()) return url.toLocalFile();
    return QString();
}

}  // namespace

void MainWindow::dragEnterEvent(QDragEnterEvent* event) {
    if (!droppedFile(event->mimeData()).isEmpty()) event->acceptProposedAction();
}

void MainWindow::dropEvent(QDropEvent* event) {
    const QString name = droppedFile(event->mimeData());
    if (name.isEmpty()) return;
    event->acceptProposedAction();
    takeChosenFile(name);
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (activeRun) {
        // EncodePic closes the window once the run has ended.
        closeAfterRun = true;
        activeRun->requestCancel();
        event->ignore();
        return;
    }
    QMainWindow::closeEvent(event);
}

void MainWindow::EncodePic() {
    if (activeRun) return;  // a second compression never starts inside the first
    const QString path = form->lineEdit->text();
    form->statusbar->clearMessage();
    if (path == QString("")) {
        QMessageBox::critical(this, "title", "Error!", QMessageBox::Ok, QMessageBox::NoButton);
        return;
    }

    // The engine runs on a thread of its own, since opening or reading the input can block for
    // good (a FIFO without a writer, a terminal) and /dev/zero never ends; this slot waits in a
    // local event loop meanwhile, so that the window repaints and the run can be cancelled.
    const QString name = displayName(path);
    CompressionRun run(processEncoder(), path);
    activeRun = &run;
    {
        InputBlocker blocker(this, [&run] { run.requestCancel(); });
        ProgressView progress(this, name);
        connect(&progress.dialog(), &QDialog::rejected, [&run] { run.requestCancel(); });

        // The thread touches nothing of Qt: a short timer asks it whether it is done, which costs
        // the event loop next to nothing and ends a short run within a few milliseconds.
        QEventLoop loop;
        QElapsedTimer clock;
        qint64 shownAt = -1;  // when the dialog was last brought up to date
        QTimer tick;
        tick.setInterval(10);
        connect(&tick, &QTimer::timeout, [&] {
            if (run.finished()) {
                loop.quit();
                return;
            }
            run.interrupt();  // again, for a cancelled run whose blocking call began after the last
            const qint64 now = clock.elapsed();
            if (shownAt < 0 && !run.cancelRequested() && now >= 500) {
                shownAt = now;
                progress.update(run);
                progress.dialog().show();
            } else if (shownAt >= 0 && now - shownAt >= 100) {
                shownAt = now;
                progress.update(run);
            }
        });
        clock.start();
        tick.start();
        run.start();
        loop.exec();
        // The loop ends when the run has; if it returns earlier, the application's exit() ended
        // it: stop the run and wait for it here.
        if (!run.finished()) {
            run.requestCancel();
            run.waitBlocking();
        }
        run.join();
        tick.stop();
        progress.dialog().hide();
    }
    activeRun = nullptr;

    QString failure;
    if (run.cancelRequested()) {
        form->statusbar->showMessage("Compression cancelled; flag.qovex unchanged.");
    } else if (run.stage() == CompressionRun::Stage::StartFailed) {
        failure = QString("Cannot start the compression: %1.").arg(systemReason(run.openError()));
    } else if (run.stage() == CompressionRun::Stage::InputFailed) {
        failure = QString("Cannot open \"%1\": %2.").arg(path, systemReason(run.openError()));
    } else if (run.stage() == CompressionRun::Stage::OutputFailed) {
        // The new content goes to a temporary file beside the output first; when the directory
        // takes none, "flag.qovex" itself may well be writable, so the directory is what to name.
        if (run.output().directoryFailed())
            failure = QString("Cannot create a temporary file for \"%1\" in \"%2\": %3.")
                          .arg(OutputName, QDir(pathFromOutput(run.output().failedName())).absolutePath(),
                               systemReason(run.openError()));
        else
            failure = QString("Cannot create \"%1\": %2.").arg(OutputName, systemReason(run.openError()));
    } else if (!run.result().ok()) {
        // The stream went to a temporary file that replaces "flag.qovex" only once it is complete,
        // so a failure never costs the earlier output, and "flag.qovex" itself can be the input.
        const bool reading = run.result().status == StreamStatus::ReadFailed;
        failure = QString("Compression failed: %1 on \"%2\": %3.")
                      .arg(describeStatus(run.result().status), reading ? path : QString(OutputName),
                           systemReason(run.result().systemError));
    } else if (!run.output().commit()) {
        failure = QString("Cannot replace \"%1\": %2.").arg(OutputName, systemReason(errno));
    } else {
        form->statusbar->showMessage(summary(name, run.result().bytesRead, run.result().bytesWritten, run.seconds()));
        QMessageBox::information(this, "title", "Success!", QMessageBox::Ok, QMessageBox::NoButton);
    }
    run.output().abandon();  // the temporary file of a run that did not commit, if any
    if (!failure.isEmpty()) QMessageBox::critical(this, "title", failure, QMessageBox::Ok, QMessageBox::NoButton);

    if (closeAfterRun) {
        closeAfterRun = false;
        close();
    }
}
