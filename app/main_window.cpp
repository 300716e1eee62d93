#include "main_window.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QFont>
#include <QFontMetrics>
#include <QGridLayout>
#include <QIcon>
#include <QImage>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QPixmap>
#include <QPushButton>
#include <QRegularExpression>
#include <QResizeEvent>
#include <QSizePolicy>
#include <QStatusBar>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <cerrno>
#include <cstdio>
#include <new>

#include "coding_run.h"
#include "formatting.h"
#include "frame_layout.h"
#include "input_blocker.h"
#include "progress_dialog.h"

#ifndef TARNWICK_VERSION
#error "TARNWICK_VERSION must give the project's version"
#endif

// The icon built into the program lives in a Qt resource of this static library; a resource in a
// static library is only linked in when something names it.
static void initBuiltInIcon() { Q_INIT_RESOURCE(tarnwick); }

namespace {

// The window at its default size, and the place of the grid in its central widget then.
const QSize DefaultSize(800, 600);
const QRect GridPlace(80, 60, 621, 451);
// Below this the window does not shrink: every control stays whole and the preview keeps some room.
const QSize MinimumSize(360, 300);

bool isPlainReturn(const QEvent* event) {
    if (event->type() != QEvent::KeyPress) return false;
    const auto* key = static_cast<const QKeyEvent*>(event);
    if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) return false;
    return !(key->modifiers() & ~Qt::KeypadModifier);
}

// Return and Enter press the focused button, as Space does: outside a dialog Qt's push buttons
// take neither key.
class ReturnPressesButton final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (!isPlainReturn(event)) return false;
        auto* button = qobject_cast<QPushButton*>(watched);
        if (!button || !button->isEnabled()) return false;
        button->animateClick();
        return true;
    }
};

// Return and Enter in a line edit click `button`, once per press, as after typing a path people
// press Return. With a modifier the key stays the line edit's (which takes no line break).
class ReturnClicks final : public QObject {
public:
    ReturnClicks(QObject* parent, QPushButton* button) : QObject(parent), button_(button) {}

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (!isPlainReturn(event) || !button_->isEnabled()) return false;
        button_->click();
        return true;
    }

private:
    QPushButton* button_;
};

// The window's icon: Application.ico in the working directory when it is there; otherwise the
// icon the package installs in the icon theme; otherwise the copy built into the program.
QIcon windowIconToUse() {
#ifdef _WIN32
    const QIcon beside(QString::fromUtf8(".\\Application.ico"));
#else
    const QIcon beside(QString::fromUtf8("./Application.ico"));
#endif
    if (!beside.availableSizes().isEmpty()) return beside;
    if (QIcon::hasThemeIcon("tarnwick")) return QIcon::fromTheme("tarnwick");
    initBuiltInIcon();
    return QIcon(":/tarnwick/Application.ico");
}

// The first local file of a drag, or an empty string.
QString droppedFile(const QMimeData* data) {
    if (!data || !data->hasUrls()) return QString();
    for (const QUrl& url : data->urls())
        if (url.isLocalFile()) return url.toLocalFile();
    return QString();
}

// A stream's name: one that ends in ".qovex" (in any case, as file managers match the type's
// pattern) and has something before it.
bool isStreamName(const QString& name) {
    const QString own = QFileInfo(name).fileName();
    return own.endsWith(".qovex", Qt::CaseInsensitive) && own.size() > 6;
}

// The name a decompressed stream is offered under: "photo.png.qovex" gives "photo.png",
// "flag.qovex" gives "flag"; another name gets ".out".
QString decompressedName(const QString& stream) {
    const QFileInfo info(stream);
    QString name = info.fileName();
    if (isStreamName(stream))
        name.chop(6);
    else
        name += ".out";
    return info.dir().filePath(name);
}

// The name a compressed stream is offered under: the input's name with ".qovex", in the input's
// folder ("photos/cat.png" gives "photos/cat.png.qovex", absolute).
QString compressedName(const QString& input) {
    const QFileInfo info(input);
    const QString name = info.fileName().isEmpty() ? QString("flag") : info.fileName();
    return info.absoluteDir().filePath(name + ".qovex");
}

}  // namespace

