// Names and texts from outside (file names, environment values) as a one-line message may show
// them, for qovex's messages and the window's lines on standard error alike.
#ifndef TARNWICK_PRINTABLE_H
#define TARNWICK_PRINTABLE_H

#include <string>

// `text` with its control bytes written as escapes (\n, \t, \x1b, ...) and its backslashes
// doubled, so that a name from the user keeps a message on one line and cannot steer the terminal.
// Bytes from 0x80 on pass as they are.
std::string printable(const std::string& text);

#endif
