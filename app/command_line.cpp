/*
 * Turns the program's arguments into one of four outcomes (run, help, version, usage error) and
 * holds the texts for help and version. main() asks earlyAction() first, on the full list, and
 * calls parseCommandLine() only if that returned Run and QApplication has been made. Nothing here
 * prints or exits; the caller does both with what is returned.
 */
#include "command_line.h"

#ifndef TARNWICK_VERSION
#error "TARNWICK_VERSION must give the project's version"
#endif

// Unknown options are passed over without an error, because Qt's own are still in the list at this
// point; rejecting them is left to parseCommandLine().
CommandLine::Action earlyAction(const QStringList& arguments) {
    for (const QString& argument : arguments) {
        if (argument == "--") break;
        if (argument == "--help" || argument == "-h") return CommandLine::Action::Help;
        if (argument == "--version" || argument == "-V") return CommandLine::Action::Version;
    }
    return CommandLine::Action::Run;
}

CommandLine parseCommandLine(const QStringList& arguments) {
    CommandLine line;
    bool options = true;
    QStringList files;
    for (const QString& argument : arguments) {
        // Only the first "--" is consumed. After it each argument counts as a file, so "-- --help"
        // names a file called "--help".
        if (options && argument == "--") {
            options = false;
        } else if (options && (argument == "--help" || argument == "-h")) {
            line.action = CommandLine::Action::Help;
            return line;
        } else if (options && (argument == "--version" || argument == "-V")) {
            line.action = CommandLine::Action::Version;
            // A lone "-" is not an option here; it falls through and is taken as a file name.
            return line;
        } else if (options && argument.startsWith('-') && argument != "-") {
            line.action = CommandLine::Action::UsageError;
            line.error = QString("unknown option '%1'").arg(argument);
            return line;
        } else {
            files << argument;
        }
    }
    // Checked after the loop, so an unknown option is reported ahead of surplus files.
    if (files.size() > 1) {
        line.action = CommandLine::Action::UsageError;
        line.error = QString("one FILE at most, %1 given").arg(files.size());
        return line;
    }
    if (!files.isEmpty()) line.file = files.first();
    return line;
}

QString usageText() {
    return QStringLiteral(
        "Usage: tarnwick [OPTION]... [FILE]\n"
        "Open the Tarnwick window: preview a picture and compress any file into flag.qovex in\n"
        "the working directory; File > Decompress... reads a stream back.\n"
        "FILE, when given, goes into the line edit, and is previewed when it is a picture;\n"
        "a FILE.qovex starts File > Decompress... on that stream instead.\n"
        "\n"
        "  -h, --help     show this help and exit\n"
        "  -V, --version  show the version and exit\n"
        "  --             end of options: the next argument is FILE\n"
        "\n"
        "The options of every Qt program work too, e.g. -platform offscreen, -style NAME.\n"
        "Exit status: 0 when the window is closed, 1 without a display, 2 for a usage error.\n"
        "See tarnwick(1) and qovex(1).\n");
}

QString versionText() { return QStringLiteral("tarnwick " TARNWICK_VERSION "\n"); }
