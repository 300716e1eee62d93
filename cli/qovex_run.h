// The last layer of a qovex file task: running the coder, and committing its result.
#ifndef QOVEX_RUN_H
#define QOVEX_RUN_H

#include "qovex_destination.h"
#include "qovex_io.h"
#include "qovex_source.h"

// Codes `source` into `destination` (the coder closes both streams), with the progress line and
// the -v summary as `settings` say; then moves the output into place and, for --rm, removes the
// input. Returns true when all of that succeeded. Returns false after the one message that names
// the file at fault: the input for a read error, a truncated stream or any -t failure, else the
// output (EEXIST at commit without -f: a file that appeared during the run, which stays), or the
// input when it cannot be removed. On every failure before the commit an existing output stays as
// it was and the input is kept. On success `outcome`, when given, receives the run's figures.
bool runAndCommit(const FileTask& task, const RunSettings& settings, Source& source, Destination& destination,
                  StreamResult* outcome = nullptr);

#endif
