// The Tarnwick main window: a preview of a chosen picture, the path of the file to compress, and
// the buttons "OpenPic" and "compress". A press on "compress" compresses the named file, byte for
// byte, into "flag.qovex" in the current working directory.
#ifndef TARNWICK_MAIN_WINDOW_H
#define TARNWICK_MAIN_WINDOW_H

#include <QMainWindow>

class QGridLayout;
class QLabel;
class QLineEdit;
class QMenuBar;
class QPushButton;
class QStatusBar;
class QWidget;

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
    void EncodePic();

private:
    MainWindowForm* form;
};

#endif
