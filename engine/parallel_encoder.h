// The threaded form of encode. Internal to the engine.
//
// Why threads can find the very matches of the single-thread path: every byte that enters the ring
// causes one removal (of the position it overwrites) and one insertion (of the string that it
// completes, 17 bytes before it), whatever the units are, and the drain at the end is fixed by the
// input's length. So the operations on each of the 256 trees, the trees' shapes and the match that
// each insertion reports (the longest on the walk from the root, the one nearest the root among
// equally long ones) are a function of the input alone. Each insertion's match is recorded; the
// calling thread then chooses the units from the records at their starts, as the single-thread
// path would, and writes them.
//
// How the work is shared: the input is cut into segments. A worker replays a segment from empty
// trees, started some way (the warm-up) before the segment, with the ring filled with the bytes
// before that start. Trees replayed so forget where they started: after a while each holds the
// very links of the tree of the full run, and from then on it stays so, since each later step is
// a function of that tree and the input. Whether it has happened is checked tree by tree where the
// segment begins, against the exact trees there: a tree whose links are all equal there is exact
// for the whole segment, and so are its records.
//
// A replay follows the single-thread path itself from its warm-up's start, in trees that are not
// exact yet, so that its units are not yet those of the run either; they become so soon after its
// trees do, since units follow from matches alone. It records, for each string of the segment, the
// match that the walk from the root reports where it has that at hand: where its own units start
// (their matches are worked out exactly) and where a string equals one in the tree.
//
// The calling thread codes the input on the single-thread path from the start, and keeps the
// exact trees as it passes each segment's start. Once the replay of the segment it is in is ready
// and exact, it writes that segment's units from the replay's records, from the first unit that
// starts where the replay knows the record (once the two meet they go on together), and goes on
// from the replay's trees at the segment's end; and so from segment to segment while their
// replays are ready and exact. Where a replay is not ready, or a tree differs, the caller goes on
// on the single-thread path, which never waits for a worker: no input codes slower than on one
// thread. Inputs whose replays keep failing their check stand the workers down for a while.
//
// Inputs shorter than a few segments are read whole first and replayed from the start by all the
// workers at once, each on its own share of the trees, while the caller codes on the single-thread
// path; once the shares are done, it writes the remaining units from their records (where it gets
// to the end first, the shares are given up). The shares go out once the caller's coding tells
// that the rest of the input would take longer alone than they cost. When one tree would be most
// of the work there (sorted records, where one byte value starts most strings), such an input is
// cut into as many pieces as there are threads instead: the caller codes the first on the
// single-thread path while the workers replay the others from empty trees after a short warm-up
// each, all at once.
// Each piece's trees are checked, in order and as soon as its warm-up is done, against the exact
// trees where it begins. Where all are exact, the piece's units come from its replay once that
// is ready (the caller codes on meanwhile); a few trees that differ are replayed again by the
// caller from the exact ones (the other trees' records stand). Where that would cost more than
// coding the piece, the input's trees do not settle within a warm-up: the workers stop and the
// caller codes the rest. The shortest inputs take the single-thread path at once (encode returns
// false).
#ifndef TARNWICK_PARALLEL_ENCODER_H
#define TARNWICK_PARALLEL_ENCODER_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "block_io.h"
#include "match_finder.h"
#include "serial_encoder.h"

class ParallelEncoder {
public:
    static constexpr std::size_t BlockSize = 1 << 16;
    static constexpr int MaxWorkers = 16;
    // Fewer threads than this code faster on the single-thread path: a replay costs about twice
    // what that path spends on the same bytes.
    static constexpr int MinWorkers = 4;

