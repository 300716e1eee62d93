// The Tarnwick window on Qt's offscreen platform: its form, its two buttons and the message boxes
// and dialog they open, driven through real clicks. Each test runs in a working directory of its
// own, since the window writes "flag.qovex" into the current one.
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <unistd.h>

#include <functional>
#include <memory>

#include "lzss_encoder.h"
#include "main_window.h"

#ifndef TARNWICK_ICON_PATH
#error "TARNWICK_ICON_PATH must name the shipped Application.ico"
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
            if (!modal || modal == last_) return;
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
    QWidget* last_ = nullptr;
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

    // Clicks "compress" and returns the one message box that it showed, closed with OK.
    SeenBox compress(const QString& text) {
        lineEdit()->setText(text);
        SeenBox box{};
        ModalWatcher watcher([&box](QWidget* modal) {
            auto* message = qobject_cast<QMessageBox*>(modal);
            if (!message) return;
            box = {message->windowTitle(), message->text(), message->icon(), message->standardButtons(),
                   message->parentWidget()};
            message->button(QMessageBox::Ok)->click();
        });
        QTest::mouseClick(child<QPushButton>("pushButton"), Qt::LeftButton);
        [&] { QCOMPARE(watcher.count(), 1); }();
        return box;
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
        QVERIFY(!window->centralWidget()->layout());
        QCOMPARE(window->menuBar(), child<QMenuBar>("menubar"));
        QVERIFY(window->menuBar()->actions().isEmpty());
        QCOMPARE(window->statusBar(), child<QStatusBar>("statusbar"));
        QCOMPARE(window->statusBar()->currentMessage(), QString());
        auto* grid = child<QGridLayout>("gridLayout");
        QCOMPARE(grid->parentWidget(), child<QWidget>("gridLayoutWidget"));
        QCOMPARE(grid->contentsMargins(), QMargins(0, 0, 0, 0));
        QVERIFY(shown().isNull());

        // The container keeps its place and size whatever the window's size.
        for (QSize size : {QSize(800, 600), QSize(1000, 750), QSize(500, 400)}) {
            window->resize(size);
            QApplication::processEvents();
            QCOMPARE(child<QWidget>("gridLayoutWidget")->geometry(), QRect(80, 60, 621, 451));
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
        QVERIFY(QFile::remove("Application.ico"));
        MainWindow without;  // no icon file here: nothing to show, nothing reported
        QVERIFY(without.windowIcon().availableSizes().isEmpty());
        QVERIFY(without.windowIcon().pixmap(32).isNull());
    }

    void empty_path_is_an_error() {
        QVERIFY(writeAll("flag.qovex", "earlier"));
        const SeenBox box = compress("");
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
        QVERIFY(writeAll("flag.qovex", "earlier output"));
        expectFailure(compress(typed), part1, part2);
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

    void full_disk_keeps_the_earlier_output() {
        if (geteuid() != 0) QSKIP("mounting a small file system needs root");
        const QString small = workDir->filePath("small");
        QVERIFY(QDir().mkdir(small));
        QVERIFY(QProcess::execute("mount", {"-t", "tmpfs", "-o", "size=64k", "tmpfs", small}) == 0);
        struct Unmount {
            QString path;
            ~Unmount() {
                QDir::setCurrent(QDir::tempPath());
                QProcess::execute("umount", {path});
            }
        } unmount{small};
        QVERIFY(writeAll(small + "/flag.qovex", "earlier output"));
        QByteArray noise(1 << 20, '\0');
        quint32 x = 7;
        for (char& c : noise) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
        QVERIFY(writeAll("noise", noise));
        const QString input = QDir::current().absoluteFilePath("noise");
        QVERIFY(QDir::setCurrent(small));
        expectFailure(compress(input), "write error", "No space left on device");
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
        window->resize(1000, 800);
        QApplication::processEvents();
        QCOMPARE(shown().size(), labelSize);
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
};

QTEST_MAIN(WindowTest)
#include "window_test.moc"
