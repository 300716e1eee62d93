#include "main_window.h"

#include <QCoreApplication>
#include <QFile>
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
#include <QPixmap>
#include <QPushButton>
#include <QStatusBar>
#include <QWidget>

#include <cerrno>
#include <cstdio>
#include <cstring>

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

// Opens the file the user named, in the file system's encoding, so that the file shown is the
// file read.
std::FILE* openInput(const QString& path) {
#ifdef _WIN32
    return _wfopen(reinterpret_cast<const wchar_t*>(path.utf16()), L"rb");
#else
    return std::fopen(QFile::encodeName(path).constData(), "rb");
#endif
}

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
}

MainWindow::~MainWindow() { delete form; }

void MainWindow::OpenImg() {
    const QString name = QFileDialog::getOpenFileName(this, "please choose an image file", "",
                                                      "Image Files(*.jpg *.png *.bmp *.pgm *.pbm);;All(*.*)",
                                                      nullptr, QFileDialog::Options());
    QImage picture;
    if (!name.isEmpty() && picture.load(name, nullptr)) {
        const QPixmap full = QPixmap::fromImage(picture, Qt::AutoColor);
        const QPixmap scaled = full.scaled(form->label->size(), Qt::IgnoreAspectRatio, Qt::FastTransformation);
        form->label->setPixmap(scaled);
    }
    form->lineEdit->setText(QFileInfo(name).filePath());
}

void MainWindow::EncodePic() {
    const QString path = form->lineEdit->text();
    if (path == QString("")) {
        QMessageBox::critical(this, "title", "Error!", QMessageBox::Ok, QMessageBox::NoButton);
        return;
    }

    std::FILE* input = openInput(path);
    if (!input) {
        const int error = errno;
        QMessageBox::critical(this, "title", QString("Cannot open \"%1\": %2.").arg(path, systemReason(error)),
                              QMessageBox::Ok, QMessageBox::NoButton);
        return;
    }

    // The stream goes to a temporary file that replaces "flag.qovex" only once it is complete,
    // so a failure never costs the earlier output, and "flag.qovex" itself can be the input.
    AtomicOutput output;
    std::FILE* stream = output.open(OutputName);
    if (!stream) {
        const int error = errno;
        std::fclose(input);
        QMessageBox::critical(this, "title",
                              QString("Cannot create \"%1\": %2.").arg(OutputName, systemReason(error)),
                              QMessageBox::Ok, QMessageBox::NoButton);
        return;
    }

    const StreamResult result = processEncoder().encode(input, stream);
    QString failure;
    if (!result.ok()) {
        const bool reading = result.status == StreamStatus::ReadFailed;
        failure = QString("Compression failed: %1 on \"%2\": %3.")
                      .arg(describeStatus(result.status), reading ? path : QString(OutputName),
                           systemReason(result.systemError));
    } else if (!output.commit()) {
        failure = QString("Cannot replace \"%1\": %2.").arg(OutputName, systemReason(errno));
    }
    if (!failure.isEmpty()) {
        output.abandon();
        QMessageBox::critical(this, "title", failure, QMessageBox::Ok, QMessageBox::NoButton);
        return;
    }
    QMessageBox::information(this, "title", "Success!", QMessageBox::Ok, QMessageBox::NoButton);
}
