#include "coding_run.h"

#include <QFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <system_error>

#include <sys/stat.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#include <signal.h>
#endif

const char* const OutputName = "flag.qovex";

LzssEncoder& processEncoder() {
    static LzssEncoder engine;
    return engine;
}

LzssDecoder& processDecoder() {
    static LzssDecoder decoder;
    return decoder;
}

QString pathFromOutput(const std::string& name) {
#ifdef _WIN32
    return QString::fromStdString(name);  // UTF-8 there
#else
    return QFile::decodeName(name.c_str());
#endif
}

namespace {

#ifdef _WIN32
std::wstring nativeName(const QString& path) { return path.toStdWString(); }
#else
std::string nativeName(const QString& path) { return QFile::encodeName(path).toStdString(); }
#endif

// The form of a name that AtomicOutput takes: UTF-8 on Windows, the file system's bytes elsewhere.
std::string outputName(const QString& path) {
#ifdef _WIN32
    return path.toStdString();
#else
    return QFile::encodeName(path).toStdString();
#endif
}

// Opens the file the user named, in the file system's encoding, so that the file shown is the
// file read.
#ifdef _WIN32
std::FILE* openInput(const std::wstring& name) { return _wfopen(name.c_str(), L"rb"); }
#else
std::FILE* openInput(const std::string& name) { return std::fopen(name.c_str(), "rb"); }
#endif

// The size of an open regular file, -1 for anything else (a FIFO, a device, a terminal), whose
// size is not known before its end.
std::int64_t regularFileSize(std::FILE* stream) {
#ifdef _WIN32
    struct _stat64 st;
    if (_fstat64(_fileno(stream), &st) != 0 || (st.st_mode & _S_IFMT) != _S_IFREG) return -1;
#else
    struct stat st;
    if (fstat(fileno(stream), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
#endif
    return static_cast<std::int64_t>(st.st_size);
}

#ifndef _WIN32
// Sent to the compression thread to break a blocking open() or read() (a FIFO without a writer,
// a writer that pauses, a terminal) once the user has cancelled.
int interruptSignal() { return SIGRTMIN + 1; }

extern "C" void ignoreInterrupt(int) {}

// Installed without SA_RESTART, so that the interrupted call fails with EINTR instead of
// resuming; the handler itself does nothing.
void installInterruptHandler() {
    static const bool installed = [] {
        struct sigaction action;
        std::memset(&action, 0, sizeof action);
        action.sa_handler = ignoreInterrupt;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        return sigaction(interruptSignal(), &action, nullptr) == 0;
    }();
    (void)installed;
}
#endif

}  // namespace

CodingRun::CodingRun(const QString& input)
    : direction_(Direction::Compress), name_(nativeName(input)), outputName_(OutputName) {}

CodingRun::CodingRun(const QString& input, const QString& output)
    : CodingRun(Direction::Decompress, input, output) {}

CodingRun::CodingRun(Direction direction, const QString& input, const QString& output)
    : direction_(direction), name_(nativeName(input)), outputName_(outputName(output)) {}

CodingRun::~CodingRun() {
    if (thread_.joinable()) {
        requestCancel();
        waitBlocking();
    }
    join();
}

void CodingRun::start() {
#ifndef _WIN32
    installInterruptHandler();
#endif
    started_ = std::chrono::steady_clock::now();
    try {
        thread_ = std::thread([this] { work(); });
    } catch (const std::system_error& error) {
        openError_ = error.code().value();
        stage_ = Stage::StartFailed;
        finished_.store(true);
    } catch (const std::bad_alloc&) {  // the thread's own record could not be allocated
        openError_ = ENOMEM;
        stage_ = Stage::StartFailed;
        finished_.store(true);
    }
}

void CodingRun::requestCancel() {
    cancelRequested_.store(true);
    interrupt();
}

void CodingRun::interrupt() {
    if (!cancelRequested_.load() || finished_.load() || !thread_.joinable()) return;
#ifdef _WIN32
    if (HANDLE handle = static_cast<HANDLE>(threadHandle_.load())) CancelSynchronousIo(handle);
#else
    pthread_kill(thread_.native_handle(), interruptSignal());
#endif
}

void CodingRun::waitBlocking() {
    while (!finished_.load()) {
        interrupt();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void CodingRun::join() {
    if (thread_.joinable()) thread_.join();
#ifdef _WIN32
    if (HANDLE handle = static_cast<HANDLE>(threadHandle_.exchange(nullptr))) CloseHandle(handle);
#endif
}

double CodingRun::secondsSinceStart() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
}

bool CodingRun::progress(std::uint64_t read, std::uint64_t) {
    bytesRead_.store(read);
    return !cancelRequested_.load();
}

void CodingRun::work() {
#ifdef _WIN32
    HANDLE self = nullptr;
    DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &self, 0, FALSE,
                    DUPLICATE_SAME_ACCESS);
    threadHandle_.store(self);
#else
    sigset_t wake;
    sigemptyset(&wake);
    sigaddset(&wake, interruptSignal());
    pthread_sigmask(SIG_UNBLOCK, &wake, nullptr);
    // Two signals would end the whole program without a word while this thread writes: SIGPIPE,
    // when the output is a FIFO whose reader goes away, and SIGXFSZ, when the output passes the
    // file-size limit (ulimit -f). Both are sent to the thread that writes; blocked here, the
    // write fails with EPIPE or EFBIG instead and is reported like any write error, and the
    // signal left pending ends with the thread.
    sigset_t writeSignals;
    sigemptyset(&writeSignals);
    sigaddset(&writeSignals, SIGPIPE);
    sigaddset(&writeSignals, SIGXFSZ);
    pthread_sigmask(SIG_BLOCK, &writeSignals, nullptr);
#endif
    // No exception may leave the thread, which would end the program: an allocation that fails
    // anywhere in the run (the output's names, the engine's first threaded run) ends the run as
    // a failure that the window reports.
    try {
        code();
    } catch (const std::bad_alloc&) {
        openError_ = ENOMEM;
        stage_ = Stage::NoMemory;
    }
    outputOpen_.store(true);
    seconds_ = secondsSinceStart();
    finished_.store(true);
}

void CodingRun::code() {
    // Owns the input until the coder takes it, so that an exception closes it too.
    struct Input {
        std::FILE* stream;
        ~Input() {
            if (stream) std::fclose(stream);
        }
    } input{openInput(name_)};
    if (!input.stream) {
        openError_ = errno;
        stage_ = Stage::InputFailed;
        return;
    }
    inputSize_.store(regularFileSize(input.stream));
    inputOpen_.store(true);
    if (cancelRequested_.load()) {
        stage_ = Stage::Skipped;
        return;
    }
    std::FILE* stream = output_.open(outputName_);
    outputOpen_.store(true);
    if (!stream) {
        openError_ = errno;
        stage_ = Stage::OutputFailed;
        return;
    }
    std::FILE* const in = input.stream;
    input.stream = nullptr;  // the coder closes both streams, on every path
    result_ = direction_ == Direction::Compress ? processEncoder().encode(in, stream, this)
                                                : processDecoder().decode(in, stream, this);
    // The new file is flushed to the disk here, before the window commits it: that can take
    // seconds for a large output on a slow disk, during which the window has to go on painting.
    if (result_.ok() && !cancelRequested_.load()) output_.flushAhead();
    stage_ = Stage::Coded;
}
