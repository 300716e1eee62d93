#include "main_window.h"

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
#include <QGridLayout>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QPixmap>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <cerrno>

#include "compression_run.h"
#include "formatting.h"
#include "input_blocker.h"
#include "progress_dialog.h"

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
    CompressionRun run(processEncoder(), path);
    runToTheEnd(run, displayName(path));
    reportRun(run, path);
    if (closeAfterRun) {
        closeAfterRun = false;
        close();
    }
}

void MainWindow::runToTheEnd(CompressionRun& run, const QString& name) {
    // The engine runs on a thread of its own, since opening or reading the input can block for
    // good (a FIFO without a writer, a terminal) and /dev/zero never ends; this waits in a local
    // event loop meanwhile, so that the window repaints and the run can be cancelled.
    activeRun = &run;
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
    activeRun = nullptr;
}

void MainWindow::reportRun(CompressionRun& run, const QString& path) {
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
        form->statusbar->showMessage(
            summary(displayName(path), run.result().bytesRead, run.result().bytesWritten, run.seconds()));
        QMessageBox::information(this, "title", "Success!", QMessageBox::Ok, QMessageBox::NoButton);
    }
    run.output().abandon();  // the temporary file of a run that did not commit, if any
    if (!failure.isEmpty()) QMessageBox::critical(this, "title", failure, QMessageBox::Ok, QMessageBox::NoButton);
}
