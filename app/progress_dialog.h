// The dialog of a long compression or decompression: the input's name, a bar (the share done, or a busy bar when
// the input's size is not known), bytes read, throughput and the time left, and "Cancel".
#ifndef TARNWICK_PROGRESS_DIALOG_H
#define TARNWICK_PROGRESS_DIALOG_H

#include <QDialog>
#include <QString>

#include <cstdint>

class CodingRun;
class QLabel;
class QProgressBar;
class QPushButton;
class QWidget;

// It is not modal in Qt's sense, because a window blocked by a modal dialog does not receive the
// window manager's close, and closing the main window must cancel the run; InputBlocker keeps the
// main window from reacting to input instead. Cancel, Escape and its close button all reject it.
class ProgressView {
public:
    // `compressing` chooses the words: "Compressing NAME" or "Decompressing NAME". `output` is
    // the name of the file written, for the time its open() blocks.
    ProgressView(QWidget* parent, const QString& name, const QString& output, bool compressing);

    QDialog& dialog() { return dialog_; }

    // Where a run stands at one moment.
    struct State {
        bool inputOpen = false;
        bool outputOpen = false;
        std::uint64_t read = 0;
        std::int64_t size = -1;  // -1: not known (a FIFO, a device)
        double seconds = 0;      // since the run started
    };

    // Shows where `run` stands now.
    void update(const CodingRun& run);
    // Shows `state`: the bar and the text give one and the same percentage, and the text the
    // time left once it can be told.
    void update(const State& state);

private:
    QDialog dialog_;
    QString name_;
    QString output_;
    QString verb_;
    QLabel* text_;
    QProgressBar* bar_;
    QPushButton* cancel_;
};

#endif
