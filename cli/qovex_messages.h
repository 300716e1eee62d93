// What qovex tells the user about a file: names shown safely, one line per message on standard
// error, and the texts that more than one layer gives.
#ifndef QOVEX_MESSAGES_H
#define QOVEX_MESSAGES_H

#include <string>

#include "printable.h"
#include "stream_result.h"

// Which standard stream "-" stands for when a path is shown to the user.
enum class Role { Input, Output };

// The name of `path` as messages show it: "standard input" or "standard output" for "-", '' for
// the empty name, any other name through printable().
std::string shownName(const std::string& path, Role role);

// The one way a message about a file reaches the user: "qovex: NAME: TEXT" on standard error.
void reportFile(const std::string& path, Role role, const std::string& text);

// reportFile(), then false: the result of a file task that stops here.
bool fail(const std::string& path, Role role, const std::string& reason);

// "qovex: REASON" for a failure of resources (ENOMEM, EAGAIN) that concerns no file; needs no
// memory of its own.
void reportWithoutMemory(int error) noexcept;

// fail() for a failure of resources that may leave no memory for the message itself: then
// reportWithoutMemory() writes it without the name.
bool failWithoutMemory(const std::string& path, Role role, int error) noexcept;

// Why a finished run failed, for the one line on stderr: the status, and the system's reason.
std::string reasonOf(const StreamResult& result);

// The -v line of a finished run: bytes in and out, ratio, time and throughput.
std::string summary(const StreamResult& result, double seconds);

// An output that exists where -f is not given.
extern const char* const ExistingOutputRefused;

// A FILE whose output would be named after it, but that is a device, a FIFO or a socket.
extern const char* const NotRegularFile;

#endif
