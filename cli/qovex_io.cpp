#include "qovex_io.h"

#include <cerrno>
#include <new>
#include <system_error>

#include "qovex_destination.h"
#include "qovex_memory.h"
#include "qovex_messages.h"
#include "qovex_run.h"
#include "qovex_source.h"

namespace {

bool runLayers(const FileTask& task, const RunSettings& settings, StreamResult* outcome) {
    if (!checkDestination(task)) return false;
    Source source;
    if (!openSource(task, source)) return false;
    Destination destination;
    if (!openDestination(task, source, destination)) return false;
    return runAndCommit(task, settings, source, destination, outcome);
}

}  // namespace

bool processFile(const FileTask& task, const RunSettings& settings, StreamResult* outcome) {
    // Memory or a thread that cannot be had (ulimit -v, ulimit -u) fails this file alone; the
    // layers' owners have dropped the temporary output and the progress line on the way out.
    bool done = false;
    try {
        setFileAtHand(shownName(task.input, Role::Input));
        done = runLayers(task, settings, outcome);
    } catch (const std::bad_alloc&) {
        failWithoutMemory(task.input, Role::Input, ENOMEM);
    } catch (const std::system_error& e) {
        failWithoutMemory(task.input, Role::Input, e.code().value());
    }
    renewMemoryReserve();
    return done;
}