void MainWindowForm::setUp(QMainWindow* window) {
    if (window->objectName().isEmpty()) window->setObjectName(QString::fromUtf8("MainWindow"));
    window->resize(DefaultSize);
    window->setMinimumSize(MinimumSize);
    centralwidget = new QWidget(window);
    centralwidget->setObjectName(QString::fromUtf8("centralwidget"));
    gridLayoutWidget = new QWidget(centralwidget);
    gridLayoutWidget->setObjectName(QString::fromUtf8("gridLayoutWidget"));
    gridLayoutWidget->setGeometry(GridPlace);
    gridLayout = new QGridLayout(gridLayoutWidget);
    gridLayout->setObjectName(QString::fromUtf8("gridLayout"));
    gridLayout->setContentsMargins(0, 0, 0, 0);
    label = new QLabel(gridLayoutWidget);
    label->setObjectName(QString::fromUtf8("label"));
    // The preview takes what the other rows leave, whatever the size of the picture it shows, so
    // that a large preview never keeps the window from shrinking.
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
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

    menuFile = new QMenu(menubar);
    menuFile->setObjectName(QString::fromUtf8("menuFile"));
    actionOpenPicture = new QAction(window);
    actionOpenPicture->setObjectName(QString::fromUtf8("actionOpenPicture"));
    actionOpenPicture->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    actionCompress = new QAction(window);
    actionCompress->setObjectName(QString::fromUtf8("actionCompress"));
    actionCompressTo = new QAction(window);
    actionCompressTo->setObjectName(QString::fromUtf8("actionCompressTo"));
    actionDecompress = new QAction(window);
    actionDecompress->setObjectName(QString::fromUtf8("actionDecompress"));
    actionQuit = new QAction(window);
    actionQuit->setObjectName(QString::fromUtf8("actionQuit"));
    actionQuit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    menubar->addAction(menuFile->menuAction());
    menuFile->addAction(actionOpenPicture);
    menuFile->addAction(actionCompress);
    menuFile->addAction(actionCompressTo);
    menuFile->addAction(actionDecompress);
    menuFile->addSeparator();
    menuFile->addAction(actionQuit);
    menuHelp = new QMenu(menubar);
    menuHelp->setObjectName(QString::fromUtf8("menuHelp"));
    actionAbout = new QAction(window);
    actionAbout->setObjectName(QString::fromUtf8("actionAbout"));
    actionAbout->setMenuRole(QAction::AboutRole);
    menubar->addAction(menuHelp->menuAction());
    menuHelp->addAction(actionAbout);

    // The grid keeps its place at the default size and its share of the central widget at any
    // other. The central widget's size at the default window size leaves out the bars around it.
    auto* frame = new FrameLayout(centralwidget, GridPlace, [window, this] {
        const QSize bars = window->size() - centralwidget->size();
        return DefaultSize - bars;
    });
    frame->addWidget(gridLayoutWidget);

    window->setWindowTitle(QCoreApplication::translate("MainWindow", "Tarnwick", nullptr));
    label->setText(QString());
    pushButton->setText(QCoreApplication::translate("MainWindow", "compress", nullptr));
    pushButton_2->setText(QCoreApplication::translate("MainWindow", "OpenPic", nullptr));
    menuFile->setTitle(QCoreApplication::translate("MainWindow", "&File", nullptr));
    actionOpenPicture->setText(QCoreApplication::translate("MainWindow", "&Open picture\u2026", nullptr));
    actionCompress->setText(QCoreApplication::translate("MainWindow", "&Compress", nullptr));
    actionCompressTo->setText(QCoreApplication::translate("MainWindow", "Compress &to\u2026", nullptr));
    actionDecompress->setText(QCoreApplication::translate("MainWindow", "&Decompress\u2026", nullptr));
    actionQuit->setText(QCoreApplication::translate("MainWindow", "&Quit", nullptr));
    // What assistive technology reads out for the controls that show no text of their own, and
    // what the buttons do.
    label->setAccessibleName(QString::fromUtf8("Preview"));
    label->setAccessibleDescription(QString::fromUtf8("The picture last chosen with OpenPic"));
    lineEdit->setAccessibleName(QString::fromUtf8("Path of the file to compress"));
    pushButton->setAccessibleDescription(
        QString::fromUtf8("Compresses the file named in the path field into flag.qovex in the working directory"));
    pushButton_2->setAccessibleDescription(
        QString::fromUtf8("Chooses a file, previews it when it is a picture and puts its path in the path field"));
    statusbar->setAccessibleName(QString::fromUtf8("Status"));
    menuHelp->setTitle(QCoreApplication::translate("MainWindow", "&Help", nullptr));
    actionAbout->setText(QCoreApplication::translate("MainWindow", "&About Tarnwick", nullptr));

    QMetaObject::connectSlotsByName(window);
}

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent, Qt::WindowFlags()), form(new MainWindowForm) {
    form->setUp(this);
    setWindowIcon(windowIconToUse());
    connect(form->pushButton_2, SIGNAL(clicked(bool)), this, SLOT(OpenImg()));
    connect(form->pushButton, SIGNAL(clicked(bool)), this, SLOT(EncodePic()));
    connect(form->actionOpenPicture, &QAction::triggered, this, &MainWindow::OpenImg);
    connect(form->actionCompress, &QAction::triggered, this, &MainWindow::EncodePic);
    connect(form->actionCompressTo, &QAction::triggered, this, &MainWindow::compressTo);
    connect(form->actionDecompress, &QAction::triggered, this, &MainWindow::decompress);
    connect(form->actionQuit, &QAction::triggered, this, &QWidget::close);
    connect(form->actionAbout, &QAction::triggered, this, &MainWindow::about);
    auto* returnPresses = new ReturnPressesButton(this);
    form->pushButton->installEventFilter(returnPresses);
    form->pushButton_2->installEventFilter(returnPresses);
    form->lineEdit->installEventFilter(new ReturnClicks(this, form->pushButton));
    // Any other message (a cancel, a cleared bar) ends the summary that was elided. The status
    // bar's accessible description is its message in full (a summary unelided), so that a screen
    // reader, told of the change, reads what the bar says.
    connect(form->statusbar, &QStatusBar::messageChanged, this, [this](const QString& text) {
        if (text != outcome.shown) {
            outcome = Outcome();
            form->statusbar->setToolTip(QString());
            form->statusbar->setAccessibleDescription(text);
        } else {
            form->statusbar->setAccessibleDescription(form->statusbar->toolTip());
        }
    });
    // A path pasted from a terminal often ends in a line break, or is broken where the terminal
    // wrapped it; the line edit shows no line break, so what the user types or pastes loses its
    // line breaks, and the name opened is the one shown. Names from the dialog or a drop are
    // taken as they are.
    connect(form->lineEdit, &QLineEdit::textEdited, this, [this](const QString& text) {
        static const QRegularExpression lineBreaks(QString::fromUtf8("[\r\n\u2028\u2029]"));
        if (!text.contains(lineBreaks)) return;
        const int cursor = form->lineEdit->cursorPosition();
        const int before = text.left(cursor).count(lineBreaks);
        QString joined = text;
        joined.remove(lineBreaks);
        form->lineEdit->setText(joined);
        form->lineEdit->setCursorPosition(cursor - before);
    });
    // Files dropped anywhere on the window, the line edit included, take the one path of drops.
    setAcceptDrops(true);
    form->lineEdit->setAcceptDrops(false);
}

