#include "qovex_io.h"

#include "qovex_destination.h"
#include "qovex_run.h"
#include "qovex_source.h"

bool processFile(const FileTask& task, const RunSettings& settings, StreamResult* outcome) {
    if (!checkDestination(task)) return false;
    Source source;
    if (!openSource(task, source)) return false;
    Destination destination;
    if (!openDestination(task, source, destination)) return false;
    return runAndCommit(task, settings, source, destination, outcome);
}
