// The Tarnwick main window: a preview of a chosen picture, the path of the file to compress, and
// the buttons "OpenPic" and "compress". A press on "compress" compresses the named file, byte for
// byte, into "flag.qovex" in the current working directory. A file dropped on the window is taken
// as if it had been chosen with "OpenPic".
#ifndef TARNWICK_MAIN_WINDOW_H
#define TARNWICK_MAIN_WINDOW_H

#include <QMainWindow>

class QCloseEvent;
class QDragEnterEvent;
class QDropEvent;
class QGridLayout;
class QLabel;
class QLineEdit;
class QMenuBar;
class QPushButton;
class QStatusBar;
class QWidget;
class CompressionRun;

// The window's widgets, each field named after its widget's object name. The record owns
// nothing: the widgets belong to their Qt parents and in the end to the window.
struct MainWindowForm {
    QWidget* centralwidget = nullptr;
    QWidget* gridLayoutWidget = nullptr;
    QGridLayout* gridLayout = nullptr;
    QLabel* label = nullptr;
    QPushButton* pushButton = nullptr;
    QPushButton* pushButton_2 = nullptr;
    QLineEdit* lineEdit = nullptr;
    QMenuBar* menubar = nullptr;
    QStatusBar* statusbar = nullptr;

    // Builds the widget tree on `window` and fills the record; called once per window.
    void setUp(QMainWindow* window);
};

class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

private slots:
    // "OpenPic": asks for a file, previews it when it is a picture, and puts its path in the
    // line edit (an empty one after a cancel).
    void OpenImg();
    // "compress": compresses the file named in the line edit into "flag.qovex" and reports the
    // outcome in a message box; an earlier "flag.qovex" is replaced only after success.
    // Returns once the compression has ended and its box has been closed. The compression runs on
    // a thread of its own while the window goes on painting; input to the window is blocked
    // meanwhile. A run longer than half a second shows a progress dialog whose "Cancel" (or
    // Escape) stops it: the temporary output is removed and no box is shown. The status bar sums
    // up a success, reports a cancel and is empty after a failure.
    void EncodePic();

protected:
    // During a compression, closing the window cancels the run first and closes the window once
    // it has ended; otherwise the window closes at once.
    void closeEvent(QCloseEvent* event) override;
    // A dropped local file goes into the line edit and, when it is a picture, into the preview.
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    // What "OpenPic" does with the name the dialog returned, shared with drops: previews a
    // loadable picture stretched to the label and writes the name into the line edit.
    void takeChosenFile(const QString& name);
    // EncodePic's two steps after its check: runs `run` to its end while the window repaints,
    // blocks input and shows the progress dialog for a long run; then reports its outcome (box,
    // status bar) and commits or drops its output.
    void runToTheEnd(CompressionRun& run, const QString& name);
    void reportRun(CompressionRun& run, const QString& path);

    MainWindowForm* form;
    CompressionRun* activeRun = nullptr;  // the compression in progress, owned by EncodePic
    bool closeAfterRun = false;           // the window was closed during that compression
};

#endif