    // How the input is cut: segments of `length` bytes (a power of two, at least 4096), each
    // replayed from `warmUp` bytes before it. Inputs below 8 segments (at most 2 MiB) are read whole
    // and replayed from the start by shares of the trees.
    struct Shape {
        std::size_t length;
        std::size_t warmUp;
        // The calling thread waits for the replay of each segment that it reaches rather than
        // going on without it, so that every replay is checked and, where exact, used (and for
        // the shares of a short input, once it has coded a stretch on its own).
        bool patient;
        // A slot keeps the records of at most one in this many of its segment's strings in full
        // (those that do not follow from the record before); a replay with more is given up.
        // Ordinary inputs have under one in six.
        std::size_t recordShare = 3;
        // The warm-up of each piece of a short input cut into pieces (see above).
        std::size_t pieceWarmUp = std::size_t(1) << 16;
        // Once the input has proved to settle, a replay goes on through up to this many segments
        // (and a quarter of the slots), one warm-up for them all; it holds their slots meanwhile,
        // so that fewer run at once.
        // (With the slots that fit in memory, two get the most done per second; more take less
        // processor time but leave workers idle.)
        int span = 2;
        // A short input replayed by shares of the trees: while the caller's stretches (16 KiB each)
        // tell that the rest of the input takes less than this many seconds on the single-thread
        // path, the caller codes on alone, and no share goes out (a patient caller does not wait so).
        double shareGate = 0.03;
    };
    static constexpr Shape DefaultShape = {std::size_t(1) << 20, std::size_t(3) << 18, false, 3, std::size_t(1) << 16, 2,
                                           0.03};
    // The shape of the threaded engines made from now on (tests use short segments, so that small
    // inputs cross many segment edges and trees fail their check, and patient callers).
    static void setShape(Shape shape);

    // What the threaded runs of this process have done so far, for tests and measurements.
    struct Counts {
        std::uint64_t segments;         // replays of segments checked against the exact trees
        std::uint64_t takenSegments;    // of which were exact, so that units came from their records
        std::uint64_t resumed;          // times the caller coded on its own inside an exact replay's
                                        // segment, where its units and the replay's differed
        std::uint64_t splitRuns;        // short inputs replayed by shares of the trees
        std::uint64_t splitSwitched;    // of which the caller coded a while on its own, then went on
                                        // from the shares' records
        std::uint64_t splitAlone;       // of which the caller coded whole before the shares were done
        std::uint64_t splitGated;       // of which the caller coded whole, as its stretches showed
                                        // that the rest would be fast (no shares went out)
        std::uint64_t serialRuns;       // inputs handed back to the single-thread path
        std::uint64_t handedOver;       // runs whose rest went to the single-thread path alone
        std::uint64_t probes;           // warm-ups alone checked after the workers stood down
        std::uint64_t exactProbes;      // of which were exact, so that replays went on
        std::uint64_t overflowed;       // replays given up as more of their records came
                                        // unexpected than a slot keeps
        std::uint64_t cutRuns;          // short inputs cut into pieces
        std::uint64_t pieces;           // pieces after the first checked against the exact trees
        std::uint64_t redonePieces;     // of which some trees were replayed again by the caller
        std::uint64_t serialPieces;     // runs whose rest the caller coded as a piece's trees
                                        // were not worth replaying again
        // Where the processor time goes (nanoseconds of the threads' clocks where the platform
        // has them): the workers' replays, of which their warm-ups, and those of the replays
        // whose segments were taken (the rest was thrown away); the calling thread's coding on
        // the single-thread path, and from the replays' records.
        std::uint64_t replayNanos, warmUpNanos, takenNanos, serialNanos, recordedNanos;
        std::uint64_t replays;        // replays run (or begun) by the workers
        std::uint64_t longReplays;    // of which went on through more than one segment
        std::uint64_t replayedBytes;  // input bytes that replays went through, warm-ups included
        std::uint64_t takenOnward;    // taken segments that a replay went on to from the one before
        // Memory first written (each page of it costs a fault): slots of the input, and slots
        // whose trees were made.
        std::uint64_t freshInputSlots, slotTrees;
    };
    static Counts counts();

    // Sets up everything a run on `threads` threads needs (threads from MinWorkers to MaxWorkers;
    // the calling thread, which codes too, is the last). Throws std::bad_alloc when the buffers
    // cannot be had. The threads - 1 workers start as the runs first need them (one with the
    // first run that uses any, the others as tasks wait with no worker idle), and then wait for
    // runs.
    explicit ParallelEncoder(int threads);
    // Stops and joins the workers.
    ~ParallelEncoder();
    ParallelEncoder(const ParallelEncoder&) = delete;
    ParallelEncoder& operator=(const ParallelEncoder&) = delete;

