// The dialog of a long compression or decompression: the input's name, a bar (the share done, or a busy bar when
// the input's size is not known), bytes read and throughput, and "Cancel".
#ifndef TARNWICK_PROGRESS_DIALOG_H
#define TARNWICK_PROGRESS_DIALOG_H

#include <QDialog>
#include <QString>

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
    // `compressing` chooses the words: "Compressing NAME" or "Decompressing NAME".
    ProgressView(QWidget* parent, const QString& name, bool compressing);

    QDialog& dialog() { return dialog_; }

    // Shows where `run` stands now.
    void update(const CodingRun& run);

private:
    QDialog dialog_;
    QString name_;
    QString verb_;
    QLabel* text_;
    QProgressBar* bar_;
    QPushButton* cancel_;
};

#endif
