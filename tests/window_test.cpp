// The Tarnwick window on Qt's offscreen platform: its form, its two buttons and the message boxes
// and dialogs they open, driven through real clicks, and drops. Each test runs in a working
// directory of its own, since the window writes "flag.qovex" into the current one. Slow inputs
// are FIFOs fed (or not) by a thread of the test, and /dev/zero.
#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QAccessible>
#include <QAction>
#include <QIcon>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QPointer>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QTimer>
#include <QtTest>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "coding_run.h"
#include "command_line.h"
#include "formatting.h"
#include "lzss_decoder.h"
#include "lzss_encoder.h"
#include "main_window.h"
#include "progress_dialog.h"
#include "printable.h"

#ifndef TARNWICK_ICON_PATH
#error "TARNWICK_ICON_PATH must name the shipped Application.ico"
#endif

// Holds the first fsync() after `armed` is set until `released` (or a long while, so that a hold
// on the wrong thread cannot hang the test): a flush to a slow disk, made as long as a test needs.
namespace flushHold {
std::atomic<bool> armed{false}, waiting{false}, released{false};
}

extern "C" int fsync(int fd) {
    if (flushHold::armed.exchange(false)) {
        flushHold::waiting = true;
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!flushHold::released && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        flushHold::waiting = false;
    }
    return static_cast<int>(syscall(SYS_fsync, fd));
}

// Fails allocations with std::bad_alloc while armed: on every thread but the GUI thread
// (`offGuiThread`, the compression's thread), or on the thread that arms `onThisThread`. Not under
// ThreadSanitizer, which hides the races it cannot see inside Qt by the library that calls
// malloc() and free(): through a replaced operator new every call would come from here.
#if defined(__SANITIZE_THREAD__)
#define TARNWICK_FAILING_NEW 0
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TARNWICK_FAILING_NEW 0
#endif
#endif
#ifndef TARNWICK_FAILING_NEW
#define TARNWICK_FAILING_NEW 1
#endif

namespace allocationFailure {
std::atomic<bool> offGuiThread{false};
std::atomic<std::thread::id> guiThread{};
thread_local bool onThisThread = false;
bool now() {
    return onThisThread || (offGuiThread.load(std::memory_order_relaxed) && std::this_thread::get_id() != guiThread.load());
}
}  // namespace allocationFailure

#if TARNWICK_FAILING_NEW
void* operator new(std::size_t size) {
    if (allocationFailure::now()) throw std::bad_alloc();
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    if (allocationFailure::now()) return nullptr;
    return std::malloc(size ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
#endif

namespace {

struct SeenBox {
    QString title, text;
    QMessageBox::Icon icon;
    QMessageBox::StandardButtons buttons;
    QWidget* parent;
};

// Waits for modal widgets to appear while a click runs, and answers each with `answer`.
class ModalWatcher {
public:
    explicit ModalWatcher(std::function<void(QWidget*)> answer) : answer_(std::move(answer)) {
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            QWidget* modal = QApplication::activeModalWidget();
            if (!modal || modal == last_.data()) return;
            last_ = modal;
            ++count_;
            answer_(modal);
        });
        timer_.start();
    }
    int count() const { return count_; }

private:
    std::function<void(QWidget*)> answer_;
    QTimer timer_;
    QPointer<QWidget> last_;  // null once it is gone, so that a new widget at its address counts
    int count_ = 0;
};

QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeAll(const QString& path, const QByteArray& data) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
}

// The stream a fresh engine writes for `data` (at least 35 bytes long, so that what earlier
// compressions left in the window's engine plays no part).
QByteArray streamOf(const QByteArray& data) {
    auto engine = std::make_unique<LzssEncoder>();
    QTemporaryDir dir;
    const QString in = dir.filePath("in"), out = dir.filePath("out");
    writeAll(in, data);
    engine->encode(std::fopen(QFile::encodeName(in).constData(), "rb"),
                   std::fopen(QFile::encodeName(out).constData(), "wb"));
    return readAll(out);
}

QByteArray sample(int size, int seed) {
    QByteArray data;
    quint32 x = static_cast<quint32>(seed) * 2654435761u + 1;
    while (data.size() < size) {
        x = x * 1103515245u + 12345u;
        data.append("lorem ipsum dolor sit amet "[(x >> 16) % 27]);
    }
    return data;
}

// Counts the Show events of the progress dialog and the Paint events of one window, wherever
// they come from.
class EventCounter : public QObject {
public:
    explicit EventCounter(QWidget* window) : window_(window) { qApp->installEventFilter(this); }
    ~EventCounter() override { qApp->removeEventFilter(this); }
    int dialogShows = 0;
    int windowPaints = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show && watched->objectName() == "compressionDialog") ++dialogShows;
        if (event->type() == QEvent::Paint && watched == window_) ++windowPaints;
        return false;
    }

private:
    QWidget* window_;
};

// The figure of bytes read that the progress text shows ("1.0 MB read"), in bytes; -1 if none.
double bytesShown(const QString& text) {
    const QRegularExpressionMatch m =
        QRegularExpression("\\n([0-9.]+) (B|kB|MB|GB) (?:of .* )?read").match(text);
    if (!m.hasMatch()) return -1;
    const QStringList units = {"B", "kB", "MB", "GB"};
    double value = m.captured(1).toDouble();
    for (int i = units.indexOf(m.captured(2)); i > 0; --i) value *= 1000;
    return value;
}

// Descriptors of this process open on anything under `dir`.
QStringList descriptorsUnder(const QString& dir) {
    QStringList open;
    const QString canonical = QDir(dir).canonicalPath();
    for (const QString& fd : QDir("/proc/self/fd").entryList(QDir::Files | QDir::System)) {
        const QString target = QFile::symLinkTarget("/proc/self/fd/" + fd);
        if (target.startsWith(canonical + "/")) open << target;
    }
    return open;
}

// A thread that opens a FIFO for writing (which waits for the reader) and feeds it through
// `feed`, which gets the descriptor and a flag that turns true when the test is over.
class FifoWriter {
public:
    FifoWriter(const QString& path, std::function<void(int fd, const std::atomic<bool>& stop)> feed)
        : thread_([this, name = QFile::encodeName(path), feed] {
              // Non-blocking open fails until the reader is there; polling keeps the thread
              // stoppable when the reader never comes.
              int fd = -1;
              while (!stop_ && (fd = ::open(name.constData(), O_WRONLY | O_NONBLOCK)) < 0)
                  std::this_thread::sleep_for(std::chrono::milliseconds(5));
              if (fd < 0) return;
              fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
              feed(fd, stop_);
              ::close(fd);
          }) {}
    ~FifoWriter() {
        stop_ = true;
        thread_.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

bool writeFully(int fd, const QByteArray& data) {
    qsizetype done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.constData() + done, static_cast<size_t>(data.size() - done));
        if (n <= 0) return false;
        done += n;
    }
    return true;
}

}  // namespace

class WindowTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> workDir;
    std::unique_ptr<MainWindow> window;
    QString originalDir;

    template <class T>
    T* child(const char* name) {
        return window->findChild<T*>(QString::fromLatin1(name));
    }
    QLineEdit* lineEdit() { return child<QLineEdit>("lineEdit"); }
    QLabel* label() { return child<QLabel>("label"); }
    QPixmap shown() { return label()->pixmap(Qt::ReturnByValue); }

    struct Click {
        int boxes = 0;      // message boxes shown
        SeenBox box{};      // the last of them
        int dialogShows = 0;  // times the progress dialog was shown
        int paints = 0;     // paint events of the window while the progress dialog showed
        QStringList progress;  // the texts of the progress dialog, as seen while it showed
        qint64 milliseconds = 0;  // from the click until the run and its message boxes were done
    };

    // Clicks "compress" with `text` in the line edit and answers every message box with OK.
    // While the progress dialog shows, `whileShown` is called every few milliseconds.
    Click click(const QString& text, std::function<void(QDialog*)> whileShown = {}) {
        lineEdit()->setText(text);
        Click seen;
        ModalWatcher watcher([&seen](QWidget* modal) {
            auto* message = qobject_cast<QMessageBox*>(modal);
            if (!message) return;
            ++seen.boxes;
            seen.box = {message->windowTitle(), message->text(), message->icon(), message->standardButtons(),
                        message->parentWidget()};
            message->button(QMessageBox::Ok)->click();
        });
        EventCounter counter(window.get());
        int paintsBefore = -1;
        QTimer poll;
        poll.setInterval(5);
        connect(&poll, &QTimer::timeout, [&] {
            auto* dialog = window->findChild<QDialog*>("compressionDialog");
            if (!dialog || !dialog->isVisible()) return;
            if (paintsBefore < 0) paintsBefore = counter.windowPaints;
            seen.paints = counter.windowPaints - paintsBefore;
            const QString shown = dialog->findChild<QLabel*>("progressText")->text();
            if (seen.progress.isEmpty() || seen.progress.last() != shown) seen.progress << shown;
            if (whileShown) whileShown(dialog);
        });
        poll.start();
        QElapsedTimer clock;
        clock.start();
        QTest::mouseClick(child<QPushButton>("pushButton"), Qt::LeftButton);
        seen.milliseconds = clock.elapsed();
        seen.dialogShows = counter.dialogShows;
        return seen;
    }

    // Clicks "compress" and returns the one message box that it showed, closed with OK; a run
    // this short shows no progress dialog, unless the machine made it slow (the dialog shows
    // once a run has taken half a second, and a slow disk can take that for the data's sync).
    SeenBox compress(const QString& text) {
        const Click seen = click(text);
        [&] {
            QCOMPARE(seen.boxes, 1);
            if (seen.milliseconds < 500) QCOMPARE(seen.dialogShows, 0);
        }();
        return seen.box;
    }

    QString status() { return window->statusBar()->currentMessage(); }

    void expectCancelled(const Click& seen) {
        QCOMPARE(seen.boxes, 0);
        QCOMPARE(seen.dialogShows, 1);
        QCOMPARE(status(), QString("Compression cancelled; flag.qovex unchanged."));
        QCOMPARE(readAll("flag.qovex"), QByteArray("earlier output"));
        QVERIFY2(descriptorsUnder(workDir->path()).isEmpty(), qPrintable(descriptorsUnder(workDir->path()).join(' ')));
    }

    // Clicks "OpenPic" and answers the file dialog with `path`, or cancels it when `path` is null.
    void openPicture(const QString& path) {
        QString caption, filter;
        ModalWatcher watcher([&](QWidget* modal) {
            auto* dialog = qobject_cast<QFileDialog*>(modal);
            if (!dialog) return;
            caption = dialog->windowTitle();
            filter = dialog->nameFilters().join(";;");
            if (path.isNull()) {
                dialog->reject();
            } else {
                dialog->selectFile(path);
                static_cast<QDialog*>(dialog)->accept();  // QFileDialog hides it
            }
        });
        QTest::mouseClick(child<QPushButton>("pushButton_2"), Qt::LeftButton);
        [&] {
            QCOMPARE(watcher.count(), 1);
            QCOMPARE(caption, QString("please choose an image file"));
            QCOMPARE(filter, QString("Image Files(*.jpg *.png *.bmp *.pgm *.pbm);;All(*.*)"));
        }();
    }

    void expectSuccess(const SeenBox& box) {
        QCOMPARE(box.title, QString("title"));
        QCOMPARE(box.text, QString("Success!"));
        QCOMPARE(box.icon, QMessageBox::Information);
        QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        QCOMPARE(box.parent, static_cast<QWidget*>(window.get()));
    }

    // The status bar after a success: "NAME: IN → OUT (SHARE %) in SECONDS s → OUTPUT in DIR",
    // sizes rounded in decimal units, the share left out for an empty input and for a
    // decompression (a `written` file that is not `compressed`); OUTPUT and DIR name the file
    // written, here "flag.qovex" in the working directory unless given.
    void expectSummary(const QString& name, qint64 in, qint64 out, const QString& written = QString(),
                       bool compressed = false) {
        const bool share = written.isEmpty() || compressed;
        const QFileInfo output(written.isEmpty() ? QDir::current().absoluteFilePath("flag.qovex") : written);
        const QRegularExpressionMatch m =
            QRegularExpression(QString::fromUtf8("^(.*): ([0-9.]+) (B|kB|MB) \u2192 ([0-9.]+) (B|kB|MB)"
                                                 "(?: \\(([0-9]+\\.[0-9]) %\\))? in [0-9]+\\.[0-9]{1,2} s"
                                                 " \u2192 (.*) in (.*)$"))
                .match(status());
        QVERIFY2(m.hasMatch(), qPrintable(status()));
        QCOMPARE(m.captured(1), name);
        QCOMPARE(m.captured(7), output.fileName());
        QCOMPARE(m.captured(8), output.absolutePath());
        if (!share) QVERIFY2(m.captured(6).isEmpty(), qPrintable(status()));
        const auto bytes = [](const QString& number, const QString& unit) {
            return number.toDouble() * (unit == "B" ? 1 : unit == "kB" ? 1e3 : 1e6);
        };
        const auto close = [](double shown, double exact, double step) { return std::abs(shown - exact) <= step / 2 + 1e-9; };
        const double unitIn = m.captured(3) == "B" ? 1 : m.captured(3) == "kB" ? 100 : 1e5;
        const double unitOut = m.captured(5) == "B" ? 1 : m.captured(5) == "kB" ? 100 : 1e5;
        QVERIFY2(close(bytes(m.captured(2), m.captured(3)), in, unitIn), qPrintable(status()));
        QVERIFY2(close(bytes(m.captured(4), m.captured(5)), out, unitOut), qPrintable(status()));
        if (in == 0 || !share) {
            QVERIFY2(m.captured(6).isEmpty(), qPrintable(status()));
        } else {
            QVERIFY2(close(m.captured(6).toDouble(), 100.0 * out / in, 0.1), qPrintable(status()));
        }
    }

    void expectFailure(const SeenBox& box, const QString& part1, const QString& part2) {
        QCOMPARE(box.title, QString("title"));
        QCOMPARE(box.icon, QMessageBox::Critical);
        QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        QVERIFY2(box.text.contains(part1) && box.text.contains(part2), qPrintable(box.text));
    }

    static QImage picture(int w, int h) {
        // Left half red, right half blue, so that stretching shows in the pixels.
        QImage image(w, h, QImage::Format_RGB32);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) image.setPixel(x, y, x < w / 2 ? qRgb(255, 0, 0) : qRgb(0, 0, 255));
        return image;
    }