    // One run of encode on `engine`, whose ring already holds the run's start (positions 0..4077
    // spaces, the rest what earlier runs left) and whose trees are empty. `in` holds at least one
    // whole block. Writes the units to `out`; failures land in `result` as on the single-thread
    // path. Returns true when the run is done: the workers are parked, and the engine's ring is
    // what the single-thread path leaves; its trees and best match too after a complete run (after
    // a failure or a cancel the trees are empty). Returns false, having read `buffered()` bytes
    // (at `bufferedInput()`, contiguous) and written nothing, when threads would not pay: the input
    // is shorter than a segment, or short and mostly one tree; or when the threads cannot be had
    // (runs after that return false at once). The caller codes on its own thread those bytes and,
    // unless `inputEnded()`, the rest of `in`.
    bool encode(MatchFinder& engine, BlockReader<BlockSize>& in, BlockWriter<BlockSize>& out,
                StreamResult& result);
    const std::uint8_t* bufferedInput() const { return input_.get(); }
    std::size_t buffered() const { return static_cast<std::size_t>(bytesRead_); }
    bool inputEnded() const { return ended_; }

private:
    struct Worker;
    struct Slot;
    class RingReader;
    class SegmentReader;
    class RecordCursor;
    struct PauseAt;
    struct Task {
        enum Kind { Segment, Share, Piece } kind;
        std::uint64_t segment;  // Segment: the first segment to replay; Piece: which piece
        int share;              // Share: which share of the trees
        int span;               // Segment: how many segments from there, after one warm-up
    };

    void work(Worker& worker);
    void runSegment(Worker& worker, std::uint64_t k, int span);
    void runShare(Worker& worker, int share);
    void startFromScratch(Worker& worker, const bool* owned, std::uint16_t* records);
    void runPiece(Worker& worker, std::uint64_t k);
    void startWarmUp(Worker& worker, std::uint64_t warm);
    bool startThreads();
    bool startWorker();
    bool setUpSlots();
    // A short input cut into pieces: piece k holds the strings of bytes pieceStart(k) up to
    // pieceStart(k + 1), and its replay takes the steps from pieceStep(k) up to pieceStep(k + 1).
    std::uint64_t pieceStart(std::uint64_t k) const {
        return k == 0 ? 0 : k >= pieceCount_ ? inputLength_ : pieceFirst_ + (k - 1) * pieceLength_;
    }
    std::uint64_t pieceStep(std::uint64_t k) const {
        return k == 0 ? stream_format::MaxMatch : k >= pieceCount_ ? inputLength_ + stream_format::MaxMatch
                                                   : pieceStart(k) + stream_format::MaxMatch - 1;
    }
    // Cuts the short input into pieces; false where it is too short to pay.
    bool cutIntoPieces(int threads);

    // Input bytes are kept in inputSlots_ segment-long slots; segment k in slot
    // inputSlot_[k % inputSlots_] (see readUpTo).
    const std::uint8_t* inputAt(std::uint64_t j) const {
        return input_.get() + (std::size_t(inputSlot_[(j >> lengthShift_) % inputSlots_]) << lengthShift_) +
               (j & (length_ - 1));
    }
    std::uint64_t segmentStart(std::uint64_t k) const { return k << lengthShift_; }
    std::uint64_t segmentOf(std::uint64_t j) const { return j >> lengthShift_; }
    // Steps (input bytes entering the ring; see the .cpp) that segment k replays, and at which
    // its warm-up starts.
    std::uint64_t firstStep(std::uint64_t k) const;
    std::uint64_t endStep(std::uint64_t k) const;

    void shareTrees(const std::uint8_t* data, std::size_t length, const bool* among, int shares,
                    double* largestShare);
    void dispatch(const Task& task);
    void resumeSerially(MatchFinder& engine, const MatchFinder& from, std::uint64_t segment, std::uint64_t i,
                        SerialState& state);
    void resumeFromStep(MatchFinder& engine, const MatchFinder& from, std::uint64_t begin, std::uint64_t i,
                        SerialState& state);
    std::uint64_t oldestNeeded() const;
    std::size_t freeInputSlot() const;
    void readUpTo(std::uint64_t until);
    void stopWorkers();
    void restoreRing(MatchFinder& engine, std::uint64_t end);