MainWindow::~MainWindow() { delete form; }

void MainWindow::OpenImg() {
    if (activeRun) return;  // no dialog opens over a run, whatever reached the slot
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

void MainWindow::dragEnterEvent(QDragEnterEvent* event) {
    if (activeRun) return;
    if (!droppedFile(event->mimeData()).isEmpty()) event->acceptProposedAction();
}

void MainWindow::dropEvent(QDropEvent* event) {
    const QString name = droppedFile(event->mimeData());
    if (name.isEmpty() || activeRun) return;
    event->acceptProposedAction();
    takeChosenFile(name);
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (activeRun) {
        // The slot that started the run closes the window once the run has ended.
        closeAfterRun = true;
        activeRun->requestCancel();
        event->ignore();
        return;
    }
    QMainWindow::closeEvent(event);
}

void MainWindow::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    if (!outcome.shown.isEmpty()) elideOutcome();
}

void MainWindow::EncodePic() {
    if (activeRun) return;  // a second run never starts inside the first
    const QString path = form->lineEdit->text();
    form->statusbar->clearMessage();
    if (path == QString("")) {
        QMessageBox::critical(this, "title", "Error!", QMessageBox::Ok, QMessageBox::NoButton);
        return;
    }
    try {
        CodingRun run(path);
        runToTheEnd(run, displayName(path), OutputName);
        reportRun(run, path, OutputName);
    } catch (const std::bad_alloc&) {
        reportNoMemory("compression");
    }
}