private slots:
    void initTestCase() {
        // A FIFO writer whose reader has gone gets EPIPE rather than the signal.
        signal(SIGPIPE, SIG_IGN);
        allocationFailure::guiThread = std::this_thread::get_id();
    }

    void init() {
        originalDir = QDir::currentPath();
        workDir = std::make_unique<QTemporaryDir>();
        QVERIFY(workDir->isValid());
        QVERIFY(QDir::setCurrent(workDir->path()));
        QVERIFY(QFile::copy(TARNWICK_ICON_PATH, "Application.ico"));
        window = std::make_unique<MainWindow>();
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    }

    void cleanup() {
        window.reset();
        QDir::setCurrent(originalDir);
        workDir.reset();
    }

    void form_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("className");
        QTest::addColumn<QString>("parentName");
        QTest::addColumn<int>("row");  // grid row, -1 outside the grid
        QTest::addColumn<QString>("fontFamily");
        QTest::addColumn<int>("pointSize");
        QTest::addColumn<QString>("text");
        const QString defaultFamily = QApplication::font().family();
        const int defaultSize = QApplication::font().pointSize();
        QTest::newRow("centralwidget") << "centralwidget" << "QWidget" << "MainWindow" << -1 << defaultFamily
                                       << defaultSize << "";
        QTest::newRow("gridLayoutWidget") << "gridLayoutWidget" << "QWidget" << "centralwidget" << -1
                                          << defaultFamily << defaultSize << "";
        QTest::newRow("label") << "label" << "QLabel" << "gridLayoutWidget" << 0 << defaultFamily << defaultSize
                               << "";
        QTest::newRow("lineEdit") << "lineEdit" << "QLineEdit" << "gridLayoutWidget" << 1 << defaultFamily
                                  << defaultSize << "";
        QTest::newRow("pushButton_2") << "pushButton_2" << "QPushButton" << "gridLayoutWidget" << 2
                                      << "Times New Roman" << 14 << "OpenPic";
        QTest::newRow("pushButton") << "pushButton" << "QPushButton" << "gridLayoutWidget" << 3
                                    << "Times New Roman" << 14 << "compress";
        QTest::newRow("menubar") << "menubar" << "QMenuBar" << "MainWindow" << -1 << defaultFamily << defaultSize
                                 << "";
        QTest::newRow("statusbar") << "statusbar" << "QStatusBar" << "MainWindow" << -1 << defaultFamily
                                   << defaultSize << "";
    }

    void form() {
        QFETCH(QString, name);
        QFETCH(QString, className);
        QFETCH(QString, parentName);
        QFETCH(int, row);
        QFETCH(QString, fontFamily);
        QFETCH(int, pointSize);
        QFETCH(QString, text);
        auto* widget = window->findChild<QWidget*>(name);
        QVERIFY(widget);
        QCOMPARE(QString(widget->metaObject()->className()), className);
        QCOMPARE(widget->parent()->objectName(), parentName);
        QCOMPARE(widget->font().family(), fontFamily);
        QCOMPARE(widget->font().pointSize(), pointSize);
        if (auto* button = qobject_cast<QPushButton*>(widget)) QCOMPARE(button->text(), text);
        if (auto* l = qobject_cast<QLabel*>(widget)) QCOMPARE(l->text(), text);
        if (auto* edit = qobject_cast<QLineEdit*>(widget)) QCOMPARE(edit->text(), text);
        auto* grid = child<QGridLayout>("gridLayout");
        const int index = grid->indexOf(widget);
        QCOMPARE(index >= 0, row >= 0);
        if (row >= 0) {
            int r, c, rowSpan, columnSpan;
            grid->getItemPosition(index, &r, &c, &rowSpan, &columnSpan);
            QCOMPARE(QList<int>({r, c, rowSpan, columnSpan}), QList<int>({row, 0, 1, 1}));
            QCOMPARE(grid->itemAt(index)->alignment(), Qt::Alignment());
        }
    }

    void window_shell() {
        QCOMPARE(window->objectName(), QString("MainWindow"));
        QCOMPARE(window->windowTitle(), QString("Tarnwick"));
        QCOMPARE(window->size(), QSize(800, 600));
        QCOMPARE(window->centralWidget(), child<QWidget>("centralwidget"));
        QCOMPARE(window->menuBar(), child<QMenuBar>("menubar"));
        // Two menus, File and Help: their entries, their shortcuts, and what each does is tested
        // below.
        QCOMPARE(window->menuBar()->actions().size(), 2);
        QMenu* help = window->menuBar()->actions().last()->menu();
        QVERIFY(help);
        QCOMPARE(help->title(), QString("&Help"));
        QCOMPARE(help->actions().size(), 1);
        QCOMPARE(help->actions().first()->text(), QString("&About Tarnwick"));
        QMenu* file = window->menuBar()->actions().first()->menu();
        QVERIFY(file);
        QCOMPARE(file->title(), QString("&File"));
        QStringList entries;
        for (QAction* action : file->actions())
            entries << (action->isSeparator() ? QString("-") : action->text() + " " + action->shortcut().toString());
        QCOMPARE(entries, QStringList({QString::fromUtf8("&Open picture\u2026 Ctrl+O"), "&Compress ",
                                       QString::fromUtf8("Compress &to\u2026 "),
                                       QString::fromUtf8("&Decompress\u2026 "), "-", "&Quit Ctrl+Q"}));
        QCOMPARE(window->statusBar(), child<QStatusBar>("statusbar"));
        QCOMPARE(window->statusBar()->currentMessage(), QString());
        auto* grid = child<QGridLayout>("gridLayout");
        QCOMPARE(grid->parentWidget(), child<QWidget>("gridLayoutWidget"));
        QCOMPARE(grid->contentsMargins(), QMargins(0, 0, 0, 0));
        QVERIFY(shown().isNull());

        // At the default size the container stands at its place; the window's other sizes move
        // and resize it (see layout), and back at the default size it stands there again.
        for (QSize size : {QSize(800, 600), QSize(1000, 750), QSize(500, 400), QSize(800, 600)}) {
            window->resize(size);
            QApplication::processEvents();
            if (size == QSize(800, 600)) QCOMPARE(child<QWidget>("gridLayoutWidget")->geometry(), QRect(80, 60, 621, 451));
        }
        // Top to bottom: preview, line edit, OpenPic, compress.
        QVERIFY(label()->y() < lineEdit()->y());
        QVERIFY(lineEdit()->y() < child<QPushButton>("pushButton_2")->y());
        QVERIFY(child<QPushButton>("pushButton_2")->y() < child<QPushButton>("pushButton")->y());
        // Focus follows creation order: compress, OpenPic, then the line edit.
        QWidget* first = child<QPushButton>("pushButton");
        QCOMPARE(first->nextInFocusChain(), static_cast<QWidget*>(child<QPushButton>("pushButton_2")));
        QCOMPARE(first->nextInFocusChain()->nextInFocusChain(), static_cast<QWidget*>(lineEdit()));
    }

    void meta_object() {
        const QMetaObject* meta = window->metaObject();
        QCOMPARE(QString(meta->className()), QString("MainWindow"));
        QCOMPARE(meta->superClass(), &QMainWindow::staticMetaObject);
        QCOMPARE(meta->methodCount() - meta->methodOffset(), 2);
        const char* names[] = {"OpenImg()", "EncodePic()"};
        for (int i = 0; i < 2; ++i) {
            const QMetaMethod m = meta->method(meta->methodOffset() + i);
            QCOMPARE(m.methodSignature(), QByteArray(names[i]));
            QCOMPARE(m.methodType(), QMetaMethod::Slot);
            QCOMPARE(m.access(), QMetaMethod::Private);
        }
        QCOMPARE(window->qt_metacast("MainWindow"), static_cast<void*>(window.get()));
    }

    void icon_from_working_directory() {
        const QList<QSize> sizes = window->windowIcon().availableSizes();
        for (int side : {16, 32, 48, 64}) QVERIFY(sizes.contains(QSize(side, side)));
        QVERIFY(!window->windowIcon().pixmap(32).isNull());
        QCOMPARE(window->windowIcon().pixmap(32).toImage(), QIcon("Application.ico").pixmap(32).toImage());
    }

    void icon_fallback() {
        // Without Application.ico in the working directory the window takes "tarnwick" from the
        // icon theme, and without that the icon built into the program: the shipped one.
        QVERIFY(QFile::remove("Application.ico"));
        const QStringList searchPaths = QIcon::themeSearchPaths();
        const QString themeName = QIcon::themeName();
        struct Restore {
            QStringList paths;
            QString name;
            ~Restore() {
                QIcon::setThemeSearchPaths(paths);
                QIcon::setThemeName(name);
            }
        } restore{searchPaths, themeName};
        QVERIFY(QDir().mkpath("icons/probe/48x48/apps"));
        QVERIFY(writeAll("icons/probe/index.theme",
                         "[Icon Theme]\nName=probe\nDirectories=48x48/apps\n\n[48x48/apps]\nSize=48\nType=Fixed\n"));
        QImage green(48, 48, QImage::Format_ARGB32);
        green.fill(qRgb(0, 160, 0));
        QVERIFY(green.save("icons/probe/48x48/apps/tarnwick.png"));
        QIcon::setThemeSearchPaths({QDir::current().absoluteFilePath("icons")});
        QIcon::setThemeName("probe");
        {
            MainWindow themed;
            const QImage shownIcon = themed.windowIcon().pixmap(48).toImage();
            QVERIFY(!shownIcon.isNull());
            QCOMPARE(QColor(shownIcon.pixel(24, 24)), QColor(0, 160, 0));
        }
        QVERIFY(QDir("icons").removeRecursively());
        QIcon::setThemeSearchPaths({QDir::current().absoluteFilePath("no-icons")});
        QIcon::setThemeName("none");
        MainWindow builtIn;
        QVERIFY(!builtIn.windowIcon().pixmap(32).isNull());
        QCOMPARE(builtIn.windowIcon().pixmap(32).toImage(), QIcon(TARNWICK_ICON_PATH).pixmap(32).toImage());
    }

    void layout_data() {
        QTest::addColumn<QSize>("size");
        QTest::newRow("500x400") << QSize(500, 400);
        QTest::newRow("800x600") << QSize(800, 600);
        QTest::newRow("1400x1000") << QSize(1400, 1000);
        QTest::newRow("below the minimum") << QSize(100, 80);
    }

    void layout() {
        // Every control lies wholly inside the window and is big enough to use: buttons and line
        // edit at least as high as they ask to be and as wide as their texts, the preview not
        // empty. The grid fills the same share of the window at every size.
        QFETCH(QSize, size);
        window->resize(size);
        QApplication::processEvents();
        const QSize actual = window->size();
        QCOMPARE(actual, size.expandedTo(window->minimumSize()));
        QVERIFY(window->minimumSize().width() >= 300 && window->minimumSize().height() >= 240);
        const QRect inside = window->rect();
        for (const char* name : {"label", "lineEdit", "pushButton", "pushButton_2", "menubar", "statusbar"}) {
            auto* widget = child<QWidget>(name);
            const QRect placed(widget->mapTo(window.get(), QPoint(0, 0)), widget->size());
            QVERIFY2(widget->isVisible(), name);
            QVERIFY2(inside.contains(placed), qPrintable(QString("%1 at %2,%3 %4x%5 in %6x%7")
                                                           .arg(name).arg(placed.x()).arg(placed.y())
                                                           .arg(placed.width()).arg(placed.height())
                                                           .arg(actual.width()).arg(actual.height())));
        }
        for (const char* name : {"pushButton", "pushButton_2"}) {
            auto* button = child<QPushButton>(name);
            QVERIFY2(button->height() >= button->sizeHint().height(), name);
            QVERIFY2(button->width() >= button->fontMetrics().horizontalAdvance(button->text()), name);
        }
        QVERIFY(lineEdit()->height() >= lineEdit()->sizeHint().height());
        QVERIFY(lineEdit()->width() >= 100);
        QVERIFY(label()->height() >= 40 && label()->width() >= 100);
        // Top to bottom as at the default size, and nothing overlaps.
        QVERIFY(label()->geometry().bottom() < lineEdit()->y());
        QVERIFY(lineEdit()->geometry().bottom() < child<QPushButton>("pushButton_2")->y());
        QVERIFY(child<QPushButton>("pushButton_2")->geometry().bottom() < child<QPushButton>("pushButton")->y());
        const QRect grid = child<QWidget>("gridLayoutWidget")->geometry();
        const QSize central = window->centralWidget()->size();
        if (size == QSize(800, 600)) QCOMPARE(grid, QRect(80, 60, 621, 451));
        if (size.width() > 800) {
            // A larger window: the grid grows with it and keeps margins on both sides.
            QVERIFY(grid.width() > 621 && grid.height() > 451);
            QVERIFY(grid.x() > 80 && grid.y() > 60);
            QVERIFY(central.width() - grid.right() > 99);
            QVERIFY(std::abs(grid.width() / double(central.width()) - 621 / 800.0) < 0.01);
        }
    }

    void return_presses_the_focused_button_data() {
        QTest::addColumn<int>("key");
        QTest::newRow("Return") << int(Qt::Key_Return);
        QTest::newRow("Enter") << int(Qt::Key_Enter);
    }

    void return_presses_the_focused_button() {
        QFETCH(int, key);
        const Qt::KeyboardModifiers modifiers = key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier;
        // On "compress": the click of the button, with its box.
        QVERIFY(writeAll("input", sample(2000, 40)));
        lineEdit()->setText("input");
        auto* compressButton = child<QPushButton>("pushButton");
        compressButton->setFocus();
        int boxes = 0;
        QString text;
        {
            ModalWatcher watcher([&](QWidget* modal) {
                if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                    ++boxes;
                    text = box->text();
                    box->button(QMessageBox::Ok)->click();
                }
            });
            QTest::keyClick(compressButton, Qt::Key(key), modifiers);
            QTRY_COMPARE(boxes, 1);
        }
        QCOMPARE(text, QString("Success!"));
        QCOMPARE(readAll("flag.qovex"), streamOf(sample(2000, 40)));
        // On "OpenPic": its file dialog.
        auto* openButton = child<QPushButton>("pushButton_2");
        openButton->setFocus();
        int dialogs = 0;
        {
            ModalWatcher watcher([&](QWidget* modal) {
                if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
                    ++dialogs;
                    dialog->reject();
                }
            });
            QTest::keyClick(openButton, Qt::Key(key), modifiers);
            QTRY_COMPARE(dialogs, 1);
        }
        QCOMPARE(lineEdit()->text(), QString());
        // In the line edit, after a typed path: a click of "compress", once.
        QVERIFY(writeAll("typed", sample(2500, 42)));
        lineEdit()->setFocus();
        QTest::keyClicks(lineEdit(), "typed");
        boxes = 0;
        {
            ModalWatcher watcher([&](QWidget* modal) {
                if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                    ++boxes;
                    text = box->text();
                    box->button(QMessageBox::Ok)->click();
                }
            });
            QSignalSpy clicks(compressButton, &QPushButton::clicked);
            QTest::keyClick(lineEdit(), Qt::Key(key), modifiers);
            QTRY_COMPARE(boxes, 1);
            QCOMPARE(clicks.count(), 1);
        }
        QCOMPARE(text, QString("Success!"));
        QCOMPARE(readAll("flag.qovex"), streamOf(sample(2500, 42)));
        QCOMPARE(lineEdit()->text(), QString("typed"));
    }

    void menu_entries() {
        // "Open picture…" and Ctrl+O run OpenImg, "Compress" runs EncodePic, Ctrl+Q closes.
        const QString path = QDir::current().absoluteFilePath("menu.png");
        QVERIFY(picture(60, 30).save(path));
        for (bool shortcut : {false, true}) {
            lineEdit()->clear();
            label()->clear();
            int dialogs = 0;
            ModalWatcher watcher([&](QWidget* modal) {
                auto* dialog = qobject_cast<QFileDialog*>(modal);
                if (!dialog) return;
                ++dialogs;
                QCOMPARE(dialog->windowTitle(), QString("please choose an image file"));
                dialog->selectFile(path);
                static_cast<QDialog*>(dialog)->accept();
            });
            if (shortcut) {
                window->activateWindow();
                QVERIFY(QTest::qWaitForWindowActive(window.get()));
                QTest::keyClick(window.get(), Qt::Key_O, Qt::ControlModifier);
            } else {
                child<QAction>("actionOpenPicture")->trigger();
            }
            QTRY_COMPARE(dialogs, 1);
            QCOMPARE(lineEdit()->text(), path);
            QCOMPARE(shown().size(), label()->size());
        }
        int boxes = 0;
        {
            ModalWatcher watcher([&](QWidget* modal) {
                if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                    ++boxes;
                    box->button(QMessageBox::Ok)->click();
                }
            });
            child<QAction>("actionCompress")->trigger();
        }
        QCOMPARE(boxes, 1);
        QCOMPARE(readAll("flag.qovex"), streamOf(readAll(path)));
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        QTest::keyClick(window.get(), Qt::Key_Q, Qt::ControlModifier);
        QTRY_VERIFY(!window->isVisible());
    }

    void accessible_names_data() {
        QTest::addColumn<QString>("name");         // object name
        QTest::addColumn<QString>("spoken");       // accessible name
        QTest::addColumn<QString>("description");  // a word the description holds, or empty for none
        QTest::newRow("label") << "label" << "Preview" << "picture";
        QTest::newRow("lineEdit") << "lineEdit" << "Path of the file to compress" << "";
        QTest::newRow("pushButton") << "pushButton" << "compress" << "flag.qovex";
        QTest::newRow("pushButton_2") << "pushButton_2" << "OpenPic" << "previews";
        QTest::newRow("statusbar") << "statusbar" << "Status" << "";
    }

    void accessible_names() {
        // What assistive technology reads for each control, through Qt's accessibility interface.
        QFETCH(QString, name);
        QFETCH(QString, spoken);
        QFETCH(QString, description);
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(child<QWidget>(qPrintable(name)));
        QVERIFY(accessible);
        QCOMPARE(accessible->text(QAccessible::Name), spoken);
        if (description.isEmpty())
            QCOMPARE(accessible->text(QAccessible::Description), QString());
        else
            QVERIFY2(accessible->text(QAccessible::Description).contains(description),
                     qPrintable(accessible->text(QAccessible::Description)));
    }

    void status_is_readable_by_assistive_technology() {
        // After a run the status bar's accessible description is its message in full, even where
        // the bar elides it (Qt tells assistive technology of each change of a description); a
        // later message (a cancel) takes its place.
        QString deep = workDir->path();
        for (int i = 0; i < 8; ++i) deep += QString("/a-rather-long-folder-name-%1").arg(i);
        QVERIFY(QDir().mkpath(deep));
        QVERIFY(QDir::setCurrent(deep));
        QVERIFY(writeAll("input", sample(3000, 43)));
        expectSuccess(compress("input"));
        auto* bar = window->statusBar();
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(bar);
        const QString described = accessible->text(QAccessible::Description);
        QVERIFY2(status().contains(QChar(0x2026)), qPrintable(status()));  // elided on screen
        QVERIFY2(described.startsWith("input: 3.0 kB \u2192 ") && described.endsWith(" in " + deep),
                 qPrintable(described));
        QCOMPARE(described, bar->toolTip());
        bar->showMessage("Compression cancelled; flag.qovex unchanged.");
        QCOMPARE(accessible->text(QAccessible::Description), QString("Compression cancelled; flag.qovex unchanged."));
    }

    void about_box() {
        // Help > About Tarnwick: the version, the licence and one line on what it does, in a box
        // of the window's.
        QString title, text;
        QWidget* parent = nullptr;
        int boxes = 0;
        {
            ModalWatcher watcher([&](QWidget* modal) {
                auto* box = qobject_cast<QMessageBox*>(modal);
                if (!box) return;
                ++boxes;
                title = box->windowTitle();
                text = box->text();
                parent = box->parentWidget();
                box->button(QMessageBox::Ok)->click();
            });
            child<QAction>("actionAbout")->trigger();
        }
        QCOMPARE(boxes, 1);
        QCOMPARE(title, QString("About Tarnwick"));
        QCOMPARE(parent, static_cast<QWidget*>(window.get()));
        QTextDocument document;
        document.setHtml(text);
        const QString plain = document.toPlainText();
        QVERIFY2(plain.contains("Tarnwick 1.0.0"), qPrintable(plain));
        QVERIFY2(plain.contains("MIT licence"), qPrintable(plain));
        QVERIFY2(plain.contains("compresses any file"), qPrintable(plain));
    }

    void progress_texts_data() {
        QTest::addColumn<qint64>("read");
        QTest::addColumn<qint64>("size");  // -1: not known
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QString>("line");  // the text's second line
        QTest::addColumn<QString>("bar");   // the bar's text, empty for a busy bar
        QTest::newRow("at once: no time left yet") << qint64(1000000) << qint64(8000000) << 0.5
                                                   << "1.0 MB of 8.0 MB read (12 %), 2.0 MB/s" << "12 %";
        // 38.96 %: one figure in both places, rounded down.
        QTest::newRow("a second in") << qint64(3896000) << qint64(10000000) << 1.0
                                     << "3.9 MB of 10.0 MB read (38 %), 3.9 MB/s, about 2 s left" << "38 %";
        QTest::newRow("minutes") << qint64(100000000) << qint64(1000000000) << 20.0
                                 << "100.0 MB of 1.0 GB read (10 %), 5.0 MB/s, about 3 min left" << "10 %";
        QTest::newRow("hours") << qint64(10000000) << qint64(10000000000) << 10.0
                               << "10.0 MB of 10.0 GB read (0 %), 1.0 MB/s, about 2 h 47 min left" << "0 %";
        QTest::newRow("nothing read yet") << qint64(0) << qint64(5000) << 3.0 << "0 B of 5.0 kB read (0 %), 0 B/s"
                                          << "0 %";
        QTest::newRow("all read") << qint64(5000) << qint64(5000) << 3.0
                                  << "5.0 kB of 5.0 kB read (100 %), 1.7 kB/s" << "100 %";
        QTest::newRow("size not known") << qint64(2000000) << qint64(-1) << 2.0 << "2.0 MB read, 1.0 MB/s" << "";
    }

    void progress_texts() {
        // The progress dialog's text and bar for one moment of a run: the bar and the text give
        // the same percentage, and the time left shows once a second has passed.
        QFETCH(qint64, read);
        QFETCH(qint64, size);
        QFETCH(double, seconds);
        QFETCH(QString, line);
        QFETCH(QString, bar);
        ProgressView view(window.get(), "input", "flag.qovex", true);
        ProgressView::State state;
        state.inputOpen = state.outputOpen = true;
        state.read = static_cast<std::uint64_t>(read);
        state.size = size;
        state.seconds = seconds;
        view.update(state);
        QCOMPARE(view.dialog().findChild<QLabel*>("progressText")->text(), "Compressing input\n" + line);
        auto* progress = view.dialog().findChild<QProgressBar*>("progressBar");
        if (bar.isEmpty()) {
            QCOMPARE(progress->maximum(), 0);
        } else {
            QCOMPARE(progress->maximum(), 1000);
            QCOMPARE(progress->text(), bar);
        }
    }

    void command_line_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("early");   // CommandLine::Action before Qt took its options out
        QTest::addColumn<int>("action");  // after
        QTest::addColumn<QString>("file");
        using A = CommandLine::Action;
        QTest::newRow("nothing") << QStringList() << int(A::Run) << int(A::Run) << "";
        QTest::newRow("a file") << QStringList({"photo.png"}) << int(A::Run) << int(A::Run) << "photo.png";
        QTest::newRow("--help") << QStringList({"--help"}) << int(A::Help) << int(A::Help) << "";
        QTest::newRow("-h after a file") << QStringList({"a", "-h"}) << int(A::Help) << int(A::Help) << "";
        QTest::newRow("--version") << QStringList({"--version"}) << int(A::Version) << int(A::Version) << "";
        QTest::newRow("-V") << QStringList({"-V"}) << int(A::Version) << int(A::Version) << "";
        QTest::newRow("-- before a dash name") << QStringList({"--", "--help"}) << int(A::Run) << int(A::Run)
                                               << "--help";
        QTest::newRow("a lone dash is a name") << QStringList({"-"}) << int(A::Run) << int(A::Run) << "-";
        QTest::newRow("unknown option") << QStringList({"--bogus"}) << int(A::Run) << int(A::UsageError) << "";
        QTest::newRow("two files") << QStringList({"a", "b"}) << int(A::Run) << int(A::UsageError) << "";
    }

    void command_line() {
        QFETCH(QStringList, arguments);
        QFETCH(int, early);
        QFETCH(int, action);
        QFETCH(QString, file);
        QCOMPARE(int(earlyAction(arguments)), early);
        const CommandLine line = parseCommandLine(arguments);
        QCOMPARE(int(line.action), action);
        QCOMPARE(line.file, file);
        QCOMPARE(line.error.isEmpty(), action != int(CommandLine::Action::UsageError));
        QVERIFY(!line.error.contains('\n'));
        QVERIFY(usageText().startsWith("Usage: tarnwick [OPTION]... [FILE]\n"));
        QCOMPARE(versionText(), QString("tarnwick 1.0.0\n"));
    }

    void file_argument() {
        // What main() does with FILE: a window shown, then the file taken as if chosen.
        const QString path = QDir::current().absoluteFilePath("given.png");
        QVERIFY(picture(80, 40).save(path));
        for (const QString& given : {QString("given.png"), path}) {
            MainWindow started;
            started.show();
            started.openGiven(parseCommandLine({given}).file);
            auto* edit = started.findChild<QLineEdit*>("lineEdit");
            auto* preview = started.findChild<QLabel*>("label");
            QCOMPARE(edit->text(), given);
            const QImage image = preview->pixmap(Qt::ReturnByValue).toImage();
            QCOMPARE(image.size(), preview->size());
            QCOMPARE(QColor(image.pixel(0, 0)), QColor(255, 0, 0));
            QCOMPARE(QColor(image.pixel(image.width() - 1, 0)), QColor(0, 0, 255));
        }
    }

    void stream_argument_data() {
        QTest::addColumn<QString>("given");    // as on the command line, relative to the working directory
        QTest::addColumn<QString>("offered");  // relative to the working directory
        QTest::newRow("in a folder") << "in/photo.png.qovex" << "in/photo.png";
        QTest::newRow("in the working directory") << "flag.qovex" << "flag";
        QTest::newRow("upper case") << "in/NOTES.QOVEX" << "in/NOTES";
    }

    void stream_argument() {
        // A stream given as FILE (as a file manager opens it) starts "Decompress…" on it: the
        // save dialog offers the name without ".qovex" in the stream's folder, and the file
        // written holds the stream's bytes; the line edit and the preview are left alone. A
        // cancel of that dialog writes nothing.
        QFETCH(QString, given);
        QFETCH(QString, offered);
        const QByteArray data = sample(120000, 75);
        QVERIFY(QDir().mkpath("in"));
        QVERIFY(writeAll(given, streamOf(data)));
        const QString target = QDir::current().absoluteFilePath(offered);
        for (bool accept : {false, true}) {
            QString title, shownName;
            int boxes = 0;
            QString text;
            ModalWatcher watcher([&](QWidget* modal) {
                if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
                    title = dialog->windowTitle();
                    shownName = QDir(dialog->directory()).filePath(dialog->selectedFiles().value(0).section('/', -1));
                    QCOMPARE(dialog->acceptMode(), QFileDialog::AcceptSave);
                    if (accept)
                        QTimer::singleShot(0, dialog, [dialog] { static_cast<QDialog*>(dialog)->accept(); });
                    else
                        QTimer::singleShot(0, dialog, [dialog] { dialog->reject(); });
                } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                    ++boxes;
                    text = box->text();
                    box->button(QMessageBox::Ok)->click();
                }
            });
            window->openGiven(parseCommandLine({given}).file);
            QCOMPARE(title, QString("Decompress into"));
            QCOMPARE(shownName, target);
            QCOMPARE(lineEdit()->text(), QString());
            QVERIFY(shown().isNull());
            if (!accept) {
                QCOMPARE(boxes, 0);
                QVERIFY(!QFile::exists(target));
                continue;
            }
            QCOMPARE(boxes, 1);
            QCOMPARE(text, QString("Success!"));
            QCOMPARE(readAll(target), data);
        }
        // A name that only is ".qovex" is no stream's: it goes into the line edit.
        window->openGiven(".qovex");
        QCOMPARE(lineEdit()->text(), QString(".qovex"));
    }

    void status_names_the_output_elided_to_fit() {
        // A working directory too long for the status bar: the middle of the directory gives
        // way, its start and end stay, and the whole line fits; the full line is the tooltip.
        QString deep = workDir->path();
        for (int i = 0; i < 8; ++i) deep += QString("/a-rather-long-folder-name-%1").arg(i);
        QVERIFY(QDir().mkpath(deep));
        QVERIFY(QDir::setCurrent(deep));
        QVERIFY(writeAll("input", sample(3000, 41)));
        window->resize(800, 600);
        expectSuccess(compress("input"));
        const auto fits = [&] {
            const QString text = status();
            return window->statusBar()->fontMetrics().horizontalAdvance(text) <= window->statusBar()->width();
        };
        for (QSize size : {QSize(800, 600), QSize(500, 400), QSize(1400, 1000), QSize(360, 300)}) {
            window->resize(size);
            QApplication::processEvents();
            const QString text = status();
            QVERIFY2(fits(), qPrintable(text + QString(" in a bar %1 wide").arg(window->statusBar()->width())));
            if (size.width() >= 800) {
                QVERIFY2(text.startsWith("input: 3.0 kB \u2192"), qPrintable(text));
                QVERIFY2(text.contains(QString::fromUtf8(" \u2192 flag.qovex in /")), qPrintable(text));
                QVERIFY2(text.endsWith("folder-name-7") || text.endsWith("\u2026"), qPrintable(text));
            }
            QVERIFY2(text.contains(QChar(0x2026)) || text.endsWith(deep), qPrintable(text));
        }
        QVERIFY(window->statusBar()->toolTip().endsWith(" \u2192 flag.qovex in " + deep));
        // A later message takes the place of the summary for good.
        window->statusBar()->showMessage("other");
        window->resize(700, 500);
        QApplication::processEvents();
        QCOMPARE(status(), QString("other"));
        QCOMPARE(window->statusBar()->toolTip(), QString());
    }

    void empty_path_is_an_error() {
        QVERIFY(writeAll("flag.qovex", "earlier"));
        window->statusBar()->showMessage("from before");
        const SeenBox box = compress("");
        QCOMPARE(status(), QString());
        QCOMPARE(box.title, QString("title"));
        QCOMPARE(box.text, QString("Error!"));
        QCOMPARE(box.icon, QMessageBox::Critical);
        QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        QCOMPARE(readAll("flag.qovex"), QByteArray("earlier"));
        QVERIFY(QFile::remove("flag.qovex"));
        compress("");
        QVERIFY(!QFile::exists("flag.qovex"));
    }

    void compresses_the_named_file_data() {
        QTest::addColumn<QString>("fileName");  // created in the working directory
        QTest::addColumn<QString>("typed");     // what stands in the line edit
        QTest::newRow("relative path") << "input.bin" << "input.bin";
        QTest::newRow("absolute path") << "input.bin" << "";
        QTest::newRow("blanks are a name") << "   " << "   ";
        QTest::newRow("name outside Latin-1") << QString::fromUtf8("bild-\xe6\x97\xa5\xe6\x9c\xac.bin")
                                             << QString::fromUtf8("bild-\xe6\x97\xa5\xe6\x9c\xac.bin");
        QTest::newRow("empty file") << "empty" << "empty";
    }

    void compresses_the_named_file() {
        QFETCH(QString, fileName);
        QFETCH(QString, typed);
        if (typed.isEmpty()) typed = QDir::current().absoluteFilePath(fileName);
        const QByteArray data = fileName == "empty" ? QByteArray() : sample(5000, 1);
        QVERIFY(writeAll(fileName, data));
        if (fileName.contains(QChar(0x65E5))) {
            // The Latin-1 form of the name ("bild-??.bin") names another file, which must not be read.
            QVERIFY(writeAll("bild-??.bin", sample(800, 2)));
        }
        const QPixmap before = QPixmap::fromImage(picture(30, 30));
        label()->setPixmap(before);
        expectSuccess(compress(typed));
        QCOMPARE(readAll("flag.qovex"), streamOf(data));
        // The summary is elided to the status bar's width, and whether it fits depends on the
        // name, the run's time and the working directory's path (TMPDIR): the window is made wide
        // enough for the whole of it, which its tool tip holds, and the bar is waited on to show it.
        const QString whole = window->statusBar()->toolTip();
        QVERIFY(!whole.isEmpty());
        window->resize(QFontMetrics(window->statusBar()->font()).horizontalAdvance(whole) + 200, window->height());
        QTRY_COMPARE_WITH_TIMEOUT(status(), whole, 60000);
        expectSummary(QFileInfo(fileName).fileName().isEmpty() ? typed : QFileInfo(fileName).fileName(),
                      data.size(), readAll("flag.qovex").size());
        QCOMPARE(lineEdit()->text(), typed);
        QCOMPARE(shown().cacheKey(), before.cacheKey());
        QCOMPARE(QDir::current().entryList(QStringList("*tarnwick*"), QDir::Hidden | QDir::Files), QStringList());
    }

    void second_click_replaces_the_output() {
        QVERIFY(writeAll("a", sample(6000, 3)));
        QVERIFY(writeAll("b", sample(100, 4)));
        expectSuccess(compress("a"));
        expectSuccess(compress("b"));
        QCOMPARE(readAll("flag.qovex"), streamOf(sample(100, 4)));
    }

    void output_as_its_own_input() {
        QVERIFY(writeAll("a", sample(6000, 5)));
        expectSuccess(compress("a"));
        const QByteArray first = readAll("flag.qovex");
        expectSuccess(compress("flag.qovex"));
        QCOMPARE(readAll("flag.qovex"), streamOf(first));
    }

    void failures_keep_the_earlier_output_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("part1");
        QTest::addColumn<QString>("part2");
        QTest::newRow("missing input") << "missing.bin" << "missing.bin" << "No such file or directory";
        QTest::newRow("directory as input") << "folder" << "read error" << "Is a directory";
    }

    void failures_keep_the_earlier_output() {
        QFETCH(QString, typed);
        QFETCH(QString, part1);
        QFETCH(QString, part2);
        QVERIFY(QDir().mkdir("folder"));
        QVERIFY(writeAll("folder/good", sample(100, 7)));
        expectSuccess(compress("folder/good"));
        QVERIFY(!status().isEmpty());
        QVERIFY(writeAll("flag.qovex", "earlier output"));
        expectFailure(compress(typed), part1, part2);
        QCOMPARE(status(), QString());  // the summary of the earlier success is gone
        QCOMPARE(readAll("flag.qovex"), QByteArray("earlier output"));
        QCOMPARE(QDir::current().entryList(QDir::Hidden | QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot),
                 QStringList({"Application.ico", "flag.qovex", "folder"}));
    }

    void output_that_cannot_be_created() {
        QVERIFY(writeAll("input", sample(100, 6)));
        QVERIFY(QDir().mkdir("flag.qovex"));  // a directory stands where the output goes
        expectFailure(compress("input"), "flag.qovex", "Is a directory");
        QVERIFY(QFileInfo("flag.qovex").isDir());
    }

    void directory_without_room_for_a_temporary_file() {
        // "flag.qovex" is there and writable, but its directory takes no new file: the box names
        // the directory, not the file. Root is refused by a read-only mount, others by the mode.
        const QString locked = QDir::current().absoluteFilePath("locked");
        QVERIFY(QDir().mkdir("locked"));
        QVERIFY(writeAll("locked/flag.qovex", "earlier output"));
        QVERIFY(QFile::setPermissions("locked/flag.qovex", QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                               QFileDevice::ReadOther | QFileDevice::WriteOther));
        QVERIFY(writeAll("input", sample(100, 8)));
        const QString input = QDir::current().absoluteFilePath("input");
        QString reason;
        struct Unlock {
            QString path;
            bool mounted;
            ~Unlock() {
                QDir::setCurrent(QDir::tempPath());
                if (mounted) QProcess::execute("umount", {path});
                QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
            }
        } unlock{locked, geteuid() == 0};
        if (unlock.mounted) {
            QVERIFY(QProcess::execute("mount", {"--bind", locked, locked}) == 0);
            QVERIFY(QProcess::execute("mount", {"-o", "remount,bind,ro", locked}) == 0);
            reason = "Read-only file system";
        } else {
            QVERIFY(QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
            reason = "Permission denied";
        }
        QVERIFY(QDir::setCurrent(locked));
        const SeenBox box = compress(input);
        expectFailure(box, "\"" + locked + "\"", reason);
        QVERIFY2(box.text.contains("temporary file"), qPrintable(box.text));
        QCOMPARE(readAll("flag.qovex"), QByteArray("earlier output"));
        QCOMPARE(status(), QString());
    }

    void thread_that_cannot_start() {
        // Threads that ask for more stack than the address space holds cannot be created, as when
        // the process has reached its limit of threads or memory: the click reports it, the
        // earlier output stays, and the next click works once threads can be made again.
        QVERIFY(writeAll("flag.qovex", "earlier output"));
        QVERIFY(writeAll("input", sample(3000, 9)));
        pthread_attr_t original, huge;
        QCOMPARE(pthread_getattr_default_np(&original), 0);
        QCOMPARE(pthread_attr_init(&huge), 0);
        QCOMPARE(pthread_attr_setstacksize(&huge, std::size_t(1) << 46), 0);
        QCOMPARE(pthread_setattr_default_np(&huge), 0);
        const Click seen = click("input");
        QCOMPARE(pthread_setattr_default_np(&original), 0);
        pthread_attr_destroy(&huge);
        pthread_attr_destroy(&original);
        QCOMPARE(seen.boxes, 1);
        expectFailure(seen.box, "Cannot start the compression", "Resource temporarily unavailable");
        QCOMPARE(readAll("flag.qovex"), QByteArray("earlier output"));
        QCOMPARE(status(), QString());
        expectSuccess(compress("input"));
        QCOMPARE(readAll("flag.qovex"), streamOf(sample(3000, 9)));
    }

    void slow_flush_data() {
        QTest::addColumn<bool>("cancel");
        QTest::newRow("waited for") << false;
        QTest::newRow("cancelled") << true;
    }

    void slow_flush() {
        // The output is complete but its flush to the disk takes long: the window goes on turning
        // its event loop and shows the progress dialog meanwhile; a cancel then keeps the earlier
        // output.
        QFETCH(bool, cancel);
        QVERIFY(writeAll("flag.qovex", "earlier output"));
        const QByteArray data = sample(5000, 11);
        QVERIFY(writeAll("input", data));
        flushHold::released = false;
        flushHold::armed = true;
        bool heldWhileShown = false;
        const Click seen = click("input", [&](QDialog* dialog) {
            if (!flushHold::waiting || flushHold::released) return;
            heldWhileShown = true;
            if (cancel) dialog->findChild<QPushButton*>("cancelButton")->click();
            flushHold::released = true;
        });
        flushHold::armed = false;
        flushHold::released = true;
        QVERIFY(heldWhileShown);
        if (cancel) {
            expectCancelled(seen);
            return;
        }
        QCOMPARE(seen.dialogShows, 1);
        QCOMPARE(seen.boxes, 1);
        expectSuccess(seen.box);
        QCOMPARE(readAll("flag.qovex"), streamOf(data));
    }

    void output_fifo_whose_reader_leaves() {
        // "flag.qovex" is a FIFO, written in place; its reader takes a few bytes and goes away.
        // The write fails and is reported; SIGPIPE, at its default as in the program, must not
        // end the process.
        QVERIFY(mkfifo("flag.qovex", 0600) == 0);
        QByteArray noise(1 << 20, '\0');
        quint32 x = 11;
        for (char& c : noise) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
        QVERIFY(writeAll("noise", noise));
        const int reader = ::open("flag.qovex", O_RDONLY | O_NONBLOCK);
        QVERIFY(reader >= 0);
        std::atomic<bool> stop{false};
        std::thread leaver([&] {
            char some[16];
            const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (!stop && ::read(reader, some, sizeof some) <= 0 && std::chrono::steady_clock::now() < giveUp)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ::close(reader);
        });
        struct sigaction ignored {}, byDefault {};
        byDefault.sa_handler = SIG_DFL;
        sigaction(SIGPIPE, &byDefault, &ignored);
        const Click seen = click("noise");
        sigaction(SIGPIPE, &ignored, nullptr);
        stop = true;
        leaver.join();
        QCOMPARE(seen.boxes, 1);
        expectFailure(seen.box, "write error on \"flag.qovex\"", "Broken pipe");
        QCOMPARE(status(), QString());
    }

    void full_disk_keeps_the_earlier_output() {
        if (geteuid() != 0) QSKIP("mounting a small file system needs root");
        const QString small = workDir->filePath("small");
        QVERIFY(QDir().mkdir(small));
        QVERIFY(QProcess::execute("mount", {"-t", "tmpfs", "-o", "size=16k", "tmpfs", small}) == 0);
        struct Unmount {
            QString path;
            ~Unmount() {
                QDir::setCurrent(QDir::tempPath());
                QProcess::execute("umount", {path});
            }
        } unmount{small};
        QVERIFY(writeAll(small + "/flag.qovex", "earlier output"));
        // More than one output block, far more than the file system holds. On a busy machine the
        // run can outlast the progress dialog's delay, which is no part of what is tested here:
        // the click is waited on to its end, whether the dialog showed or not.
        QByteArray noise(80 << 10, '\0');
        quint32 x = 7;
        for (char& c : noise) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
        QVERIFY(writeAll("noise", noise));
        const QString input = QDir::current().absoluteFilePath("noise");
        QVERIFY(QDir::setCurrent(small));
        const Click seen = click(input);
        QCOMPARE(seen.boxes, 1);
        QVERIFY(seen.dialogShows <= 1);
        expectFailure(seen.box, "write error", "No space left on device");
        QCOMPARE(readAll("flag.qovex"), QByteArray("earlier output"));
        QCOMPARE(QDir::current().entryList(QDir::Hidden | QDir::Files), QStringList({"flag.qovex"}));
    }

    void cancel_empties_the_path_and_keeps_the_preview() {
        const QPixmap before = QPixmap::fromImage(picture(20, 20));
        label()->setPixmap(before);
        lineEdit()->setText("something");
        openPicture(QString());
        QCOMPARE(lineEdit()->text(), QString());
        QCOMPARE(shown().cacheKey(), before.cacheKey());
        QCOMPARE(compress("").text, QString("Error!"));
    }

    void picture_fills_the_label() {
        // A wide picture stretched to the label: distorted, no bars, red left and blue right.
        const QString path = QDir::current().absoluteFilePath("wide.png");
        QVERIFY(picture(200, 20).save(path));
        openPicture(path);
        QCOMPARE(lineEdit()->text(), path);
        QVERIFY(!lineEdit()->text().contains('\\'));
        const QImage shownImage = shown().toImage();
        QCOMPARE(shownImage.size(), label()->size());
        QCOMPARE(QColor(shownImage.pixel(0, 0)), QColor(255, 0, 0));
        QCOMPARE(QColor(shownImage.pixel(0, shownImage.height() - 1)), QColor(255, 0, 0));
        QCOMPARE(QColor(shownImage.pixel(shownImage.width() - 1, shownImage.height() - 1)), QColor(0, 0, 255));

        // A second picture replaces the first; resizing the window leaves the preview's pixels.
        const QString tall = QDir::current().absoluteFilePath("tall.bmp");
        QImage blue(10, 300, QImage::Format_RGB32);
        blue.fill(qRgb(0, 0, 255));
        QVERIFY(blue.save(tall));
        openPicture(tall);
        const QSize labelSize = label()->size();
        QCOMPARE(QColor(shown().toImage().pixel(0, 0)), QColor(0, 0, 255));
        // The preview is scaled once, when the picture is picked: larger or smaller, the label
        // keeps the very pixmap it was given, at that size.
        const qint64 picked = shown().cacheKey();
        for (const QSize size : {QSize(1000, 800), QSize(500, 400), QSize(800, 600)}) {
            window->resize(size);
            QApplication::processEvents();
            QVERIFY(label()->size() != labelSize || size == QSize(800, 600));
            QCOMPARE(shown().size(), labelSize);
            QCOMPARE(shown().cacheKey(), picked);
        }
    }

    void file_that_is_no_picture() {
        const QPixmap before = QPixmap::fromImage(picture(20, 20));
        label()->setPixmap(before);
        const QString path = QDir::current().absoluteFilePath("notes.txt");
        QVERIFY(writeAll(path, "not a picture at all"));
        openPicture(path);
        QCOMPARE(lineEdit()->text(), path);
        QCOMPARE(shown().cacheKey(), before.cacheKey());
        // The path it set is what "compress" takes.
        expectSuccess(compress(lineEdit()->text()));
    }
    void slow_input_shows_rising_progress() {
        // A FIFO fed 1 MiB at a time; the next step is written once the dialog has shown the
        // last (or after a long while, should the figure never change).
        QVERIFY(mkfifo("slow", 0600) == 0);
        const int steps = 4, step = 1 << 20;
        std::atomic<double> shown{0};
        QByteArray fed;
        for (int i = 0; i < steps; ++i) fed += sample(step, 10 + i);
        Click seen;
        {
            FifoWriter writer("slow", [&](int fd, const std::atomic<bool>& stop) {
                for (int i = 0; i < steps && !stop; ++i) {
                    if (!writeFully(fd, fed.mid(i * step, step))) return;
                    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
                    while (!stop && shown < (i + 1) * 1e6 && i + 1 < steps && std::chrono::steady_clock::now() < giveUp)
                        std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
            });
            seen = click("slow", [&](QDialog* dialog) {
                shown = std::max<double>(shown, bytesShown(dialog->findChild<QLabel*>("progressText")->text()));
                // The size of a FIFO is not known: the bar only shows that work goes on.
                QCOMPARE(dialog->findChild<QProgressBar*>("progressBar")->maximum(), 0);
            });
        }
        QCOMPARE(seen.dialogShows, 1);
        QList<double> figures;
        for (const QString& text : seen.progress) {
            QVERIFY2(text.startsWith("Compressing slow\n") || text == "Waiting for slow to open", qPrintable(text));
            if (bytesShown(text) >= 0) figures << bytesShown(text);
        }
        // The figure never goes back, and it grows while the dialog shows.
        QVERIFY2(figures.size() >= 2 && figures.last() > figures.first(), qPrintable(seen.progress.join(" | ")));
        for (int i = 1; i < figures.size(); ++i) QVERIFY2(figures[i] >= figures[i - 1], qPrintable(seen.progress.join(" | ")));
        QVERIFY2(seen.progress.last().contains("/s"), qPrintable(seen.progress.last()));  // throughput
        QCOMPARE(seen.boxes, 1);
        expectSuccess(seen.box);
        QCOMPARE(readAll("flag.qovex"), streamOf(fed));
        expectSummary("slow", fed.size(), readAll("flag.qovex").size());
    }

    void known_size_shows_the_share_done() {
        // A large sparse file: far more than half a second of work, and no disk space. The run
        // is cancelled as soon as the dialog shows its share.
        {
            QFile big("big.bin");
            QVERIFY(big.open(QIODevice::WriteOnly) && big.resize(qint64(4) << 30));
        }
        QVERIFY(writeAll("flag.qovex", "earlier output"));
        int share = -1, maximum = -1;
        QString barText, lineText;
        const Click seen = click("big.bin", [&](QDialog* dialog) {
            auto* bar = dialog->findChild<QProgressBar*>("progressBar");
            const QString text = dialog->findChild<QLabel*>("progressText")->text();
            if (!text.contains(" of 4.3 GB read")) return;  // until the input is open
            maximum = bar->maximum();
            share = bar->value();
            barText = bar->text();
            lineText = text;
            dialog->findChild<QPushButton*>("cancelButton")->click();
        });
        expectCancelled(seen);
        QCOMPARE(maximum, 1000);
        QVERIFY2(share >= 0 && share < 1000, qPrintable(QString::number(share)));
        // One percentage, in the bar and in the text.
        QVERIFY2(lineText.contains(" read (" + barText + ")"), qPrintable(barText + " | " + lineText));
        QCOMPARE(barText, QString("%1 %").arg(share / 10));
    }

    void cancel_keeps_the_earlier_output_data() {
        QTest::addColumn<QString>("input");  // "zero", "no writer", "paused writer"
        QTest::addColumn<QString>("how");    // "Cancel", "Escape", "Escape on the window", "close dialog", "close window"
        QTest::newRow("/dev/zero, Escape") << "zero" << "Escape";
        QTest::newRow("/dev/zero, Escape on the main window") << "zero" << "Escape on the window";
        QTest::newRow("/dev/zero, dialog closed") << "zero" << "close dialog";
        QTest::newRow("FIFO without a writer, Cancel") << "no writer" << "Cancel";
        QTest::newRow("FIFO whose writer pauses, Cancel") << "paused writer" << "Cancel";
        QTest::newRow("/dev/zero, main window closed") << "zero" << "close window";
        QTest::newRow("FIFO without a writer, main window closed") << "no writer" << "close window";
        QTest::newRow("FIFO whose writer pauses, main window closed") << "paused writer" << "close window";
    }

    void cancel_keeps_the_earlier_output() {
        QFETCH(QString, input);
        QFETCH(QString, how);
        QVERIFY(writeAll("flag.qovex", "earlier output"));
        QVERIFY(mkfifo("fifo", 0600) == 0);
        const QStringList before = QDir::current().entryList(QDir::Hidden | QDir::Files | QDir::System);
        std::unique_ptr<FifoWriter> writer;
        if (input == "paused writer") {
            writer = std::make_unique<FifoWriter>("fifo", [](int fd, const std::atomic<bool>& stop) {
                writeFully(fd, sample(200000, 30));
                while (!stop) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            });
        }
        bool done = false;
        const Click seen = click(input == "zero" ? "/dev/zero" : "fifo", [&](QDialog* dialog) {
            if (done) return;
            done = true;
            if (how == "Cancel") dialog->findChild<QPushButton*>("cancelButton")->click();
            if (how == "Escape") QTest::keyClick(dialog, Qt::Key_Escape);
            if (how == "Escape on the window") QTest::keyClick(lineEdit(), Qt::Key_Escape);
            if (how == "close dialog") dialog->close();
            if (how == "close window") window->close();
        });
        writer.reset();
        expectCancelled(seen);
        QCOMPARE(QDir::current().entryList(QDir::Hidden | QDir::Files | QDir::System), before);
        if (how == "close window") {
            QVERIFY(!window->isVisible());
            return;
        }
        // The window and its engine serve the next compression as before.
        QVERIFY(window->isVisible());
        QVERIFY(writeAll("next", sample(3000, 31)));
        expectSuccess(compress("next"));
        QCOMPARE(readAll("flag.qovex"), streamOf(sample(3000, 31)));
    }

    void window_ignores_input_during_a_run() {
        QVERIFY(writeAll("flag.qovex", "earlier output"));
        int turns = 0;
        const Click seen = click("/dev/zero", [&](QDialog* dialog) {
            if (++turns == 1) {
                // Neither a second click nor typing reaches the window; it still repaints.
                QTest::mouseClick(child<QPushButton>("pushButton"), Qt::LeftButton);
                QTest::mouseClick(child<QPushButton>("pushButton_2"), Qt::LeftButton);
                QTest::keyClicks(lineEdit(), "typed");
                window->update();
            } else if (turns == 20) {
                dialog->findChild<QPushButton*>("cancelButton")->click();
            }
        });
        expectCancelled(seen);
        QCOMPARE(lineEdit()->text(), QString("/dev/zero"));
        QVERIFY(seen.paints > 0);
    }

    void keys_menus_and_drops_during_a_run_do_nothing() {
        // A FIFO holds the run open while the user presses the window's shortcuts, opens its
        // menu by key and by mouse, and drops a picture on it; then the writer ends the input. The
        // run is reported and committed at once, nothing of that input took effect, and the
        // window is still open.
        QVERIFY(mkfifo("held", 0600) == 0);
        const QString dropped = QDir::current().absoluteFilePath("dropped.png");
        QVERIFY(picture(40, 20).save(dropped));
        const QByteArray fed = sample(300000, 60);
        std::atomic<bool> release{false};
        int otherModals = 0;
        ModalWatcher others([&](QWidget* modal) {
            if (qobject_cast<QMessageBox*>(modal)) return;  // the run's own box, answered by click()
            ++otherModals;
            QTimer::singleShot(0, modal, [modal] { static_cast<QDialog*>(modal)->reject(); });
        });
        bool pressed = false;
        bool menuOpened = false;
        Click seen;
        {
            FifoWriter writer("held", [&](int fd, const std::atomic<bool>& stop) {
                if (!writeFully(fd, fed.left(100000))) return;
                while (!stop && !release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
                writeFully(fd, fed.mid(100000));
            });
            seen = click("held", [&](QDialog*) {
                if (pressed) return;
                pressed = true;
                // The input ends however this returns, so that a failed check cannot hold the run.
                const auto releaseAtTheEnd = qScopeGuard([&release] { release = true; });
                // The user comes back to the main window while the dialog shows.
                window->activateWindow();
                QVERIFY(QTest::qWaitForWindowActive(window.get()));
                QTest::keyClick(window.get(), Qt::Key_O, Qt::ControlModifier);
                QTest::keyClick(lineEdit(), Qt::Key_F, Qt::AltModifier);
                menuOpened = menuOpened || child<QMenu>("menuFile")->isVisible();
                auto* bar = child<QMenuBar>("menubar");
                QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier,
                                  bar->actionGeometry(child<QMenu>("menuFile")->menuAction()).center());
                menuOpened = menuOpened || child<QMenu>("menuFile")->isVisible();
                QMimeData data;
                data.setUrls({QUrl::fromLocalFile(dropped)});
                QDragEnterEvent enter(QPoint(300, 200), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
                QApplication::sendEvent(window.get(), &enter);
                QDropEvent drop(QPointF(300, 200), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
                QApplication::sendEvent(window.get(), &drop);
                QTest::keyClick(lineEdit(), Qt::Key_Return);
                QTest::keyClick(window.get(), Qt::Key_Q, Qt::ControlModifier);
            });
        }
        QVERIFY(pressed);
        QCOMPARE(otherModals, 0);
        QVERIFY(!menuOpened);
        QVERIFY(!child<QMenu>("menuFile")->isVisible());
        QCOMPARE(seen.boxes, 1);
        expectSuccess(seen.box);
        QCOMPARE(readAll("flag.qovex"), streamOf(fed));
        expectSummary("held", fed.size(), readAll("flag.qovex").size());
        QCOMPARE(lineEdit()->text(), QString("held"));
        QVERIFY(shown().isNull());
        QVERIFY(window->isVisible());
    }

    // "Decompress…" from the File menu: answers the stream dialog with `stream` and the save
    // dialog with `target`, Qt's question whether to replace an existing file with Yes, and every
    // message box with OK. While the progress dialog shows, `whileShown` is called.
    Click decompressVia(const QString& stream, const QString& target, std::function<void(QDialog*)> whileShown = {}) {
        Click seen;
        QStringList titles;
        ModalWatcher watcher([&](QWidget* modal) {
            if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
                titles << dialog->windowTitle();
                dialog->selectFile(dialog->acceptMode() == QFileDialog::AcceptOpen ? stream : target);
                // Accepted from the event loop: the save dialog's question whether to replace a
                // file runs a loop of its own, in which this watcher has to answer it.
                QTimer::singleShot(0, dialog, [dialog] { static_cast<QDialog*>(dialog)->accept(); });
                return;
            }
            auto* message = qobject_cast<QMessageBox*>(modal);
            if (!message) return;
            if (QAbstractButton* yes = message->button(QMessageBox::Yes)) {
                yes->click();
                return;
            }
            ++seen.boxes;
            seen.box = {message->windowTitle(), message->text(), message->icon(), message->standardButtons(),
                        message->parentWidget()};
            message->button(QMessageBox::Ok)->click();
        });
        EventCounter counter(window.get());
        QTimer poll;
        poll.setInterval(5);
        connect(&poll, &QTimer::timeout, [&] {
            auto* dialog = window->findChild<QDialog*>("compressionDialog");
            if (!dialog || !dialog->isVisible()) return;
            const QString shown = dialog->findChild<QLabel*>("progressText")->text();
            if (seen.progress.isEmpty() || seen.progress.last() != shown) seen.progress << shown;
            if (whileShown) whileShown(dialog);
        });
        poll.start();
        child<QAction>("actionDecompress")->trigger();
        seen.dialogShows = counter.dialogShows;
        [&] { QCOMPARE(titles, QStringList({"Choose a stream to decompress", "Decompress into"})); }();
        return seen;
    }

private:
    struct CompressedTo {
        Click seen;
        QString offered;    // the file the save dialog offered at first, with its folder
        QString title;      // the save dialog's title
        int questions = 0;  // times the dialog asked whether to replace a file
    };

    // "Compress to…" from the File menu with `text` in the line edit: answers the save dialog
    // with `target` (a null one cancels it), its question whether to replace a file with
    // `replace` (Yes or No; after No the dialog is cancelled), and every message box with OK.
    CompressedTo compressToVia(const QString& text, const QString& target, QMessageBox::StandardButton replace,
                               std::function<void(QDialog*)> whileShown = {}) {
        lineEdit()->setText(text);
        CompressedTo to;
        int sightings = 0;
        ModalWatcher watcher([&](QWidget* modal) {
            if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
                if (++sightings == 1) {
                    to.title = dialog->windowTitle();
                    to.offered = QDir(dialog->directory()).filePath(dialog->selectedFiles().value(0).section('/', -1));
                }
                if (target.isNull() || sightings > 1) {
                    QTimer::singleShot(0, dialog, [dialog] { dialog->reject(); });
                    return;
                }
                dialog->selectFile(target);
                QTimer::singleShot(0, dialog, [dialog] { static_cast<QDialog*>(dialog)->accept(); });
                return;
            }
            auto* message = qobject_cast<QMessageBox*>(modal);
            if (!message) return;
            if (message->button(QMessageBox::Yes)) {
                ++to.questions;
                message->button(replace)->click();
                return;
            }
            ++to.seen.boxes;
            to.seen.box = {message->windowTitle(), message->text(), message->icon(), message->standardButtons(),
                           message->parentWidget()};
            message->button(QMessageBox::Ok)->click();
        });
        EventCounter counter(window.get());
        QTimer poll;
        poll.setInterval(5);
        connect(&poll, &QTimer::timeout, [&] {
            auto* dialog = window->findChild<QDialog*>("compressionDialog");
            if (!dialog || !dialog->isVisible()) return;
            const QString shown = dialog->findChild<QLabel*>("progressText")->text();
            if (to.seen.progress.isEmpty() || to.seen.progress.last() != shown) to.seen.progress << shown;
            if (whileShown) whileShown(dialog);
        });
        poll.start();
        child<QAction>("actionCompressTo")->trigger();
        to.seen.dialogShows = counter.dialogShows;
        return to;
    }

private slots:
    void compress_to_data() {
        QTest::addColumn<QString>("input");   // as typed, relative to the working directory
        QTest::addColumn<QString>("offered");  // relative to the working directory
        QTest::addColumn<bool>("exists");      // the chosen file is there already
        QTest::newRow("beside the input") << "photos/cat.png" << "photos/cat.png.qovex" << false;
        QTest::newRow("replacing a file") << "photos/cat.png" << "photos/cat.png.qovex" << true;
        QTest::newRow("input in the working directory") << "notes" << "notes.qovex" << false;
    }

    void compress_to() {
        // The save dialog offers the input's name with ".qovex" in the input's folder, asks
        // before replacing a file, and the stream goes there; flag.qovex is not touched.
        QFETCH(QString, input);
        QFETCH(QString, offered);
        QFETCH(bool, exists);
        const QByteArray data = sample(200000, 70);
        QVERIFY(QDir().mkpath("photos"));
        QVERIFY(writeAll(input, data));
        QVERIFY(writeAll("flag.qovex", "earlier output"));
        const QString target = QDir::current().absoluteFilePath(offered);
        if (exists) QVERIFY(writeAll(target, "earlier stream"));
        window->resize(1400, 800);  // room for the whole summary in the status bar
        const CompressedTo to = compressToVia(input, target, QMessageBox::Yes);
        QCOMPARE(to.title, QString("Compress into"));
        QCOMPARE(to.offered, target);
        QCOMPARE(to.questions, exists ? 1 : 0);
        QCOMPARE(to.seen.boxes, 1);
        expectSuccess(to.seen.box);
        QCOMPARE(readAll(target), streamOf(data));
        QCOMPARE(readAll("flag.qovex"), QByteArray("earlier output"));
        expectSummary(QFileInfo(input).fileName(), data.size(), readAll(target).size(), target, true);
        QCOMPARE(lineEdit()->text(), input);
        // No temporary file is left beside it.
        QStringList expected = {QFileInfo(input).fileName(), QFileInfo(target).fileName()};
        if (QFileInfo(target).dir() == QDir::current()) expected << "Application.ico" << "flag.qovex" << "photos";
        expected.sort();
        QCOMPARE(QFileInfo(target).dir().entryList(QDir::Hidden | QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System), expected);
    }

    void compress_to_declined() {
        // "No" to replacing, a cancelled dialog and an empty line edit leave every file as it was.
        QVERIFY(writeAll("input", sample(5000, 71)));
        QVERIFY(writeAll("input.qovex", "earlier stream"));
        QVERIFY(writeAll("flag.qovex", "earlier output"));
        const QString target = QDir::current().absoluteFilePath("input.qovex");
        CompressedTo to = compressToVia("input", target, QMessageBox::No);
        QCOMPARE(to.questions, 1);
        QCOMPARE(to.seen.boxes, 0);
        to = compressToVia("input", QString(), QMessageBox::Yes);
        QCOMPARE(to.offered, target);
        QCOMPARE(to.seen.boxes, 0);
        QCOMPARE(readAll("input.qovex"), QByteArray("earlier stream"));
        QCOMPARE(status(), QString());
        to = compressToVia("", target, QMessageBox::Yes);
        QVERIFY(to.title.isEmpty());  // no save dialog at all
        QCOMPARE(to.seen.boxes, 1);
        QCOMPARE(to.seen.box.text, QString("Error!"));
        QCOMPARE(to.seen.box.icon, QMessageBox::Critical);
        QCOMPARE(readAll("input.qovex"), QByteArray("earlier stream"));
        QCOMPARE(readAll("flag.qovex"), QByteArray("earlier output"));
    }

    void compress_to_cancelled() {
        // The same progress dialog and cancel as "compress": the earlier file stays.
        QVERIFY(writeAll("zero.qovex", "earlier stream"));
        const QStringList before = QDir::current().entryList(QDir::Hidden | QDir::Files | QDir::System);
        bool done = false;
        const CompressedTo to = compressToVia("/dev/zero", QDir::current().absoluteFilePath("zero.qovex"),
                                              QMessageBox::Yes, [&](QDialog* dialog) {
                                                  if (done) return;
                                                  done = true;
                                                  QCOMPARE(dialog->windowTitle(), QString("Compressing"));
                                                  dialog->findChild<QPushButton*>("cancelButton")->click();
                                              });
        QCOMPARE(to.offered, QString("/dev/zero.qovex"));
        QCOMPARE(to.questions, 1);
        QCOMPARE(to.seen.boxes, 0);
        QCOMPARE(to.seen.dialogShows, 1);
        QCOMPARE(status(), QString("Compression cancelled; zero.qovex unchanged."));
        QCOMPARE(readAll("zero.qovex"), QByteArray("earlier stream"));
        QCOMPARE(QDir::current().entryList(QDir::Hidden | QDir::Files | QDir::System), before);
        QVERIFY(descriptorsUnder(workDir->path()).isEmpty());
    }

    void decompress_data() {
        QTest::addColumn<bool>("replace");  // the target exists and is replaced
        QTest::newRow("new file") << false;
        QTest::newRow("replacing a file") << true;
    }

    void decompress() {
        // A stream comes back through the menu, byte for byte, into the file named in the second
        // dialog; the status bar names it with its directory.
        QFETCH(bool, replace);
        const QByteArray data = sample(300000, 50);
        QVERIFY(writeAll("flag.qovex", streamOf(data)));
        QVERIFY(QDir().mkdir("back"));
        const QString target = QDir::current().absoluteFilePath("back/restored");
        if (replace) QVERIFY(writeAll(target, "earlier content"));
        const Click seen = decompressVia(QDir::current().absoluteFilePath("flag.qovex"), target);
        QCOMPARE(seen.boxes, 1);
        expectSuccess(seen.box);
        QCOMPARE(readAll(target), data);
        expectSummary("flag.qovex", readAll("flag.qovex").size(), data.size(), target);
        QCOMPARE(QDir("back").entryList(QDir::Hidden | QDir::Files | QDir::System), QStringList({"restored"}));
    }

    void decompress_offers_the_name_without_its_suffix() {
        QVERIFY(writeAll("photo.png.qovex", streamOf(sample(100, 51))));
        QString offered;
        ModalWatcher watcher([&](QWidget* modal) {
            auto* dialog = qobject_cast<QFileDialog*>(modal);
            if (!dialog) return;
            if (dialog->acceptMode() == QFileDialog::AcceptOpen) {
                dialog->selectFile(QDir::current().absoluteFilePath("photo.png.qovex"));
                static_cast<QDialog*>(dialog)->accept();
            } else {
                offered = QDir(dialog->directory()).filePath(dialog->selectedFiles().value(0).section('/', -1));
                dialog->reject();  // a cancel of either dialog does nothing at all
            }
        });
        child<QAction>("actionDecompress")->trigger();
        QCOMPARE(offered, QDir::current().absoluteFilePath("photo.png"));
        QVERIFY(!QFile::exists("photo.png"));
        QCOMPARE(status(), QString());
    }

    void decompress_cancelled() {
        // /dev/zero read as a stream never ends (pairs that copy spaces, without end): the dialog
        // shows "Decompressing", its Cancel stops the run, and the earlier target stays.
        QVERIFY(writeAll("target", "earlier output"));
        const QStringList before = QDir::current().entryList(QDir::Hidden | QDir::Files | QDir::System);
        bool done = false;
        const Click seen = decompressVia("/dev/zero", QDir::current().absoluteFilePath("target"), [&](QDialog* dialog) {
            if (done) return;
            done = true;
            QCOMPARE(dialog->windowTitle(), QString("Decompressing"));
            dialog->findChild<QPushButton*>("cancelButton")->click();
        });
        QCOMPARE(seen.boxes, 0);
        QCOMPARE(seen.dialogShows, 1);
        QVERIFY2(!seen.progress.isEmpty() && seen.progress.last().startsWith("Decompressing zero\n"),
                 qPrintable(seen.progress.join(" | ")));
        QCOMPARE(status(), QString("Decompression cancelled; target unchanged."));
        QCOMPARE(readAll("target"), QByteArray("earlier output"));
        QCOMPARE(QDir::current().entryList(QDir::Hidden | QDir::Files | QDir::System), before);
        QVERIFY(descriptorsUnder(workDir->path()).isEmpty());
    }

    void decompress_cut_stream() {
        // A stream cut inside its second group: a box with the reason, and no file at all.
        const QByteArray data = "abcdefghijklmnopqrstuvwxyz0123456789";  // no repeats: literals only
        const QByteArray full = streamOf(data);
        const QByteArray cut = full.left(10);  // one group of eight literals, then a flag byte alone
        QVERIFY(writeAll("cut.qovex", cut));
        {
            LzssDecoder decoder;
            QVERIFY(writeAll("probe", cut));
            const StreamResult probe = decoder.decode(std::fopen("probe", "rb"), std::fopen("/dev/null", "wb"));
            QCOMPARE(int(probe.status), int(StreamStatus::Truncated));
            QVERIFY(QFile::remove("probe"));
        }
        const QStringList before = QDir::current().entryList(QDir::Hidden | QDir::Files | QDir::System);
        const Click seen = decompressVia(QDir::current().absoluteFilePath("cut.qovex"),
                                         QDir::current().absoluteFilePath("cut"));
        QCOMPARE(seen.boxes, 1);
        expectFailure(seen.box, "cut.qovex\" is cut short", "truncated");
        QVERIFY2(seen.box.text.contains("\"" + QDir::current().absoluteFilePath("cut") + "\" was not written"),
                 qPrintable(seen.box.text));
        QVERIFY(!QFile::exists("cut"));
        QCOMPARE(QDir::current().entryList(QDir::Hidden | QDir::Files | QDir::System), before);
        QCOMPARE(status(), QString());
    }

    void decompress_into_an_unwritable_directory() {
        // The target's directory takes no new file: the box names the directory and the reason,
        // and nothing is written. Root is refused by a read-only mount, others by the mode.
        QVERIFY(writeAll("stream.qovex", streamOf(sample(500, 52))));
        const QString locked = QDir::current().absoluteFilePath("locked");
        QVERIFY(QDir().mkdir("locked"));
        struct Unlock {
            QString path;
            bool mounted;
            ~Unlock() {
                if (mounted) QProcess::execute("umount", {path});
                QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
            }
        } unlock{locked, geteuid() == 0};
        QString reason;
        if (unlock.mounted) {
            QVERIFY(QProcess::execute("mount", {"--bind", locked, locked}) == 0);
            QVERIFY(QProcess::execute("mount", {"-o", "remount,bind,ro", locked}) == 0);
            reason = "Read-only file system";
        } else {
            QVERIFY(QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
            reason = "Permission denied";
        }
        const Click seen = decompressVia(QDir::current().absoluteFilePath("stream.qovex"), locked + "/out");
        QCOMPARE(seen.boxes, 1);
        expectFailure(seen.box, "\"" + locked + "\"", reason);
        QVERIFY2(seen.box.text.contains("temporary file for \"out\""), qPrintable(seen.box.text));
        QVERIFY(QDir(locked).entryList(QDir::Hidden | QDir::Files | QDir::System).isEmpty());
        QCOMPARE(status(), QString());
    }

    void file_size_limit() {
        // Under a file-size limit (ulimit -f) a write past it fails with EFBIG; SIGXFSZ, at its
        // default as in a shell, must not end the program: a box says it, the window stays.
        QVERIFY(writeAll("flag.qovex", "earlier output"));
        QByteArray noise(1 << 20, '\0');
        quint32 x = 13;
        for (char& c : noise) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
        QVERIFY(writeAll("noise", noise));
        struct rlimit before {};
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &before), 0);
        struct sigaction previous {}, byDefault {};
        byDefault.sa_handler = SIG_DFL;
        sigaction(SIGXFSZ, &byDefault, &previous);
        struct rlimit small = before;
        small.rlim_cur = 64 * 1024;
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
        const Click seen = click("noise");
        setrlimit(RLIMIT_FSIZE, &before);
        sigaction(SIGXFSZ, &previous, nullptr);
        QCOMPARE(seen.boxes, 1);
        expectFailure(seen.box, "write error on \"flag.qovex\"", "File too large");
        QVERIFY(window->isVisible());
        QCOMPARE(readAll("flag.qovex"), QByteArray("earlier output"));
        QCOMPARE(QDir::current().entryList(QDir::Hidden | QDir::Files | QDir::System),
                 QStringList({"Application.ico", "flag.qovex", "noise"}));
        expectSuccess(compress("Application.ico"));
    }

    void deleted_working_directory() {
        // The working directory is removed under the window: the box says so, instead of naming
        // a directory that has no name any more ("") with the reason of some failing call.
        QVERIFY(writeAll("input", sample(500, 60)));
        const QString input = QDir::current().absoluteFilePath("input");
        const QString gone = QDir::current().absoluteFilePath("gone");
        QVERIFY(QDir().mkdir("gone"));
        QVERIFY(QDir::setCurrent(gone));
        QVERIFY(::rmdir(QFile::encodeName(gone).constData()) == 0);
        const SeenBox box = compress(input);
        QVERIFY(QDir::setCurrent(workDir->path()));
        expectFailure(box, "flag.qovex", "the working directory no longer exists");
        QVERIFY2(!box.text.contains("\"\""), qPrintable(box.text));
        QCOMPARE(status(), QString());
    }

    void working_directory_deleted_during_the_run() {
        // The working directory goes while the input still flows in: the new "flag.qovex" cannot
        // take its name there, and the box says why.
        QVERIFY(mkfifo("fifo", 0600) == 0);
        const QString fifo = QDir::current().absoluteFilePath("fifo");
        const QString gone = QDir::current().absoluteFilePath("gone");
        QVERIFY(QDir().mkdir("gone"));
        QVERIFY(QDir::setCurrent(gone));
        std::atomic<bool> removed{false};
        Click seen;
        {
            FifoWriter writer(fifo, [&](int fd, const std::atomic<bool>&) {
                // 256 kB go through a FIFO of 64 kB only as the window reads them, so its output
                // is open by the time the directory goes.
                writeFully(fd, sample(256000, 65));
                removed = ::rmdir(QFile::encodeName(gone).constData()) == 0;
                writeFully(fd, sample(1000, 66));
            });
            seen = click(fifo);
        }
        QVERIFY(QDir::setCurrent(workDir->path()));
        QVERIFY(removed);
        QCOMPARE(seen.boxes, 1);
        expectFailure(seen.box, "flag.qovex", "the working directory no longer exists");
        QCOMPARE(status(), QString());
    }

    void allocation_failure_in_the_run() {
        if (!TARNWICK_FAILING_NEW) QSKIP("allocations are not made to fail under ThreadSanitizer");
        // Every allocation of the run's thread fails (here the copy of the long name of the file
        // to write): the run ends as a failure for want of memory instead of ending the program,
        // and leaves nothing behind.
        QVERIFY(writeAll("stream.qovex", streamOf(sample(3000, 61))));
        QVERIFY(QDir().mkdir("a-directory-with-a-long-name"));
        const QString target = QDir::current().absoluteFilePath("a-directory-with-a-long-name/restored");
        CodingRun run("stream.qovex", target);
        allocationFailure::offGuiThread = true;
        run.start();
        for (int i = 0; i < 6000 && !run.finished(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        allocationFailure::offGuiThread = false;
        QVERIFY(run.finished());
        run.join();
        QCOMPARE(int(run.stage()), int(CodingRun::Stage::NoMemory));
        QCOMPARE(run.openError(), ENOMEM);
        run.output().abandon();
        QVERIFY(QDir("a-directory-with-a-long-name").entryList(QDir::Hidden | QDir::Files | QDir::System).isEmpty());
        QVERIFY(descriptorsUnder(workDir->path()).isEmpty());
    }

    void allocation_failure_when_the_thread_starts() {
        if (!TARNWICK_FAILING_NEW) QSKIP("allocations are not made to fail under ThreadSanitizer");
        // The thread's own record cannot be allocated: the run ends at once as one that could not
        // start, and nothing is thrown at the window.
        QVERIFY(writeAll("input", sample(300, 62)));
        CodingRun run("input");
        bool threw = false;
        allocationFailure::onThisThread = true;
        try {
            run.start();
        } catch (const std::bad_alloc&) {
            threw = true;
        }
        allocationFailure::onThisThread = false;
        QVERIFY(!threw);
        QVERIFY(run.finished());
        run.join();
        QCOMPARE(int(run.stage()), int(CodingRun::Stage::StartFailed));
        QCOMPARE(run.openError(), ENOMEM);
    }

    void pasted_line_breaks_data() {
        QTest::addColumn<QString>("pasted");
        QTest::newRow("a line break at the end") << "input\n";
        QTest::newRow("CR LF at the end") << "input\r\n";
        QTest::newRow("broken in the middle") << "inp\nut";
        QTest::newRow("Unicode line separator") << QString::fromUtf8("in\u2028put");
    }

    void pasted_line_breaks() {
        // A path pasted with line breaks (copied from a terminal) is taken as the line edit shows
        // it, without them: the file opened is the one named there.
        QFETCH(QString, pasted);
        QVERIFY(writeAll("input", sample(700, 63)));
        lineEdit()->setText("");
        lineEdit()->setFocus();
        QApplication::clipboard()->setText(pasted);
        QTest::keyClick(lineEdit(), Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(lineEdit()->text(), QString("input"));
        QCOMPARE(lineEdit()->cursorPosition(), 5);
        // Typed in the middle of a name, the same.
        lineEdit()->setCursorPosition(3);
        QTest::keyClick(lineEdit(), Qt::Key_Return, Qt::ShiftModifier);  // no line break in a line edit
        QCOMPARE(lineEdit()->text(), QString("input"));
        const Click seen = click(lineEdit()->text());
        QCOMPARE(seen.boxes, 1);
        expectSuccess(seen.box);
        QCOMPARE(readAll("flag.qovex"), streamOf(sample(700, 63)));
    }

    void control_characters_in_a_name_are_shown_escaped() {
        // A name that really holds a line break (from a dialog or a drop) is taken as it is; a
        // box names it with the break written as \n, on one line.
        const SeenBox box = compress(QString("missing\nname\x1b[31m"));
        expectFailure(box, "\"missing\\nname\\x1b[31m\"", "No such file or directory");
        QVERIFY2(!box.text.contains('\n') && !box.text.contains(QChar(0x1b)), qPrintable(box.text));
        QCOMPARE(printableName(QString::fromUtf8("a\tb\rc\u2029d\u00e9")), QString::fromUtf8("a\\tb\\rc\\u2029d\u00e9"));
        QCOMPARE(printable("x\\y\n\x7f"), std::string("x\\\\y\\n\\x7f"));
    }

    void output_fifo_without_a_reader() {
        // "flag.qovex" is a FIFO that nobody reads: opening it for writing waits. The dialog says
        // so (not "0 B of N read"), and Cancel breaks the wait off.
        QVERIFY(mkfifo("flag.qovex", 0600) == 0);
        QVERIFY(writeAll("input", sample(5000, 64)));
        bool done = false;
        const Click seen = click("input", [&](QDialog* dialog) {
            if (done) return;
            done = true;
            dialog->findChild<QPushButton*>("cancelButton")->click();
        });
        QCOMPARE(seen.boxes, 0);
        QCOMPARE(seen.dialogShows, 1);
        QVERIFY(!seen.progress.isEmpty());
        for (const QString& text : seen.progress) QCOMPARE(text, QString("Waiting for flag.qovex to open for writing"));
        QCOMPARE(status(), QString("Compression cancelled; flag.qovex unchanged."));
        struct stat st {};
        QVERIFY(::stat("flag.qovex", &st) == 0 && S_ISFIFO(st.st_mode));
    }

    void dropped_file_data() {
        QTest::addColumn<bool>("isPicture");
        QTest::newRow("picture") << true;
        QTest::newRow("other file") << false;
    }

    void dropped_file() {
        QFETCH(bool, isPicture);
        const QPixmap before = QPixmap::fromImage(picture(20, 20));
        label()->setPixmap(before);
        const QString path = QDir::current().absoluteFilePath(isPicture ? "dropped.png" : "dropped.txt");
        QVERIFY(isPicture ? picture(120, 40).save(path) : writeAll(path, "no picture"));

        // A URL that is no local file is refused.
        QMimeData remote;
        remote.setUrls({QUrl("https://example.org/photo.png")});
        QDragEnterEvent refused(QPoint(300, 200), Qt::CopyAction, &remote, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(window.get(), &refused);
        QVERIFY(!refused.isAccepted());

        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(path)});
        QDragEnterEvent enter(QPoint(300, 200), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(window.get(), &enter);
        QVERIFY(enter.isAccepted());
        QDropEvent drop(QPointF(300, 200), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(window.get(), &drop);
        QVERIFY(drop.isAccepted());
        QCOMPARE(lineEdit()->text(), path);
        if (!isPicture) {
            QCOMPARE(shown().cacheKey(), before.cacheKey());
            return;
        }
        // Exactly what "OpenPic" shows for the same file.
        const QImage dropped = shown().toImage();
        QCOMPARE(dropped.size(), label()->size());
        label()->setPixmap(before);
        openPicture(path);
        QCOMPARE(shown().toImage(), dropped);
        QCOMPARE(lineEdit()->text(), path);
    }
};

QTEST_MAIN(WindowTest)
#include "window_test.moc"
