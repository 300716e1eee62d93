/*
 * Builds a dialog once and then redraws it from snapshots. The update that takes a run copies its
 * counters into a State, and the update that takes a State turns them into label text and bar. No
 * progress is stored between calls, so each redraw depends on its State alone.
 */
#include "progress_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "coding_run.h"
#include "formatting.h"

ProgressView::ProgressView(QWidget* parent, const QString& name, const QString& output, bool compressing)
    : dialog_(parent), name_(name), output_(output), verb_(compressing ? "Compressing" : "Decompressing") {
    dialog_.setObjectName("compressionDialog");
    dialog_.setWindowTitle(verb_);
    text_ = new QLabel(&dialog_);
    text_->setObjectName("progressText");
    text_->setMinimumWidth(360);
    bar_ = new QProgressBar(&dialog_);
    bar_->setObjectName("progressBar");
    // An empty range makes the bar busy; it stays so until an update has both files open and a
    // known size.
    bar_->setRange(0, 0);
    cancel_ = new QPushButton("Cancel", &dialog_);
    cancel_->setObjectName("cancelButton");
    // Qt makes buttons in a dialog auto-default, so without this Enter could press Cancel.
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
    State state;
    state.inputOpen = run.inputOpen();
    state.outputOpen = run.outputOpen();
    state.read = run.bytesRead();
    state.size = run.inputSize();
    state.seconds = run.secondsSinceStart();
    update(state);
}

void ProgressView::update(const State& state) {
    // Checked before the output, so while neither file is open the text names the input.
    if (!state.inputOpen) {
        text_->setText(QString("Waiting for %1 to open").arg(name_));
        return;
    }
    if (!state.outputOpen) {
        // Opening a FIFO for writing waits for its reader; nothing has been read until then.
        text_->setText(QString("Waiting for %1 to open for writing").arg(output_));
        return;
    }
    const std::uint64_t read = state.read;
    QString line = formatSize(read);
    QString left;
    if (state.size >= 0) {
        const auto size = static_cast<std::uint64_t>(state.size);
        const int percent = percentDone(read, size);
        // The bar counts in tenths of a percent, so that it moves smoothly; its text is the
        // percentage of the line below, not one of its own rounding.
        bar_->setRange(0, 1000);
        // An empty input counts as full, which avoids 0/0. Otherwise 1 of 3 bytes gives 333, and
        // reading 1500 of 1000 is capped at 1000.
        bar_->setValue(size == 0 ? 1000 : static_cast<int>(qMin<double>(1000.0, 1000.0 * read / size)));
        bar_->setFormat(QString("%1 %").arg(percent));
        line += QString(" of %1 read (%2 %)").arg(formatSize(size)).arg(percent);
        left = timeLeft(read, size, state.seconds);
    } else {
        bar_->setRange(0, 0);
        line += " read";
    }
    if (state.seconds > 0) line += QString(", %1/s").arg(formatSize(static_cast<std::uint64_t>(read / state.seconds)));
    if (!left.isEmpty()) line += ", " + left;
    // One arg call with three strings fills the places in a single pass, so a "%1" inside a file
    // name stays as it is.
    text_->setText(QString("%1 %2\n%3").arg(verb_, name_, line));
}
