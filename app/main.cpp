#include <QApplication>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "command_line.h"
#include "formatting.h"
#include "main_window.h"
#include "printable.h"
#include "thread_setting.h"

namespace {

// Prints `text` on standard output; false when it did not get there (a full device, a closed
// descriptor), which the caller reports through the exit status.
bool printOut(const QString& text) {
    const QByteArray bytes = text.toLocal8Bit();
    return std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stdout) ==
               static_cast<std::size_t>(bytes.size()) &&
           std::fflush(stdout) == 0;
}

// While the application object is made, Qt's platform warnings are held back: when no display
// can be opened, Qt says so in several lines and then aborts. The program says it in one line
// instead and ends with status 1.
bool sawDisplayWarning = false;

void startupMessages(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    const QString category = QString::fromLatin1(context.category ? context.category : "");
    if (type == QtFatalMsg) {
        QString line;
        if (sawDisplayWarning || message.contains("platform plugin")) {
            const QByteArray display = qgetenv("DISPLAY");
            line = display.isEmpty() ? QString("tarnwick: cannot open a display: DISPLAY is not set")
                                     : QString("tarnwick: cannot open the display \"%1\"")
                                           .arg(QString::fromLocal8Bit(display));
        } else {
            line = "tarnwick: " + message.section('\n', 0, 0);
        }
        std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
        std::fflush(stderr);
        std::_Exit(1);
    }
    if (category.startsWith("qt.qpa")) {
        if (message.contains("display", Qt::CaseInsensitive)) sawDisplayWarning = true;
        return;
    }
    std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
}

QStringList argumentsOf(int argc, char* argv[]) {
    QStringList arguments;
    for (int i = 1; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
    return arguments;
}

}  // namespace

int main(int argc, char* argv[]) {
    // --help and --version need no display.
    switch (earlyAction(argumentsOf(argc, argv))) {
    case CommandLine::Action::Help: return printOut(usageText()) ? 0 : 1;
    case CommandLine::Action::Version: return printOut(versionText()) ? 0 : 1;
    default: break;
    }

    // The window has no place to show a bad TARNWICK_THREADS, and it runs fine without it: it says
    // so once on standard error and uses every processor.
    std::string problem;
    thread_setting::defaultThreadCount(&problem);
    // The variable's value is the user's: its control bytes are escaped, so that the message
    // stays one line and cannot steer the terminal.
    if (!problem.empty()) std::fprintf(stderr, "tarnwick: %s\n", printable(problem).c_str());

    const QtMessageHandler previous = qInstallMessageHandler(startupMessages);
    QApplication application(argc, argv);
    qInstallMessageHandler(previous);

    const CommandLine line = parseCommandLine(argumentsOf(argc, argv));
    if (line.action == CommandLine::Action::UsageError) {
        std::fprintf(stderr, "tarnwick: %s\nTry 'tarnwick --help' for more information.\n",
                     line.error.toLocal8Bit().constData());
        return 2;
    }
    MainWindow window;
    window.show();  // lays the window out, so that a preview of FILE fills the label
    // A stream's dialogs open once the event loop runs, over the window shown.
    if (!line.file.isEmpty()) QTimer::singleShot(0, &window, [&window, &line] { window.openGiven(line.file); });
    return application.exec();
}
