// One compression (into "flag.qovex" or a file the user chose) or decompression on a thread
// of its own, and the platform plumbing it needs: the input opened by its native name, its size,
// and the signal that breaks a blocking open() or read() once the user has cancelled. QtCore
// only: the window's widgets know nothing of threads, and this file knows nothing of widgets.
#ifndef TARNWICK_COMPRESSION_RUN_H
#define TARNWICK_COMPRESSION_RUN_H

#include <QString>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "atomic_output.h"
#include "lzss_decoder.h"
#include "lzss_encoder.h"

// The file every compression of the window writes, in the working directory.
extern const char* const OutputName;

// The one engine of the process: it keeps its ring from one compression to the next.
LzssEncoder& processEncoder();
// The decoder of the window's decompressions; each starts from a fresh ring.
LzssDecoder& processDecoder();

// A name that AtomicOutput reports, in the form the window shows.
QString pathFromOutput(const std::string& name);

// The thread opens the input (which may block), then the temporary output, and runs the engine
// with this object as its observer. The GUI thread starts it, watches its progress, may cancel
// it, joins it and then, and only then, reads its outcome and commits or abandons the output.
class CodingRun final : public ProgressObserver {
public:
    enum class Direction { Compress, Decompress };
    // NoMemory: an allocation failed somewhere in the run (openError() is ENOMEM).
    enum class Stage { StartFailed, InputFailed, OutputFailed, Coded, Skipped, NoMemory };

    // Compresses the file `input` names into "flag.qovex" with the process's engine.
    explicit CodingRun(const QString& input);
    // Reads the stream `input` names back into `output`, which is replaced only once complete.
    CodingRun(const QString& input, const QString& output);
    // Codes `input` into `output` in the given direction; `output` too is replaced only once
    // complete.
    CodingRun(Direction direction, const QString& input, const QString& output);
    CodingRun(const CodingRun&) = delete;
    CodingRun& operator=(const CodingRun&) = delete;
    // Cancels and waits for a run that is still going.
    ~CodingRun();

    // Starts the thread. When none can be had (the process is at its limit of threads or
    // memory) the run ends at once as StartFailed, which the window reports; nothing is thrown.
    void start();

    // Asks the run to stop: the engine stops at its next block, and a blocking open or read is
    // broken off. May be called any number of times.
    void requestCancel();

    // Breaks off a blocking call of the thread once more, in case the last signal arrived just
    // before the call began. Does nothing unless the run has been cancelled.
    void interrupt();

    // Waits for the end of a cancelled run without an event loop.
    void waitBlocking();

    void join();

    Direction direction() const { return direction_; }

    // While the run lasts, from any thread:
    bool cancelRequested() const { return cancelRequested_.load(); }
    bool finished() const { return finished_.load(); }
    bool inputOpen() const { return inputOpen_.load(); }
    // The output's open() has returned: until then it may block (a FIFO without a reader).
    bool outputOpen() const { return outputOpen_.load(); }
    std::int64_t inputSize() const { return inputSize_.load(); }  // -1: not known (FIFO, device)
    std::uint64_t bytesRead() const { return bytesRead_.load(); }
    double secondsSinceStart() const;

    // After join():
    Stage stage() const { return stage_; }
    int openError() const { return openError_; }
    const StreamResult& result() const { return result_; }
    double seconds() const { return seconds_; }
    AtomicOutput& output() { return output_; }

private:
    bool progress(std::uint64_t read, std::uint64_t) override;
    void work();
    void code();  // work() without its signal set-up and its end

#ifdef _WIN32
    using NativeName = std::wstring;
#else
    using NativeName = std::string;
#endif

    const Direction direction_;
    const NativeName name_;
    const std::string outputName_;  // as AtomicOutput takes it
    AtomicOutput output_;
    std::chrono::steady_clock::time_point started_;
    std::thread thread_;
#ifdef _WIN32
    std::atomic<void*> threadHandle_{nullptr};
#endif

    // Shared between the two threads while the run lasts.
    std::atomic<bool> cancelRequested_{false};
    std::atomic<bool> finished_{false};
    std::atomic<bool> inputOpen_{false};
    std::atomic<bool> outputOpen_{false};
    std::atomic<std::int64_t> inputSize_{-1};
    std::atomic<std::uint64_t> bytesRead_{0};

    // Written by the thread (or by start(), when no thread could be made) before finished_, read
    // by the GUI thread after join().
    Stage stage_ = Stage::Skipped;
    int openError_ = 0;
    StreamResult result_;
    double seconds_ = 0;
};

#endif
