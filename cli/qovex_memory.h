// How qovex meets a memory limit (ulimit -v): as a failure of the file at hand, never an abort.
//
// Throwing std::bad_alloc needs memory of its own for the exception; at the edge of a limit there
// may be none, and the C++ runtime then ends the process ("terminate called ..."). So a reserve
// is held: the first allocation that fails releases it and throws, the file at hand fails with
// "Cannot allocate memory", and the reserve is taken again for the next file. When there is no
// reserve left to release, the message is written from memory set aside beforehand, the pending
// temporary file is removed, and qovex exits with status 1.
#ifndef QOVEX_MEMORY_H
#define QOVEX_MEMORY_H

#include <string>

// Takes the reserve and installs the handler of failed allocations.
void prepareMemory();

// Takes the reserve again after a failure released it; a no-op while it is held (and where it
// cannot be had, a failure ends the process as described above).
void renewMemoryReserve();

// The name that a failure without any memory left names, as messages show it ("qovex: NAME: ...").
// Set before each file; empty for none.
void setFileAtHand(const std::string& shownName);

// Called, async-signal-safe, before the process ends with no memory left (e.g. to wipe the
// progress line).
void setLastWordsHook(void (*hook)());

#endif
