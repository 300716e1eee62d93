// The command line of tarnwick: tarnwick [--help | --version] [FILE], next to the options of
// every Qt program (-platform, -style, ...), which QApplication takes out of the list.
#ifndef TARNWICK_COMMAND_LINE_H
#define TARNWICK_COMMAND_LINE_H

#include <QString>
#include <QStringList>

struct CommandLine {
    enum class Action { Run, Help, Version, UsageError };
    Action action = Action::Run;
    QString file;   // Run: the file for the line edit, empty for none
    QString error;  // UsageError: what is wrong, one line
};

// Looks for --help (-h) and --version (-V) among `arguments` (without the program's name), which
// still hold Qt's own options: they are answered before any display is opened. "--" ends the
// options. Returns Help, Version or Run.
CommandLine::Action earlyAction(const QStringList& arguments);

// Reads `arguments` once QApplication has taken its own options out: at most one FILE, "--"
// before a FILE that starts with "-".
CommandLine parseCommandLine(const QStringList& arguments);

// The text of --help and of --version.
QString usageText();
QString versionText();

#endif