void MainWindow::compressTo() {
    if (activeRun) return;
    const QString path = form->lineEdit->text();
    if (path == QString("")) {
        form->statusbar->clearMessage();
        QMessageBox::critical(this, "title", "Error!", QMessageBox::Ok, QMessageBox::NoButton);
        return;
    }
    const QString target = QFileDialog::getSaveFileName(this, "Compress into", compressedName(path),
                                                        "Tarnwick streams (*.qovex);;All files (*)");
    if (target.isEmpty()) return;
    form->statusbar->clearMessage();
    try {
        CodingRun run(CodingRun::Direction::Compress, path, target);
        runToTheEnd(run, displayName(path), displayName(target));
        reportRun(run, path, target);
    } catch (const std::bad_alloc&) {
        reportNoMemory("compression");
    }
}

void MainWindow::decompress() {
    if (activeRun) return;
    const QString stream = QFileDialog::getOpenFileName(this, "Choose a stream to decompress", "",
                                                        "Tarnwick streams (*.qovex);;All files (*)");
    if (stream.isEmpty()) return;
    decompressStream(stream);
}

void MainWindow::openGiven(const QString& file) {
    if (isStreamName(file))
        decompressStream(file);
    else
        takeChosenFile(file);
}

void MainWindow::decompressStream(const QString& stream) {
    if (activeRun) return;
    const QString target = QFileDialog::getSaveFileName(this, "Decompress into", decompressedName(stream));
    if (target.isEmpty()) return;
    form->statusbar->clearMessage();
    try {
        CodingRun run(stream, target);
        runToTheEnd(run, displayName(stream), displayName(target));
        reportRun(run, stream, target);
    } catch (const std::bad_alloc&) {
        reportNoMemory("decompression");
    }
}

void MainWindow::about() {
    if (activeRun) return;
    QMessageBox::about(this, "About Tarnwick",
                       QString("<p><b>Tarnwick %1</b></p>"
                               "<p>Previews a picture and compresses any file, byte for byte, with an "
                               "LZSS coder into a .qovex stream; File \u2192 Decompress\u2026 reads one back.</p>"
                               "<p>Copyright 2026 The Tarnwick developers. Released under the MIT licence.</p>")
                           .arg(QString::fromLatin1(TARNWICK_VERSION)));
}

void MainWindow::runToTheEnd(CodingRun& run, const QString& name, const QString& output) {
    // The engine runs on a thread of its own, since opening or reading the input can block for
    // good (a FIFO without a writer, a terminal) and /dev/zero never ends; this waits in a local
    // event loop meanwhile, so that the window repaints and the run can be cancelled.
    activeRun = &run;
    InputBlocker blocker(this, [&run] { run.requestCancel(); });
    ProgressView progress(this, name, output, run.direction() == CodingRun::Direction::Compress);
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
    activeRun = nullptr;
}

void MainWindow::reportRun(CodingRun& run, const QString& input, const QString& output) {
    const bool compressing = run.direction() == CodingRun::Direction::Compress;
    const QString done = compressing ? "Compression" : "Decompression";
    // Names as the boxes show them: a control character in a name would break the message's line.
    const QString in = printableName(input), out = printableName(output);
    QString failure;
    if (run.cancelRequested()) {
        form->statusbar->showMessage(QString("%1 cancelled; %2 unchanged.").arg(done, printableName(displayName(output))));
    } else if (run.stage() == CodingRun::Stage::StartFailed) {
        failure = QString("Cannot start the %1: %2.").arg(done.toLower(), systemReason(run.openError()));
    } else if (run.stage() == CodingRun::Stage::NoMemory) {
        failure = QString("%1 failed: %2.").arg(done, systemReason(run.openError()));
    } else if (run.stage() == CodingRun::Stage::InputFailed) {
        failure = QString("Cannot open \"%1\": %2.").arg(in, systemReason(run.openError()));
    } else if (run.stage() == CodingRun::Stage::OutputFailed) {
        failure = outputFailure(run.output(), output, run.openError());
    } else if (run.result().status == StreamStatus::Truncated) {
        failure = QString("Decompression failed: \"%1\" is cut short (truncated stream); \"%2\" was not written.")
                      .arg(in, out);
    } else if (!run.result().ok()) {
        // The stream went to a temporary file that replaces the output only once it is complete,
        // so a failure never costs the earlier output, and the output itself can be the input.
        const bool reading = run.result().status == StreamStatus::ReadFailed;
        failure = QString("%1 failed: %2 on \"%3\": %4.")
                      .arg(done, describeStatus(run.result().status), reading ? in : out,
                           systemReason(run.result().systemError));
    } else if (!run.output().commit()) {
        const int error = errno;
        // A directory removed during the run takes no name any more: say that, not ENOENT.
        if (run.output().failure() == AtomicOutput::Failure::DirectoryGone)
            failure = outputFailure(run.output(), output, error);
        else
            failure = QString("Cannot replace \"%1\": %2.").arg(out, systemReason(error));
    } else {
        const StreamResult& result = run.result();
        const QString name = printableName(displayName(input));
        const QString head = compressing ? summary(name, result.bytesRead, result.bytesWritten, run.seconds())
                                         : QString("%1: %2 %3 %4 in %5")
                                               .arg(name, formatSize(result.bytesRead), QString(QChar(0x2192)),
                                                    formatSize(result.bytesWritten), formatSeconds(run.seconds()));
        const QFileInfo written(output);
        showOutcome(head, printableName(written.fileName()), printableName(QDir::toNativeSeparators(written.absolutePath())));
        QMessageBox::information(this, "title", "Success!", QMessageBox::Ok, QMessageBox::NoButton);
    }
    run.output().abandon();  // the temporary file of a run that did not commit, if any
    if (!failure.isEmpty()) QMessageBox::critical(this, "title", failure, QMessageBox::Ok, QMessageBox::NoButton);

    if (closeAfterRun) {
        closeAfterRun = false;
        close();
    }
}