    // Fixed at construction.
    std::size_t length_;
    int lengthShift_;
    std::size_t warmUp_;
    std::size_t keptRecords_;  // records a slot keeps in full
    std::size_t slots_;       // segments in flight
    std::size_t inputSlots_;  // segments of input held
    std::size_t smallLimit_;  // inputs below this are read whole and replayed by tree shares
    bool patient_;
    int workerCount_ = 0;
    // Workers started (workers_[0] up to this), and whether starting one failed: changed under
    // mutex_, and by the calling thread alone, which reads them without it.
    int runningWorkers_ = 0;
    bool noMoreWorkers_ = false;
    int span_;  // segments a replay goes on through at most (Shape::span, within a quarter of the slots)

    std::vector<std::unique_ptr<Worker>> workers_;
    std::unique_ptr<Worker> helper_;  // the calling thread's, for the trees it replays itself
    std::unique_ptr<Slot[]> slot_;
    // The slots' records, all in two (see setUpSlots()).
    std::unique_ptr<std::uint64_t[]> slotBits_;
    std::unique_ptr<std::uint16_t[]> slotOthers_;
    std::unique_ptr<std::uint8_t[]> input_;
    // The slot of input_ that holds each segment held (by the segment's index modulo inputSlots_),
    // the segment each slot holds in this run (Slot::None when none), and whether the slot's pages
    // have been written in any run. Changed by the calling thread under mutex_, as it reads a
    // segment's first bytes; a replay reads the entries of its own segments alone.
    std::unique_ptr<std::uint32_t[]> inputSlot_;
    std::unique_ptr<std::uint64_t[]> slotHolds_;
    std::unique_ptr<bool[]> slotTouched_;
    // Records of the trees replayed by shares, of a whole short input.
    std::unique_ptr<std::uint16_t[]> shareRecords_;
    std::unique_ptr<MatchFinder[]> shareEnd_;  // the end state of each share's replay
    bool shareOwned_[MaxWorkers][256] = {};
    int shareCount_ = 0;
    // The exact trees where the caller's segment begins (or, once its replay is taken, ends); and
    // the engine's ring at the start.
    std::unique_ptr<MatchFinder> exact_;
    std::unique_ptr<MatchFinder> exactStart_;  // where the segment taken begins
    std::unique_ptr<MatchFinder> start_;

    // Set by the calling thread before the tasks that read them are dispatched.
    std::uint64_t inputLength_ = UINT64_MAX;  // known once the input has ended
    std::uint64_t bytesRead_ = 0;
    // The calling thread's alone: the run's input, whether it has ended, and the segment of the
    // unit that the caller codes (whose bytes it still needs).
    BlockReader<BlockSize>* in_ = nullptr;
    bool ended_ = false;
    std::uint64_t callerSegment_ = 0;
    // Where the shares' replays end (from the input's start), and the input length they know.
    std::uint64_t shareTo_ = 0, shareN_ = 0;
    // Pieces of a short input: how many, where the second begins, the length of the others but
    // the last, the warm-up of each (fixed at construction).
    std::uint64_t pieceCount_ = 0, pieceFirst_ = 0, pieceLength_ = 0;
    std::size_t pieceWarmUp_ = 0;
    double shareGate_ = 0;

    std::mutex mutex_;
    std::condition_variable wakeWorkers_;
    std::condition_variable wakeCaller_;
    // Under mutex_:
    static constexpr std::size_t MaxTasks = 64;
    Task tasks_[MaxTasks];
    std::size_t taskHead_ = 0, taskCount_ = 0;
    int busy_ = 0;         // tasks taken and not finished
    int sharesLeft_ = 0;   // share tasks not finished
    bool quit_ = false;
    // Mirrors a stop of the run for the workers' checks inside a task, which take no lock.
    std::atomic<bool> stopping_{false};
};

#endif
