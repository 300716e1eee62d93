#include "progress_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "coding_run.h"
#include "formatting.h"

ProgressView::ProgressView(QWidget* parent, const QString& name, bool compressing)
    : dialog_(parent), name_(name), verb_(compressing ? "Compressing" : "Decompressing") {
    dialog_.setObjectName("compressionDialog");
    dialog_.setWindowTitle(verb_);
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

void ProgressView::update(const CodingRun& run) {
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
    text_->setText(QString("%1 %2\n%3").arg(verb_, name_, line));
}