QString MainWindow::outputFailure(const AtomicOutput& output, const QString& path, int error) {
    const QString name = printableName(path);
    switch (output.failure()) {
    case AtomicOutput::Failure::Directory:
        // The new content goes to a temporary file beside the output first; when the directory
        // takes none, the output itself may well be writable, so the directory is what to name.
        return QString("Cannot create a temporary file for \"%1\" in \"%2\": %3.")
            .arg(printableName(displayName(name)),
                 printableName(QDir(pathFromOutput(output.failedName())).absolutePath()), systemReason(error));
    case AtomicOutput::Failure::DirectoryGone: {
        // A working directory removed under the window has no name any more to show.
        const QString directory = QFileInfo(path).path();
        if (directory.isEmpty() || directory == ".")
            return QString("Cannot create \"%1\": the working directory no longer exists.").arg(name);
        return QString("Cannot create \"%1\": the directory \"%2\" no longer exists.")
            .arg(name, printableName(directory));
    }
    case AtomicOutput::Failure::DescriptorLimit:
        return QString("Cannot create \"%1\": %2.").arg(name, QString::fromStdString(output.failureReason()));
    default:
        return QString("Cannot create \"%1\": %2.").arg(name, systemReason(error));
    }
}

void MainWindow::reportNoMemory(const QString& what) {
    // Little may be left to show it with; a box is tried, and standard error has the line anyway.
    std::fprintf(stderr, "tarnwick: the %s failed: out of memory\n", what.toLatin1().constData());
    activeRun = nullptr;
    try {
        QMessageBox::critical(this, "title", QString("The %1 failed: %2.").arg(what, systemReason(ENOMEM)),
                              QMessageBox::Ok, QMessageBox::NoButton);
    } catch (const std::bad_alloc&) {
    }
}

void MainWindow::showOutcome(const QString& head, const QString& output, const QString& directory) {
    outcome = Outcome{head, output, directory, QString()};
    form->statusbar->setToolTip(QString("%1 %2 %3 in %4").arg(head, QString(QChar(0x2192)), output, directory));
    elideOutcome();
}

void MainWindow::elideOutcome() {
    const QFontMetrics metrics(form->statusbar->font());
    // The room the status bar gives its message: its width less its margins and size grip.
    const int room = form->statusbar->width() - 24;
    const QString start = QString("%1 %2 %3 in ").arg(outcome.head, QString(QChar(0x2192)), outcome.output);
    QString text;
    const int left = room - metrics.horizontalAdvance(start);
    if (left >= metrics.horizontalAdvance(QString(QChar(0x2026)) + "/x"))
        text = start + metrics.elidedText(outcome.directory, Qt::ElideMiddle, left);
    else
        text = metrics.elidedText(start + outcome.directory, Qt::ElideRight, room);
    outcome.shown = text;
    form->statusbar->showMessage(text);
}
