// The Tarnwick main window: a preview of a chosen picture, the path of the file to compress, and
// the buttons "OpenPic" and "compress". A press on "compress" compresses the named file, byte for
// byte, into "flag.qovex" in the current working directory. A file dropped on the window is taken
// as if it had been chosen with "OpenPic". The File menu holds both actions, "Compress to…" (a
// stream into a file the user names), "Decompress…" (a stream back into a file the user names)
// and "Quit"; the Help menu "About Tarnwick".
#ifndef TARNWICK_MAIN_WINDOW_H
#define TARNWICK_MAIN_WINDOW_H

#include <QMainWindow>
#include <QString>

class QAction;
class QCloseEvent;
class QDragEnterEvent;
class QDropEvent;
class QGridLayout;
class QLabel;
class QLineEdit;
class QMenu;
class QMenuBar;
class QPushButton;
class QResizeEvent;
class QStatusBar;
class QWidget;
class AtomicOutput;
class CodingRun;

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
    // The File menu and its entries.
    QMenu* menuFile = nullptr;
    QAction* actionOpenPicture = nullptr;
    QAction* actionCompress = nullptr;
    QAction* actionCompressTo = nullptr;
    QAction* actionDecompress = nullptr;
    QAction* actionQuit = nullptr;
    // The Help menu.
    QMenu* menuHelp = nullptr;
    QAction* actionAbout = nullptr;

    // Builds the widget tree on `window` and fills the record; called once per window. At the
    // default size, 800 by 600, the grid of the four controls stands at x 80, y 60 of the central
    // widget, 621 by 451; a smaller or larger window scales that place, down to a minimum size at
    // which every control is still whole.
    void setUp(QMainWindow* window);
};

class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    // What "OpenPic" does with the name the dialog returned, shared with drops and the command
    // line: previews a loadable picture stretched to the label and writes the name into the line
    // edit.
    void takeChosenFile(const QString& name);

    // What the command line's FILE does, as a file manager hands it over: a stream (a name that
    // ends in ".qovex", in any case) starts "Decompress…" on it, whose save dialog offers the
    // name without ".qovex" in the stream's folder; any other file is taken as if chosen with
    // "OpenPic".
    void openGiven(const QString& file);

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
    // up a success and names the output with its directory, reports a cancel and is empty after a
    // failure.
    void EncodePic();

protected:
    // During a run, closing the window cancels the run first and closes the window once it has
    // ended; otherwise the window closes at once.
    void closeEvent(QCloseEvent* event) override;
    // A dropped local file goes into the line edit and, when it is a picture, into the preview.
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    // The status bar's summary is elided anew to the new width.
    void resizeEvent(QResizeEvent* event) override;

private:
    // "Compress to…": asks where to write the stream of the file named in the line edit,
    // offering the input's name with ".qovex" in the input's folder (the dialog asks before
    // replacing a file), and compresses with the same progress dialog, cancel and safe
    // replacement as "compress". An empty line edit gives "Error!" as "compress" does.
    void compressTo();
    // "Decompress…": asks for a stream, then for the file to write, and decompresses with the
    // same progress dialog, cancel and safe replacement as a compression.
    void decompress();
    // The steps of "Decompress…" once the stream is known: asks for the file to write and
    // decompresses into it.
    void decompressStream(const QString& stream);
    // "About Tarnwick": the version, the licence and what the program does.
    void about();

    // The steps after a check: runs `run` to its end while the window repaints, blocks input and
    // shows the progress dialog for a long run; then reports its outcome (box, status bar) and
    // commits or drops its output. `input` and `output` are the names as the user gave them.
    void runToTheEnd(CodingRun& run, const QString& name, const QString& output);
    void reportRun(CodingRun& run, const QString& input, const QString& output);
    // The box text of an output, named `path`, that could not be opened (or, for a directory
    // removed during the run, committed).
    static QString outputFailure(const AtomicOutput& output, const QString& path, int error);
    // A run that could not even be set up for want of memory.
    void reportNoMemory(const QString& what);

    // Shows "`head` → `output` in `directory`" in the status bar, the directory elided in the
    // middle (or the whole line at its end) so that the line fits.
    void showOutcome(const QString& head, const QString& output, const QString& directory);
    void elideOutcome();

    MainWindowForm* form;
    CodingRun* activeRun = nullptr;  // the run in progress, owned by EncodePic or decompress
    bool closeAfterRun = false;      // the window was closed during that run
    struct Outcome {
        QString head, output, directory, shown;
    } outcome;  // the last summary shown in the status bar
};

#endif
