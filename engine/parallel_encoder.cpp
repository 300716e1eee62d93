#include "parallel_encoder.h"

#include <algorithm>
#include <bitset>
#include <chrono>
#include <ctime>
#include <cmath>
#include <cstring>
#include <system_error>

#include "match_finder_impl.h"
#include "serial_encoder.h"
#include "thread_setting.h"

using match_finder_detail::matchLength;
using match_finder_detail::matchPosition;
using stream_format::FirstCodePosition;
using stream_format::MaxMatch;
using stream_format::MinPairLength;
using stream_format::MirrorLength;
using stream_format::positionOf;
using stream_format::RingSize;

// Steps. Step t is what the single-thread path does when input byte t enters the ring, and it is
// the same whatever units were chosen: the string at byte t's position leaves its tree; byte t is
// stored (while t < n, the input's length); the string of byte t - 17 is inserted (while
// t - 17 < n), and its match is that string's record. The first 18 bytes are read before the first
// unit, and the strings of positions 4060..4077 and of byte 0 inserted then, so the steps run from
// 18 to n + 17; those from n on are the drain.
//
// Segment k holds the strings of bytes k * L up to (k + 1) * L (L the segment length), so it
// replays the steps from k * L + 17 up to (k + 1) * L + 17 (the first segment from 18, the last to
// n + 18), after a warm-up over the W steps before them.

namespace {

// Workers look at the stop flag this often (in steps) inside a task.
constexpr std::uint64_t StopCheckInterval = 4096;
// The calling thread, coding on the single-thread path, looks at the workers' replays this often
// (in input bytes), and at the first unit of each segment.
constexpr std::uint64_t PauseInterval = 16384;
// A warm-up needs a ring of real bytes before it; earlier segments are replayed from the start.
constexpr std::uint64_t EarliestWarmUp = RingSize + MaxMatch;
// Replays in flight, counting the caller's segment (see `allowed` in encode): at a run's start
// (where the first replay goes out alone until its check), after a failure, and after a probe
// that found the trees exact. Once the run's first replay has proved exact where its segment
// begins, as many as there are slots.
constexpr std::size_t FirstReplays = 2;
// Replays handed out at a run's start, before any check (see firstReplay in encode).
constexpr std::uint64_t OpeningReplays = 2;
// Replays go on through more than one segment (Shape::span) only where this many segments can be
// in flight.
constexpr std::size_t MinSlotsForPairs = 8;

// The calling thread's coding on its own, out of line: inside encode()'s long body the compiler
// leaves the insertions it calls out of line, which costs a fifth more instructions per byte than
// the single-thread path's loop (seen on inputs whose replays never pass, which the calling thread
// codes alone); in a function of its own they are inlined as there (see CMakeLists.txt).
template <class Reader, class Units, class Pause = NoPause>
[[gnu::noinline]] SerialEnd codeAlone(MatchFinder& f, Reader& in, Units& units, SerialState& s, Pause pause = {}) {
    return continueSerially(f, in, units, s, pause);
}

// A record: a match of 3 to 18 bytes as its position (bits 0..11) and length - 3 (bits 12..15),
// or, for a shorter one, the inserted position itself, which no match can name.
inline std::uint16_t recordOf(int length, int position, int inserted) {
    return static_cast<std::uint16_t>(length >= MinPairLength ? position | (length - MinPairLength) << 12
                                                              : inserted);
}

// The record that string j most likely has given that of string j - 1: the same match one byte
// on (one byte shorter unless it was a whole 18), or no match after none. A segment keeps one bit
// per string for "as expected" and the records of the other strings only, which makes repetitive
// inputs take little memory.
inline std::uint16_t expectedRecord(std::uint16_t previous, std::uint64_t j) {
    const int before = positionOf(j - 1), here = positionOf(j);
    const int position = previous & (RingSize - 1), code = previous >> 12;
    if (position == before) return static_cast<std::uint16_t>(here);
    if (code == 15) return static_cast<std::uint16_t>(((position + 1) & (RingSize - 1)) | 15 << 12);
    if (code == 0) return static_cast<std::uint16_t>(here);
    return static_cast<std::uint16_t>(((position + 1) & (RingSize - 1)) | (code - 1) << 12);
}

// The record of string j0 + k when those of strings j0 + 1 to j0 + k are as expected from the
// one before each (expectedRecord applied k times to `record`, that of string j0).
inline std::uint16_t expectedAfter(std::uint16_t record, std::uint64_t j0, std::uint64_t k) {
    const int position = record & (RingSize - 1), code = record >> 12;
    const int here = positionOf(j0 + k);
    if (k == 0) return record;
    if (position == positionOf(j0)) return static_cast<std::uint16_t>(here);
    const int moved = static_cast<int>((static_cast<std::uint64_t>(position) + k) & (RingSize - 1));
    if (code == 15) return static_cast<std::uint16_t>(moved | 15 << 12);
    if (k <= static_cast<std::uint64_t>(code)) return static_cast<std::uint16_t>(moved | (code - static_cast<int>(k)) << 12);
    return static_cast<std::uint16_t>(here);
}

// The single-thread path's state at the start of the unit at state.codePosition, whose string's
// record is `record`: its match as the path keeps it.
void startUnit(MatchFinder& f, std::uint16_t record, SerialState& state) {
    if ((record & (RingSize - 1)) == state.codePosition) {
        f.bestLength = 0;
    } else {
        f.bestLength = (record >> 12) + MinPairLength;
        f.bestPosition = record & (RingSize - 1);
    }
    state.closest = match_finder_detail::packMatch(f.bestLength, f.bestPosition);
}

std::atomic<std::size_t> shapeLength{ParallelEncoder::DefaultShape.length};
std::atomic<std::size_t> shapeWarmUp{ParallelEncoder::DefaultShape.warmUp};
std::atomic<bool> shapePatient{ParallelEncoder::DefaultShape.patient};
std::atomic<std::size_t> shapeRecordShare{ParallelEncoder::DefaultShape.recordShare};
std::atomic<std::size_t> shapePieceWarmUp{ParallelEncoder::DefaultShape.pieceWarmUp};

std::atomic<int> shapeSpan{ParallelEncoder::DefaultShape.span};
std::atomic<double> shapeShareGate{ParallelEncoder::DefaultShape.shareGate};

struct Counters {
    std::atomic<std::uint64_t> segments{0}, takenSegments{0}, resumed{0}, splitRuns{0}, splitSwitched{0}, splitAlone{0}, splitGated{0},
        serialRuns{0}, handedOver{0},
        probes{0}, exactProbes{0}, overflowed{0}, cutRuns{0}, pieces{0}, redonePieces{0}, serialPieces{0},
        replayNanos{0}, warmUpNanos{0}, takenNanos{0}, serialNanos{0}, recordedNanos{0}, replays{0}, longReplays{0},
        replayedBytes{0}, takenOnward{0}, freshInputSlots{0}, slotTrees{0};
} counters;

// The processor time of the calling thread where the platform tells it, else the time.
std::uint64_t threadNanos() {
#if defined(CLOCK_THREAD_CPUTIME_ID)
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<std::uint64_t>(t.tv_sec) * 1000000000u + static_cast<std::uint64_t>(t.tv_nsec);
#else
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
#endif
}
std::uint64_t nanosSince(std::uint64_t start) { return threadNanos() - start; }

}  // namespace

void ParallelEncoder::setShape(Shape shape) {
    shapeLength = shape.length;
    shapeWarmUp = shape.warmUp;
    shapePatient = shape.patient;
    shapeRecordShare = shape.recordShare;
    shapePieceWarmUp = shape.pieceWarmUp;
    shapeSpan = shape.span;
    shapeShareGate = shape.shareGate;
}

ParallelEncoder::Counts ParallelEncoder::counts() {
    return {counters.segments.load(),  counters.takenSegments.load(), counters.resumed.load(),
            counters.splitRuns.load(), counters.splitSwitched.load(), counters.splitAlone.load(),
            counters.splitGated.load(),
            counters.serialRuns.load(),    counters.handedOver.load(),
            counters.probes.load(),    counters.exactProbes.load(),   counters.overflowed.load(),
            counters.cutRuns.load(),   counters.pieces.load(),        counters.redonePieces.load(),
            counters.serialPieces.load(),
            counters.replayNanos.load(), counters.warmUpNanos.load(), counters.takenNanos.load(),
            counters.serialNanos.load(), counters.recordedNanos.load(), counters.replays.load(),
            counters.longReplays.load(), counters.replayedBytes.load(), counters.takenOnward.load(),
            counters.freshInputSlots.load(), counters.slotTrees.load()};
}

struct ParallelEncoder::Worker : MatchFinder {
    // (Every replay sets up its ring and empties the trees before it starts, and the helper is
    // assigned before each use, so a worker need not be zeroed first: its pages are first
    // written by its own thread rather than by the caller that starts it.)
    Worker() : MatchFinder(Unfilled{}) {}
    std::thread thread;

    // The last insertion of this worker that met an equal string: its input byte and where the
    // equal string began. Where the input repeats, the string as far behind the next insertion
    // is often equal to it as well.
    std::uint64_t repeatAt = 0;
    int repeatSource = NoNode;
    // The string of the last recorded insertion and its match.
    std::uint64_t lastString = UINT64_MAX;
    std::uint32_t lastMatch = 0;

    // Before a replay that does not go on from this worker's last one.
    void forget() {
        repeatSource = NoNode;
        lastString = UINT64_MAX;
    }

    // Inserts position q, the string of input byte t, and returns its record. A string equal to
    // q's is unique in its tree and ends every walk from the root that meets it, so when the
    // repeat's next position holds one, the walk would report exactly that node: q takes its
    // place without a walk. Otherwise, when the string before was recorded with a match, the
    // node after that match shares all but one of its bytes with q's string and is where the
    // insertion starts, as the single-thread path does inside a pair.
    std::uint16_t insert(int q, std::uint64_t t) {
        if (repeatSource != NoNode) {
            const int c = static_cast<int>((static_cast<std::uint64_t>(repeatSource) + (t - repeatAt)) &
                                           (RingSize - 1));
            if (parent_[c] != NoNode && std::memcmp(ring + q, ring + c, MaxMatch) == 0) {
                const int p = parent_[c];
                prepareNode(q);
                replaceNode(c, q, p, nodes_[p].child[1] == c);
                repeatAt = t;
                repeatSource = c;
                lastString = t;
                lastMatch = match_finder_detail::packMatch(MaxMatch, c);
                return recordOf(MaxMatch, c, q);
            }
        }
        const int hint = (matchPosition(lastMatch) + 1) & (RingSize - 1);
        if (lastString + 1 == t && matchLength(lastMatch) >= MinPairLength && parent_[hint] != NoNode &&
            ring[hint] == ring[q]) {
            lastMatch = insertTrackedNear(q, hint);
        } else {
            insertNode<true>(q);
            lastMatch = match_finder_detail::packMatch(bestLength, bestPosition);
        }
        lastString = t;
        if (matchLength(lastMatch) == MaxMatch) {
            repeatAt = t;
            repeatSource = matchPosition(lastMatch);
        }
        return recordOf(matchLength(lastMatch), matchPosition(lastMatch), q);
    }

    // Steps `from` up to `to` of an input of n bytes, on the trees that `owned` marks (all when
    // null). `input(t)` points at byte t, and the bytes after it up to the next multiple of
    // `span` lie behind it. Recorded: each insertion's record goes to sink(j, record); otherwise
    // the walks use the match of the insertion before as a hint, as the single-thread path does
    // inside a unit, and nothing is recorded. False when told to stop.
    template <bool Recorded, class Input, class Sink>
    bool replay(std::uint64_t from, std::uint64_t to, std::uint64_t n, const bool* owned, Input input,
                std::uint64_t span, Sink sink, const std::atomic<bool>& stop) {
        std::uint32_t closest = 0;
        for (std::uint64_t t = from; t < to;) {
            if (stop.load(std::memory_order_relaxed)) return false;
            std::uint64_t runEnd = std::min(to, t + StopCheckInterval);
            const std::uint8_t* data = nullptr;
            const std::uint64_t runStart = t;
            if (t < n) {
                data = input(t);
                runEnd = std::min(runEnd, (t / span + 1) * span);
            }
            for (; t < runEnd; ++t) {
                const int p = positionOf(t);
                if (!owned || owned[ring[p]]) removeNode(p);
                if (t < n) {
                    const std::uint8_t b = data[t - runStart];
                    ring[p] = b;
                    if (p < MirrorLength) ring[RingSize + p] = b;
                }
                const std::uint64_t j = t - (MaxMatch - 1);
                if (j >= n) continue;
                const int q = (p - (MaxMatch - 1)) & (RingSize - 1);
                if (owned && !owned[ring[q]]) continue;
                if (Recorded) {
                    sink(j, insert(q, j));
                } else {
                    const int hint = (matchPosition(closest) + 1) & (RingSize - 1);
                    if (matchLength(closest) >= MinPairLength && parent_[hint] != NoNode && ring[hint] == ring[q])
                        closest = insertNear(q, hint);
                    else
                        closest = insertTracked(q);
                }
            }
        }
        return true;
    }
};

// A segment in flight: the replay's trees where the segment begins and where it ends, and its
// records, kept as "as expected" bits and the other records.
struct ParallelEncoder::Slot {
    static constexpr std::uint64_t None = UINT64_MAX;
    // Under mutex_:
    std::uint64_t segment = None;  // the segment it holds
    bool running = false;          // a worker replays it
    bool done = false;             // the replay has finished (not stopped)
    bool released = false;         // the caller is done with it: free once no worker runs it
    bool probe = false;            // a warm-up alone: does the segment's start come out exact?
    bool warmed = false;           // `start` holds the replay's trees at the segment's start
    bool onward = false;           // replayed on from the segment before, in one replay
    // Tells the worker to give up the replay (the caller has gone past the segment).
    std::atomic<bool> abandoned{false};

    std::uint64_t begin = 0, end = 0, n = 0;  // the steps it replays, the input length it knew
    // The trees, made as the slot is first handed out (an input whose replays fail uses two or
    // three slots). Each is assigned before it is read (by the replay, before the slot is marked
    // warmed or done), so they are made unfilled: their pages are first written by the worker
    // that fills them, not by the caller (on 15 threads, 14 slots' trees cost the caller some
    // 1.2 ms of faults before it could start coding).
    std::unique_ptr<MatchFinder> start;
    std::unique_ptr<MatchFinder> finish;
    bool haveTrees() {
        if (start && finish) return true;
        try {
            if (!start) start = std::make_unique<MatchFinder>(MatchFinder::Unfilled{});
            if (!finish) finish = std::make_unique<MatchFinder>(MatchFinder::Unfilled{});
            ++counters.slotTrees;
        } catch (const std::bad_alloc&) {
            return false;
        }
        return true;
    }
    // (These three lie in slotBits_ and slotOthers_.)
    std::uint64_t* expected = nullptr;
    // Which strings' records are known: the replay works out the match that the walk from the root
    // reports only where its own units start (and where that comes free); elsewhere the record
    // kept is merely the expected one.
    std::uint64_t* known = nullptr;
    bool knownAt(std::uint64_t index) const { return known[index / 64] >> (index % 64) & 1; }
    std::uint16_t* others = nullptr;
    std::size_t otherCount = 0;
    // The worker's alone: more records than `others` holds did not follow from the one before,
    // so the replay gives up (see Shape::recordShare).
    bool overflowed = false;
    // The processor time of the replay that ended in this slot, for Counts (set with `done`).
    std::uint64_t nanos = 0;
};

// Reads the records of a replayed segment at rising strings, at a cost per call rather than per
// string: the "as expected" bits between two calls are counted a word at a time, and the record
// asked for follows from the last record kept in full.
class ParallelEncoder::RecordCursor {
public:
    RecordCursor(const Slot& slot, std::uint64_t base) : slot_(slot), base_(base) {}
    // Precondition: j at or after the string of the last call, within the segment.
    std::uint16_t at(std::uint64_t j) {
        const std::uint64_t index = j - base_;
        while (scanned_ <= index) {
            const std::uint64_t word = scanned_ / 64, last = std::min(index, word * 64 + 63);
            const unsigned from = static_cast<unsigned>(scanned_ % 64), to = static_cast<unsigned>(last % 64);
            const std::uint64_t span = (to == 63 ? ~std::uint64_t(0) : (std::uint64_t(2) << to) - 1) &
                                       ~((std::uint64_t(1) << from) - 1);
            const std::uint64_t kept = ~slot_.expected[word] & span;
            if (kept) {
                other_ += std::bitset<64>(kept).count();
                lastIndex_ = word * 64 + 63 - static_cast<std::uint64_t>(match_finder_detail::leadingZeros(kept));
                lastRecord_ = slot_.others[other_ - 1];
            }
            scanned_ = last + 1;
        }
        return expectedAfter(lastRecord_, base_ + lastIndex_, index - lastIndex_);
    }

private:
    const Slot& slot_;
    std::uint64_t base_;
    std::uint64_t scanned_ = 0;    // records of indices below this are counted
    std::size_t other_ = 0;        // records kept in full among them
    std::uint64_t lastIndex_ = 0;  // the last of those, and its record
    std::uint16_t lastRecord_ = 0;
};

// The input for the single-thread path on the calling thread: the bytes held in the input ring,
// read on from the stream as they are needed. As the path passes a segment's first step, the
// reader keeps the trees it has there: the exact trees that the segment's replay is checked
// against.
class ParallelEncoder::RingReader {
public:
    RingReader(ParallelEncoder& owner, MatchFinder& coder) : owner_(owner), coder_(coder) {}

    // Goes on from input byte `next`, in segment `segment`, whose exact trees at its start are
    // in exact_ already.
    void restart(std::uint64_t next, std::uint64_t segment) {
        next_ = next;
        snapshot_ = segment;
        snapshotAt_ = owner_.firstStep(segment + 1);
        limit_ = next_;  // the next call looks at everything
    }
    int next() {
        if (next_ == limit_) return slowNext();
        return data_[next_++];
    }
    // Input bytes handed out so far.
    std::uint64_t position() const { return next_; }
    // The segment whose exact trees at its start are in exact_.
    std::uint64_t snapshot() const { return snapshot_; }

private:
    // At a segment's first step, at the end of what is held, or at the end of a slot of the input
    // ring: the bytes up to the next of those can be handed out without a look.
    int slowNext() {
        if (next_ == snapshotAt_) {
            *owner_.exact_ = coder_;
            snapshot_ = owner_.segmentOf(next_ - (MaxMatch - 1));
            snapshotAt_ = owner_.firstStep(snapshot_ + 1);
        }
        if (next_ >= owner_.bytesRead_) {
            // The unit being coded starts at most MaxMatch bytes back.
            owner_.callerSegment_ =
                std::max(owner_.callerSegment_, owner_.segmentOf(next_ - std::min<std::uint64_t>(next_, MaxMatch)));
            // (A block at a time, so that the bytes are still in the cache as they are coded.)
            owner_.readUpTo(std::min(owner_.segmentStart(owner_.segmentOf(next_) + 1), next_ + BlockSize));
            if (next_ >= owner_.bytesRead_) return -1;
        }
        data_ = owner_.inputAt(next_) - next_;
        limit_ = std::min({snapshotAt_, owner_.bytesRead_, owner_.segmentStart(owner_.segmentOf(next_) + 1)});
        return data_[next_++];
    }

    ParallelEncoder& owner_;
    MatchFinder& coder_;
    std::uint64_t next_ = 0;
    std::uint64_t limit_ = 0;
    const std::uint8_t* data_ = nullptr;  // byte j at data_[j], up to limit_
    std::uint64_t snapshot_ = 0;
    std::uint64_t snapshotAt_ = 0;
};

ParallelEncoder::ParallelEncoder(int threads) {
    const int workers = threads - 1;  // the calling thread codes as well
    length_ = std::max<std::size_t>(shapeLength.load(), 4096);
    lengthShift_ = 0;
    while ((std::size_t(1) << lengthShift_) < length_) ++lengthShift_;
    length_ = std::size_t(1) << lengthShift_;
    warmUp_ = shapeWarmUp.load();
    patient_ = shapePatient.load();
    keptRecords_ = length_ / std::max<std::size_t>(shapeRecordShare.load(), 1);
    pieceWarmUp_ = shapePieceWarmUp.load();
    shareGate_ = shapeShareGate.load();
    // Reading more before the first output would hold back the first bytes of a slow stream.
    smallLimit_ = std::min<std::size_t>(8 * length_, std::size_t(2) << 20);
    // Segments in flight: a quarter more than there are threads, so that replays through two
    // segments keep more of the workers busy, within 64 MiB at 16 threads whatever the input.
    slots_ = static_cast<std::size_t>(threads + threads / 4);
    // (A quarter of the slots at most: see where the replays are handed out.)
    span_ = std::max(1, std::min(shapeSpan.load(), static_cast<int>(slots_ / 4)));
    inputSlots_ = std::max<std::size_t>(slots_ + 3 + (warmUp_ + EarliestWarmUp + length_ - 1) / length_, 8);
    input_.reset(new std::uint8_t[inputSlots_ * length_]);
    inputSlot_.reset(new std::uint32_t[inputSlots_]());
    slotHolds_.reset(new std::uint64_t[inputSlots_]);
    slotTouched_.reset(new bool[inputSlots_]());
    shareRecords_.reset(new std::uint16_t[std::max(smallLimit_, length_)]);
    exact_ = std::make_unique<MatchFinder>();
    exactStart_ = std::make_unique<MatchFinder>();
    start_ = std::make_unique<MatchFinder>();
    helper_ = std::make_unique<Worker>();
    workerCount_ = workers;
}

// The first worker, started with the first run that uses the threads, since inputs shorter than
// a segment never do (the others start as they are needed). When it cannot be had, the runs take
// the single-thread path.
bool ParallelEncoder::startThreads() {
    if (runningWorkers_ > 0) return true;
    if (noMoreWorkers_) return false;
    try {
        workers_.reserve(static_cast<std::size_t>(workerCount_));
    } catch (const std::bad_alloc&) {
        noMoreWorkers_ = true;
        return false;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    return startWorker();
}

// The slots, set up with the first run that replays segments or pieces: the shares of a short
// input need none (each slot's trees are made as it is first handed out).
bool ParallelEncoder::setUpSlots() {
    if (slot_) return true;
    // (Two allocations for all of the slots' records rather than three a slot: on 15 threads,
    // 54 of them took the caller some 0.4 ms, as many again to give them back.)
    const std::size_t words = length_ / 64;
    try {
        slotBits_.reset(new std::uint64_t[slots_ * 2 * words]);
        slotOthers_.reset(new std::uint16_t[slots_ * keptRecords_]);
        slot_.reset(new Slot[slots_]);
    } catch (const std::bad_alloc&) {
        slotBits_.reset();
        slotOthers_.reset();
        return false;
    }
    for (std::size_t i = 0; i < slots_; ++i) {
        slot_[i].expected = slotBits_.get() + 2 * i * words;
        slot_[i].known = slot_[i].expected + words;
        slot_[i].others = slotOthers_.get() + i * keptRecords_;
    }
    return true;
}

// Under mutex_. The other workers start one at a time as tasks wait with none of them idle: an
// input whose trees never settle keeps one or two busy, and starting and stopping the others
// would cost it more than its replays (about a millisecond each, most of it the kernel's work as
// a thread leaves), as would their trees' pages. A worker that cannot be had leaves the tasks to
// those that run.
bool ParallelEncoder::startWorker() {
    if (runningWorkers_ >= workerCount_ || noMoreWorkers_) return false;
    try {
        workers_.push_back(std::make_unique<Worker>());
        Worker* const worker = workers_.back().get();
        worker->thread = std::thread([this, worker] { work(*worker); });
    } catch (const std::exception&) {  // std::system_error or std::bad_alloc
        if (workers_.size() > static_cast<std::size_t>(runningWorkers_)) workers_.pop_back();
        noMoreWorkers_ = true;
        return false;
    }
    ++runningWorkers_;
    return true;
}

ParallelEncoder::~ParallelEncoder() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        quit_ = true;
    }
    wakeWorkers_.notify_all();
    for (auto& w : workers_)
        if (w->thread.joinable()) w->thread.join();
}

void ParallelEncoder::work(Worker& worker) {
    // The calling thread is the one the run waits for: it codes where no replay is ready, and
    // writes every unit. The kernel often wakes a worker on the caller's processor and leaves it
    // there for tens of milliseconds while others stand idle; at the same priority the caller
    // then gets half of it (4 MiB of text on 10 threads: some 22 ms of a 180 ms run spent waiting
    // for its processor, 5 ms with the workers 10 levels lower).
    thread_setting::lowerThisThreadsPriority(thread_setting::WorkerNiceness);
    for (;;) {
        Task task;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wakeWorkers_.wait(lock, [&] { return quit_ || taskCount_ > 0; });
            if (quit_) return;
            task = tasks_[taskHead_];
            taskHead_ = (taskHead_ + 1) % MaxTasks;
            --taskCount_;
            ++busy_;
        }
        if (task.kind == Task::Segment)
            runSegment(worker, task.segment, task.span);
        else if (task.kind == Task::Share)
            runShare(worker, task.share);
        else
            runPiece(worker, task.segment);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            --busy_;
            if (task.kind == Task::Segment) {
                // (A slot whose replay was done on the way to the next one's may hold a later
                // segment by now.)
                for (int s = 0; s < task.span; ++s) {
                    Slot& slot = slot_[(task.segment + static_cast<std::uint64_t>(s)) % slots_];
                    if (slot.segment == task.segment + static_cast<std::uint64_t>(s)) slot.running = false;
                }
            } else if (task.kind == Task::Share) {
                --sharesLeft_;
            }
        }
        wakeCaller_.notify_all();
    }
}

std::uint64_t ParallelEncoder::firstStep(std::uint64_t k) const {
    return k == 0 ? MaxMatch : segmentStart(k) + MaxMatch - 1;
}

// Needs the input's length once the next segment's first 17 bytes reach past it.
std::uint64_t ParallelEncoder::endStep(std::uint64_t k) const {
    const std::uint64_t next = segmentStart(k + 1);
    return next < inputLength_ ? next + MaxMatch - 1 : inputLength_ + MaxMatch;
}

// The run's start as the single-thread path makes it, on the trees that `owned` marks: the ring
// of the engine with the first 18 bytes in it, the strings of positions 4060..4077 inserted, then
// that of byte 0, whose record goes to records[0] when `records` is given.
void ParallelEncoder::startFromScratch(Worker& worker, const bool* owned, std::uint16_t* records) {
    std::memcpy(worker.ring, start_->ring, sizeof worker.ring);
    worker.resetTrees();
    worker.forget();
    for (int i = 1; i <= MaxMatch; ++i) {
        const int p = FirstCodePosition - i;
        if (!owned || owned[worker.ring[p]]) worker.insertNode<false>(p);
    }
    if (!owned || owned[worker.ring[FirstCodePosition]]) {
        const std::uint16_t record = worker.insert(FirstCodePosition, 0);
        if (records) records[0] = record;
    }
}

// The input of a segment's replay, on the single-thread path: the bytes from `next` on, up to the
// input's end where the replay knows it. Where the path is about to take the segment's first
// step, and the next segment's, the trees are kept as the slot's start and finish.
class ParallelEncoder::SegmentReader {
public:
    // The replay goes on through the `more` segments after `segment` (whose slot is `slot`), each
    // replayed on from the end of the one before.
    SegmentReader(ParallelEncoder& owner, Slot& slot, std::uint64_t segment, int more, Worker& worker,
                  std::uint64_t next)
        : owner_(owner), slot_(&slot), segment_(segment), more_(more), worker_(worker), next_(next), limit_(next) {}
    int next() {
        if (next_ == limit_) return slowNext();
        return data_[next_++];
    }
    bool finished() const { return finished_; }
    std::uint64_t warmUpNanos() const { return warmUpNanos_; }
    // The slot whose segment is being replayed.
    Slot& slot() const { return *slot_; }

private:
    int slowNext() {
        if (next_ == slot_->begin) {
            if (warmUpNanos_ == 0) warmUpNanos_ = nanosSince(started_);
            *slot_->start = worker_;
            if (slot_->probe) finished_ = true;
            std::lock_guard<std::mutex> lock(owner_.mutex_);
            slot_->warmed = true;
        }
        if (next_ == slot_->end && slot_->overflowed) finished_ = true;
        if (next_ == slot_->end && !finished_) {
            *slot_->finish = worker_;
            if (more_ > 0) {
                // The next segment's first step: its replay starts from here, and this one's is
                // done (its records are complete: the string of the last step is the next
                // segment's first).
                Slot* const then = &owner_.slot_[++segment_ % owner_.slots_];
                --more_;
                *then->start = worker_;
                {
                    std::lock_guard<std::mutex> lock(owner_.mutex_);
                    slot_->done = true;
                    slot_->running = false;
                    then->warmed = true;
                }
                owner_.wakeCaller_.notify_all();
                slot_ = then;
            } else {
                finished_ = true;
            }
        }
        // Past the segment's end the replay reads nothing more: its last unit ends as at the
        // input's end, and it pauses at the next.
        if (finished_ || next_ >= slot_->n) return -1;
        data_ = owner_.inputAt(next_) - next_;
        limit_ = owner_.segmentStart(owner_.segmentOf(next_) + 1);
        if (next_ < slot_->begin) limit_ = std::min(limit_, slot_->begin);
        limit_ = std::min({limit_, slot_->end, slot_->n});
        return data_[next_++];
    }

    ParallelEncoder& owner_;
    Slot* slot_;
    std::uint64_t segment_;  // the segment of slot_
    int more_;               // segments to replay after it
    Worker& worker_;
    std::uint64_t next_;
    std::uint64_t limit_;
    const std::uint8_t* data_ = nullptr;  // byte j at data_[j], up to limit_
    bool finished_ = false;
    const std::uint64_t started_ = threadNanos();
    std::uint64_t warmUpNanos_ = 0;
};

// The calling thread's pause at the unit that starts at or after input byte `at`.
struct ParallelEncoder::PauseAt {
    const RingReader& reader;
    std::uint64_t at;
    bool operator()(int lookahead) const { return reader.position() - static_cast<std::uint64_t>(lookahead) >= at; }
};

namespace {

// A short input held whole, from byte `next` on, for the single-thread path on the calling thread;
// where the path is about to take step `keepAt`, its trees are copied to `kept`.
class WholeReader {
public:
    WholeReader(const std::uint8_t* data, std::uint64_t n, std::uint64_t next, std::uint64_t keepAt,
                const MatchFinder& coder, MatchFinder* kept)
        : data_(data), n_(n), next_(next), keepAt_(keepAt), coder_(coder), kept_(kept) {
        setLimit();
    }
    // (One comparison a byte: the path's loop is short, and each costs there.)
    int next() {
        if (next_ == limit_) return slowNext();
        return data_[next_++];
    }
    std::uint64_t position() const { return next_; }
    void restart(std::uint64_t next) {
        next_ = next;
        setLimit();
    }
    void keepAt(std::uint64_t step, MatchFinder* kept) {
        keepAt_ = step;
        kept_ = kept;
        setLimit();
    }

private:
    void setLimit() { limit_ = next_ <= keepAt_ ? std::min(keepAt_, n_) : n_; }
    int slowNext() {
        if (next_ == keepAt_) *kept_ = coder_;
        limit_ = n_;
        return next_ < n_ ? data_[next_++] : -1;
    }

    const std::uint8_t* data_;
    std::uint64_t n_, next_, keepAt_;
    std::uint64_t limit_ = 0;  // the next byte at which to look at keepAt_ and n_
    const MatchFinder& coder_;
    MatchFinder* kept_;
};

// Units that go nowhere: a replay only follows where they start.
struct NoUnits {
    bool pair(int, int) { return true; }
    bool literal(std::uint8_t) { return true; }
};

}  // namespace

// A warm-up from step `warm` on (at least EarliestWarmUp): the worker's ring holds the input bytes
// before it, and its trees are empty.
void ParallelEncoder::startWarmUp(Worker& worker, std::uint64_t warm) {
    for (std::uint64_t j = warm - RingSize; j < warm; ++j) {
        const int p = positionOf(j);
        worker.ring[p] = *inputAt(j);
        if (p < MirrorLength) worker.ring[RingSize + p] = worker.ring[p];
    }
    worker.resetTrees();
    worker.forget();
}

// A replay follows the single-thread path itself, from its warm-up's start (in trees that are not
// yet exact there, so its own units are not yet those of the run; they become so soon after its
// trees do), and records the matches of the segment's strings: those known (see Slot::known)
// and, for the others, the expected one.
void ParallelEncoder::runSegment(Worker& worker, std::uint64_t k, int span) {
    Slot& slot = slot_[k % slots_];
    const std::uint64_t begin = slot.begin, n = slot.n, base = segmentStart(k);
    const auto started = threadNanos();
    for (int m = 0; m < span; ++m) {
        Slot* const s = &slot_[(k + static_cast<std::uint64_t>(m)) % slots_];
        std::memset(s->expected, 0, length_ / 8);
        std::memset(s->known, 0, length_ / 8);
        s->otherCount = 0;
        s->overflowed = false;
        s->nanos = 0;
    }

    // Segments are handed out only where a whole warm-up fits after the ring's first filling.
    const std::uint64_t warm = begin - warmUp_;
    startWarmUp(worker, warm);
    // The warm-up's first step, into empty trees, inserts the string of byte warm - 17: the path
    // goes on from the unit there.
    std::uint16_t first = 0;
    const std::atomic<bool> never{false};
    worker.replay<true>(warm, warm + 1, n, nullptr, [this](std::uint64_t t) { return inputAt(t); }, length_,
                        [&first](std::uint64_t, std::uint16_t r) { first = r; }, never);
    std::uint64_t string = warm - (MaxMatch - 1);
    SerialState state;
    state.codePosition = positionOf(string);
    state.writePosition = positionOf(warm + 1);
    state.lookahead = MaxMatch;
    startUnit(worker, first, state);

    SegmentReader in(*this, slot, k, span - 1, worker, warm + 1);
    NoUnits units;
    std::uint64_t unitsSeen = 0;
    auto pause = [&](int) {
        return in.finished() || ((++unitsSeen & 1023) == 0 && in.slot().abandoned.load(std::memory_order_relaxed));
    };
    // The records go in a string at a time, in order: the bits of a word of the slot's bitmaps
    // are gathered here and stored once the word is complete. A record taken as expected follows
    // from the last one kept in full (`anchor`, of string `anchorString`); it is worked out only
    // where a record comes that is compared with it.
    Slot* into = nullptr;
    std::uint64_t expectedBits = 0, knownBits = 0;
    std::uint64_t index = 0;  // of the string in its segment
    std::uint16_t anchor = 0;
    std::uint64_t anchorString = 0;
    auto flush = [&] {
        into->expected[index / 64] |= expectedBits;
        into->known[index / 64] |= knownBits;
        expectedBits = knownBits = 0;
    };
    auto record = [&](std::uint32_t match, bool exact) {
        ++string;
        if (string < base) return;
        index = (string - base) & (length_ - 1);
        if (index == 0) {
            const std::uint64_t segment = (string - base) >> lengthShift_;
            if (segment >= static_cast<std::uint64_t>(span)) return;
            into = &slot_[(k + segment) % slots_];
        } else if (!into) {
            return;  // past the last segment
        }
        const std::uint64_t bit = std::uint64_t(1) << (index % 64);
        if (exact) knownBits |= bit;
        if (index > 0 && !exact) {
            // (What the replay does not know is taken as expected.)
            expectedBits |= bit;
        } else {
            const std::uint16_t value = recordOf(matchLength(match), matchPosition(match), positionOf(string));
            if (index > 0 &&
                value == expectedRecord(expectedAfter(anchor, anchorString, string - 1 - anchorString), string)) {
                expectedBits |= bit;
            } else {
                if (into->otherCount < keptRecords_)
                    into->others[into->otherCount++] = value;
                else
                    into->overflowed = true;
                anchor = value;
                anchorString = string;
            }
        }
        if (index % 64 == 63) {
            flush();
            if (index == length_ - 1 && (string - base) >> lengthShift_ == static_cast<std::uint64_t>(span) - 1)
                into = nullptr;
        }
    };
    continueSerially(worker, in, units, state, pause, record);
    if (into) flush();  // the input ended inside the segment
    Slot& last = in.slot();
    ++counters.replays;
    if (span > 1) ++counters.longReplays;
    counters.replayedBytes += string - (warm - (MaxMatch - 1));
    const std::uint64_t nanos = nanosSince(started);
    counters.replayNanos += nanos;
    counters.warmUpNanos += in.warmUpNanos();
    if (last.overflowed) {
        ++counters.overflowed;
        return;
    }
    if (!in.finished()) {
        if (last.abandoned.load(std::memory_order_relaxed)) return;
        *last.finish = worker;  // the input ended inside the segment
    }
    std::lock_guard<std::mutex> lock(mutex_);
    last.done = true;
    last.nanos = nanos;
}

void ParallelEncoder::runShare(Worker& worker, int share) {
    const bool* const owned = shareOwned_[share];
    auto input = [this](std::uint64_t t) { return inputAt(t); };
    auto keep = [this](std::uint64_t j, std::uint16_t record) { shareRecords_[j] = record; };
    startFromScratch(worker, owned, shareRecords_.get());
    if (!worker.replay<true>(MaxMatch, shareTo_, shareN_, owned, input, length_, keep, stopping_)) return;
    shareEnd_[share] = worker;
}

// How a short input is cut: into one piece per thread at most, each at least as long as half a
// warm-up (a piece much shorter than its warm-up costs more than it gives). The caller codes the
// first on the single-thread path while each worker replays a warm-up and then its piece,
// recording every match, which takes about twice as long a byte: the first piece is as long as a
// warm-up and half a piece, so that the caller gets to the second piece about when the warm-ups
// are done and its check tells early whether the input's trees settle; it codes on into the second
// piece until the replays are ready.
bool ParallelEncoder::cutIntoPieces(int threads) {
    const std::uint64_t n = inputLength_, warmUp = pieceWarmUp_;
    for (std::uint64_t count = std::min<std::uint64_t>(static_cast<std::uint64_t>(threads), slots_); count >= 2;
         --count) {
        if (n <= warmUp) return false;
        const std::uint64_t length = 2 * (n - warmUp) / (2 * count - 1);
        if (length < 4096 || 2 * length < warmUp) continue;
        pieceCount_ = count;
        pieceLength_ = length;
        pieceFirst_ = n - (count - 1) * length;
        // (The second piece's warm-up needs a ring of real bytes before it.)
        return pieceStep(1) >= EarliestWarmUp;
    }
    return false;
}

// Piece k of a short input (k >= 1): a warm-up from empty trees over the steps before the piece,
// whose trees where the piece begins go to its slot's `start`, then the piece itself, recording
// every string's match, with the trees at its end in `finish`.
void ParallelEncoder::runPiece(Worker& worker, std::uint64_t k) {
    Slot& slot = slot_[k];
    const std::uint64_t begin = pieceStep(k), end = pieceStep(k + 1), n = inputLength_;
    const std::uint64_t warm = std::max(begin > pieceWarmUp_ ? begin - pieceWarmUp_ : 0, EarliestWarmUp);
    startWarmUp(worker, warm);
    auto input = [this](std::uint64_t t) { return inputAt(t); };
    auto none = [](std::uint64_t, std::uint16_t) {};
    auto keep = [this](std::uint64_t j, std::uint16_t record) { shareRecords_[j] = record; };
    if (!worker.replay<false>(warm, begin, n, nullptr, input, length_, none, stopping_)) return;
    *slot.start = worker;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        slot.warmed = true;
    }
    wakeCaller_.notify_all();
    worker.forget();
    if (!worker.replay<true>(begin, end, n, nullptr, input, length_, keep, stopping_)) return;
    *slot.finish = worker;
    std::lock_guard<std::mutex> lock(mutex_);
    slot.done = true;
}

// Shares the trees that `among` marks out over at most `shares` workers by how much work each is
// likely to take, judged from `data`: an insertion costs about one walk, whose depth grows with
// the logarithm of its tree's size. The largest go first, each to the least loaded share.
// `largestShare` receives the part of the work that the most loaded share carries.
void ParallelEncoder::shareTrees(const std::uint8_t* data, std::size_t length, const bool* among, int shares,
                                 double* largestShare) {
    // (Four counts a byte value, summed after: where a byte repeats, one count would make each
    // increment wait for the one before, which took some 2 ms a megabyte.)
    std::uint32_t part[4][256] = {};
    std::size_t i = 0;
    for (; i + 4 <= length; i += 4) {
        ++part[0][data[i]];
        ++part[1][data[i + 1]];
        ++part[2][data[i + 2]];
        ++part[3][data[i + 3]];
    }
    for (; i < length; ++i) ++part[0][data[i]];
    std::uint64_t counts[256];
    for (int b = 0; b < 256; ++b) counts[b] = std::uint64_t(part[0][b]) + part[1][b] + part[2][b] + part[3][b];
    double cost[256];
    int order[256];
    int trees = 0;
    double total = 0;
    // A tree that no string of the input starts in takes no share: no record comes from it, and
    // the strings the ring starts with leave it within the first RingSize bytes, so that it is
    // empty at the end as its untouched copy is. (Two letters then take two shares, not as many
    // as there are workers, each of which costs a thread.)
    const bool skipEmpty = length >= static_cast<std::size_t>(RingSize + MaxMatch);
    for (int b = 0; b < 256; ++b) {
        const double part = static_cast<double>(counts[b]) / static_cast<double>(std::max<std::size_t>(length, 1));
        cost[b] = among[b] ? static_cast<double>(counts[b]) * std::log2(2.0 + part * RingSize) + 1.0 : 0.0;
        if (among[b] && (counts[b] > 0 || !skipEmpty)) {
            order[trees++] = b;
            total += cost[b];
        }
    }
    std::stable_sort(order, order + trees, [&](int a, int b) { return cost[a] > cost[b]; });
    shareCount_ = std::max(1, std::min(shares, trees));
    double load[MaxWorkers] = {};
    for (int s = 0; s < shareCount_; ++s) std::fill(std::begin(shareOwned_[s]), std::end(shareOwned_[s]), false);
    for (int t = 0; t < trees; ++t) {
        const int least = static_cast<int>(std::min_element(load, load + shareCount_) - load);
        shareOwned_[least][order[t]] = true;
        load[least] += cost[order[t]];
    }
    *largestShare = total > 0 ? *std::max_element(load, load + shareCount_) / total : 1.0;
}

// Under mutex_. Shares go first: they are on the path that everything else waits for.
void ParallelEncoder::dispatch(const Task& task) {
    if (task.kind == Task::Share) {
        taskHead_ = (taskHead_ + MaxTasks - 1) % MaxTasks;
        tasks_[taskHead_] = task;
    } else {
        tasks_[(taskHead_ + taskCount_) % MaxTasks] = task;
    }
    ++taskCount_;
    while (static_cast<int>(taskCount_) > runningWorkers_ - busy_ && startWorker()) {
    }
}

void ParallelEncoder::stopWorkers() {
    if (runningWorkers_ == 0) return;  // (before the first run that used the workers)
    std::unique_lock<std::mutex> lock(mutex_);
    stopping_.store(true, std::memory_order_relaxed);
    for (std::size_t k = 0; slot_ && k < slots_; ++k) slot_[k].abandoned.store(true, std::memory_order_relaxed);
    taskCount_ = 0;
    wakeWorkers_.notify_all();
    wakeCaller_.wait(lock, [&] { return busy_ == 0; });
    sharesLeft_ = 0;
    for (std::size_t k = 0; slot_ && k < slots_; ++k) {
        slot_[k].segment = Slot::None;
        slot_[k].running = false;
    }
}

// Writes into the engine's ring the bytes that the single-thread path would have stored once
// input bytes 0 to end - 1 had entered it. They are all still held.
void ParallelEncoder::restoreRing(MatchFinder& engine, std::uint64_t end) {
    for (std::uint64_t j = end > RingSize ? end - RingSize : 0; j < end; ++j) {
        const int p = positionOf(j);
        const std::uint8_t b = *inputAt(j);
        engine.ring[p] = b;
        if (p < MirrorLength) engine.ring[RingSize + p] = b;
    }
}

// Brings the engine to where the unit at input byte i starts on the single-thread path (its
// string inserted, its match at hand), from `from`, the exact trees where segment `segment`
// begins, which holds byte i: the steps from the segment's first through the one that inserts
// string i.
void ParallelEncoder::resumeSerially(MatchFinder& engine, const MatchFinder& from, std::uint64_t segment, std::uint64_t i,
                                     SerialState& state) {
    resumeFromStep(engine, from, firstStep(segment), i, state);
}

// The same from `from`, the exact trees before step `begin`.
void ParallelEncoder::resumeFromStep(MatchFinder& engine, const MatchFinder& from, std::uint64_t begin, std::uint64_t i,
                                     SerialState& state) {
    static_cast<MatchFinder&>(*helper_) = from;
    helper_->forget();
    std::uint16_t record = 0;
    const std::atomic<bool> never{false};
    helper_->replay<true>(begin, i + MaxMatch, inputLength_, nullptr, [this](std::uint64_t t) { return inputAt(t); },
                          length_, [&record](std::uint64_t, std::uint16_t r) { record = r; }, never);
    engine = *helper_;
    state.codePosition = positionOf(i);
    state.writePosition = positionOf(i + MaxMatch);
    state.lookahead = static_cast<int>(std::min<std::uint64_t>(MaxMatch, inputLength_ - i));
    startUnit(engine, record, state);
}

// Under mutex_: the oldest input byte that is still needed, by the replays that workers run or
// have yet to start (their warm-ups), by those yet to be handed out (the first of which replays
// the segment after the caller's at the earliest), and by the calling thread (the ring of the
// single-thread path, a segment's bytes from its start).
std::uint64_t ParallelEncoder::oldestNeeded() const {
    auto before = [this](std::uint64_t k, std::uint64_t back) {
        const std::uint64_t start = segmentStart(k);
        return start > back ? start - back : 0;
    };
    std::uint64_t oldest =
        std::min(before(callerSegment_, EarliestWarmUp), before(callerSegment_ + 1, warmUp_ + EarliestWarmUp));
    for (std::size_t k = 0; slot_ && k < slots_; ++k)
        if (slot_[k].segment != Slot::None && slot_[k].running)
            oldest = std::min(oldest, before(slot_[k].segment, warmUp_ + EarliestWarmUp));
    return oldest;
}

// Under mutex_: a slot of the input that holds no segment still needed, one written before where
// there is such (its pages are the process's already: a fresh page costs a fault, some 4 us, and
// an input whose replays fail needs only a few slots at once); SIZE_MAX when none is free.
std::size_t ParallelEncoder::freeInputSlot() const {
    const std::uint64_t oldest = oldestNeeded();
    std::size_t fresh = SIZE_MAX;
    for (std::size_t s = 0; s < inputSlots_; ++s) {
        if (slotHolds_[s] != Slot::None && segmentStart(slotHolds_[s] + 1) > oldest) continue;
        if (slotTouched_[s]) return s;
        if (fresh == SIZE_MAX) fresh = s;
    }
    return fresh;
}

// Reads on up to input byte `until` (or the input's end), a slot at a time. A segment's slot is
// chosen as its first bytes are read, among those whose segments are no longer needed; while none
// is, a replay that still reads one is waited for (one that the caller has gone past has been
// abandoned, and stops soon). The bytes read before the first unit lie in the first slots, in
// order, so that a short input is held contiguous.
void ParallelEncoder::readUpTo(std::uint64_t until) {
    while (!ended_ && bytesRead_ < until) {
        const std::uint64_t segment = segmentOf(bytesRead_);
        if ((bytesRead_ & (length_ - 1)) == 0) {
            std::unique_lock<std::mutex> lock(mutex_);
            if (segment == 0)
                for (std::size_t s = 0; s < inputSlots_; ++s) slotHolds_[s] = Slot::None;
            std::size_t chosen = static_cast<std::size_t>(segment);
            if (segmentStart(segment) > smallLimit_ || segment >= inputSlots_) {
                wakeCaller_.wait(lock, [&] { return (chosen = freeInputSlot()) != SIZE_MAX; });
            }
            slotHolds_[chosen] = segment;
            if (!slotTouched_[chosen]) ++counters.freshInputSlots;
            slotTouched_[chosen] = true;
            inputSlot_[segment % inputSlots_] = static_cast<std::uint32_t>(chosen);
        }
        std::uint8_t* const destination = input_.get() + (inputAt(bytesRead_) - input_.get());
        const std::size_t room = length_ - static_cast<std::size_t>(bytesRead_ & (length_ - 1));
        const std::size_t got = in_->read(destination, static_cast<std::size_t>(std::min<std::uint64_t>(room, until - bytesRead_)));
        if (got == 0) {
            ended_ = true;
            inputLength_ = bytesRead_;
        }
        bytesRead_ += got;
    }
}

bool ParallelEncoder::encode(MatchFinder& engine, BlockReader<BlockSize>& in, BlockWriter<BlockSize>& out,
                             StreamResult& result) {
    bytesRead_ = 0;
    inputLength_ = UINT64_MAX;
    ended_ = false;
    in_ = &in;
    callerSegment_ = 0;
    stopping_.store(false, std::memory_order_relaxed);
    if (slot_)
        for (std::size_t k = 0; k < slots_; ++k) slot_[k].abandoned.store(false, std::memory_order_relaxed);
    auto abandon = [&](std::uint64_t taken) {
        stopWorkers();
        restoreRing(engine, taken);
        engine.resetTrees();
        return true;
    };

    // (One byte more tells whether an input of the limit's length ends there.)
    readUpTo(smallLimit_ + 1);
    if (result.status == StreamStatus::Cancelled) return abandon(bytesRead_);
    // Below one segment, starting and stopping the threads costs more than they give (on 15
    // threads about 15 ms, most of it the kernel's work as each thread leaves; a 128 KiB input takes
    // 9 ms on one thread).
    if ((ended_ && inputLength_ < length_) || !startThreads()) {
        ++counters.serialRuns;
        return false;
    }
    *start_ = engine;
    for (int i = 0; i < MaxMatch; ++i) start_->ring[FirstCodePosition + i] = *inputAt(static_cast<std::uint64_t>(i));
    const int workerCount = workerCount_;

    stream_format::GroupWriter<BlockWriter<BlockSize>> units(out);
    std::uint64_t i = 0;  // input byte where the next unit starts
    int lastLength = 0, lastPosition = engine.bestPosition;
    bool failed = false;
    // Writes the unit that starts at byte i, given its record.
    auto emit = [&](std::uint16_t record) {
        const int position = record & (RingSize - 1);
        int length = position == positionOf(i) ? 0 : (record >> 12) + MinPairLength;
        if (static_cast<std::uint64_t>(length) > inputLength_ - i) length = static_cast<int>(inputLength_ - i);
        bool written;
        if (length >= MinPairLength) {
            written = units.pair(position, length);
            lastPosition = position;
        } else {
            written = units.literal(*inputAt(i));
            length = 1;
        }
        lastLength = length;
        i += static_cast<std::uint64_t>(length);
        if (!written) failed = true;
    };
    auto finishRun = [&] {
        stopWorkers();
        if (failed) {
            // The single-thread path stops after writing the group, before the bytes that follow
            // its last unit enter the ring.
            return abandon(std::min(bytesRead_, i - static_cast<std::uint64_t>(lastLength) + MaxMatch));
        }
        units.finish();
        engine = *exact_;
        engine.bestLength = lastLength;
        engine.bestPosition = lastPosition;
        return true;
    };
    // A short input on the single-thread path, from the unit at byte i to the first unit at
    // `until` or after, into `to` (the run's units, or something that passes them on); true when
    // the run has ended there.
    auto codeStretch = [&](WholeReader& reader, auto& to, SerialState& state, std::uint64_t until) {
        const SerialEnd end = codeAlone(engine, reader, to, state, [&](int lookahead) {
            i = reader.position() - static_cast<std::uint64_t>(lookahead);
            return i >= until;
        });
        if (end == SerialEnd::Paused) return false;
        if (end == SerialEnd::Done) units.finish();
        stopWorkers();
        if (end == SerialEnd::WriteFailed) engine.resetTrees();
        return true;
    };
    auto composeShares = [&](const MatchFinder& base) {
        *exact_ = base;
        for (int s = 0; s < shareCount_; ++s) exact_->copyTrees(shareEnd_[s], shareOwned_[s]);
    };

    if (ended_) {
        // A short input, all of it at hand: the workers replay it from the start, each on its own
        // share of the trees, unless one share would be most of the work.
        const std::uint64_t n = inputLength_;
        bool all[256];
        std::fill(std::begin(all), std::end(all), true);
        double largest = 1.0;
        shareTrees(input_.get(), static_cast<std::size_t>(n), all, workerCount, &largest);
        if (largest > 0.5 && n < 4 * length_) {
            bool pieces = cutIntoPieces(workerCount + 1) && setUpSlots();
            for (std::uint64_t k = 1; pieces && k < pieceCount_; ++k) pieces = slot_[k].haveTrees();
            if (!pieces) {
                ++counters.serialRuns;
                return false;
            }
            ++counters.cutRuns;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                for (std::uint64_t k = 1; k < pieceCount_; ++k) {
                    slot_[k].done = false;
                    slot_[k].warmed = false;
                    dispatch(Task{Task::Piece, k, 0, 1});
                }
            }
            wakeWorkers_.notify_all();
            auto input = [this](std::uint64_t t) { return inputAt(t); };
            auto keep = [this](std::uint64_t j, std::uint16_t record) { shareRecords_[j] = record; };
            // The caller codes on the single-thread path, from the start, where a piece's replay
            // is not ready yet (looking again every so often, and going on from the replay's
            // records once it is), and through a piece whose trees differ where replaying them
            // again would cost more than coding it; meanwhile it keeps the exact trees where each
            // piece begins. Elsewhere the units come from the pieces' records.
            WholeReader reader(input_.get(), n, 0, pieceStep(1), engine, exact_.get());
            SerialState state;
            bool serial = true;
            // On the single-thread path from the unit at byte i to the first unit at `until` or
            // after; true when the run has ended there.
            auto codeSerially = [&](std::uint64_t until, std::uint64_t keep) {
                reader.keepAt(keep, exact_.get());
                return codeStretch(reader, units, state, until);
            };
            // The single-thread path again from the unit at byte i in piece k, after units from
            // the records.
            auto resumeInPiece = [&](std::uint64_t k) {
                resumeFromStep(engine, *exact_, pieceStep(k), i, state);
                reader.restart(std::min(i + MaxMatch, n));
            };
            // The first piece on the single-thread path: the time it takes tells what a byte
            // costs there.
            const auto serialStart = std::chrono::steady_clock::now();
            startSerially(engine, reader, state);
            if (codeSerially(pieceStart(1), pieceStep(1))) return true;
            const std::chrono::duration<double> serialTime = std::chrono::steady_clock::now() - serialStart;
            const double serialPerByte = serialTime.count() / static_cast<double>(i);
            bool redoCostly = false;
            const std::atomic<bool> never{false};
            // Here the unit at byte i starts in piece k, and exact_ holds the trees where the
            // piece begins. Each piece is checked once its warm-up is done (before its replay
            // is): its trees are exact, or some are to be replayed again, or that would cost
            // more than coding the piece: then the input's trees do not settle in a warm-up
            // (falling records), and the caller codes the rest.
            enum { Unchecked, Exact, Redo, Serial } outcome = Unchecked;
            bool differ[256] = {};
            for (std::uint64_t k = 1; k < pieceCount_;) {
                Slot& slot = slot_[k];
                const std::uint64_t from = pieceStart(k), to = pieceStart(k + 1);
                bool warmed = false, ready = false;
                {
                    std::unique_lock<std::mutex> lock(mutex_);
                    if (patient_) wakeCaller_.wait(lock, [&] { return slot.done; });
                    warmed = slot.warmed;
                    ready = slot.done;
                }
                if (outcome == Unchecked && warmed) {
                    ++counters.pieces;
                    std::fill(std::begin(differ), std::end(differ), false);
                    slot.start->markDifferingTrees(*exact_, differ);
                    outcome = Exact;
                    if (std::find(std::begin(differ), std::end(differ), true) != std::end(differ)) {
                        // A replay again of more than a quarter of the piece's strings (or, as the
                        // last one took, more than half of the single-thread path's time on the
                        // piece: deep trees) is no faster than the single-thread path.
                        std::uint64_t redo = 0;
                        for (std::uint64_t j = from; j < to; ++j) redo += differ[*inputAt(j)];
                        outcome = 4 * redo <= to - from && !redoCostly ? Redo : Serial;
                    }
                    if (outcome == Serial) {
                        // The workers stop (their replays would take the machine from the caller
                        // for nothing), and the caller codes the rest.
                        ++counters.serialPieces;
                        stopping_.store(true, std::memory_order_relaxed);
                        if (!serial) resumeInPiece(k);
                        return codeSerially(UINT64_MAX, UINT64_MAX);
                    }
                }
                if (outcome == Unchecked || !ready) {
                    if (!serial) {
                        resumeInPiece(k);
                        serial = true;
                    }
                    const std::uint64_t until = std::min(to, i + PauseInterval);
                    if (codeSerially(until, pieceStep(k + 1))) return true;
                    if (i >= to) {
                        ++k;
                        outcome = Unchecked;
                    }
                    continue;
                }
                if (outcome == Redo) {
                    // The trees that differ, again from the exact ones: their records replace the
                    // replay's, their trees at the piece's end its trees.
                    ++counters.redonePieces;
                    const auto redoStart = std::chrono::steady_clock::now();
                    static_cast<MatchFinder&>(*helper_) = *exact_;
                    helper_->forget();
                    helper_->replay<true>(pieceStep(k), pieceStep(k + 1), n, differ, input, length_, keep, never);
                    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - redoStart;
                    redoCostly = took.count() > 0.5 * serialPerByte * static_cast<double>(to - from);
                }
                serial = false;
                *exact_ = *slot.finish;
                if (outcome == Redo) exact_->copyTrees(*helper_, differ);
                while (i < to && !failed) emit(shareRecords_[i]);
                if (failed) return finishRun();
                ++k;
                outcome = Unchecked;
            }
            return finishRun();
        }
        if (largest <= 0.5) {
            ++counters.splitRuns;
            // Meanwhile the caller codes on the single-thread path, looking every so often
            // whether the shares are done; from the first unit after that the units come from
            // their records. So the run takes no longer than on one thread where the shares take
            // longer than the whole input does there (text on a few threads, whose walks from the
            // root cost several times the hinted insertions of that path, or one tree of sorted
            // strings in a share).
            WholeReader reader(input_.get(), n, 0, UINT64_MAX, engine, nullptr);
            SerialState state;
            // (The units that the caller writes are followed as emit() follows its own, so that
            // the run ends in the same state whichever wrote the last.)
            struct Followed {
                stream_format::GroupWriter<BlockWriter<BlockSize>>& units;
                int& lastLength;
                int& lastPosition;
                bool pair(int position, int length) {
                    lastLength = length;
                    lastPosition = position;
                    return units.pair(position, length);
                }
                bool literal(std::uint8_t b) {
                    lastLength = 1;
                    return units.literal(b);
                }
            } followed{units, lastLength, lastPosition};
            startSerially(engine, reader, state);
            // The caller codes alone, a stretch at a time, while each stretch tells that the rest
            // of the input takes less time on the single-thread path than Shape::shareGate; then
            // the shares go out (they replay from the start whenever they go). The shares cost
            // some 10 ms on 15 threads whatever the input (the workers' start, fresh memory for
            // the records): they pay off on a megabyte of text (about 50 ms on one thread; 0.94
            // times that on 15), but not on a short piece repeated (15 ms on one thread; 1.5 times
            // that on 15), which the single-thread path codes fast from its hints while the shares
            // walk from the root for every string.
            // (Where it cannot send them, the rest alone, to the end without a look.)
            auto codeRestAlone = [&] {
                ++counters.splitGated;
                const SerialEnd end = codeAlone(engine, reader, units, state);
                if (end == SerialEnd::Done) units.finish();
                stopWorkers();
                if (end == SerialEnd::WriteFailed) engine.resetTrees();
                return true;
            };
            while (!patient_) {
                const auto started = std::chrono::steady_clock::now();
                const std::uint64_t from = i;
                if (codeStretch(reader, followed, state, i + PauseInterval)) {
                    ++counters.splitGated;
                    return true;
                }
                const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
                if (took.count() * static_cast<double>(n - i) >= shareGate_ * static_cast<double>(i - from)) break;
            }
            // (The shares' end states are set up with the first run that sends shares out; where
            // they cannot be had, the caller codes on alone.)
            try {
                if (!shareEnd_) shareEnd_.reset(new MatchFinder[static_cast<std::size_t>(workerCount_)]);
            } catch (const std::bad_alloc&) {
                return codeRestAlone();
            }
            shareTo_ = n + MaxMatch;
            shareN_ = n;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                sharesLeft_ = shareCount_;
                for (int s = 0; s < shareCount_; ++s) dispatch(Task{Task::Share, 0, s, 0});
            }
            wakeWorkers_.notify_all();
            for (;;) {
                // (A patient caller codes the first stretch before it looks, then waits.)
                if (!patient_ || i > 0) {
                    std::unique_lock<std::mutex> lock(mutex_);
                    if (patient_) wakeCaller_.wait(lock, [&] { return sharesLeft_ == 0; });
                    if (sharesLeft_ == 0) break;
                }
                if (codeStretch(reader, followed, state, i + PauseInterval)) {
                    ++counters.splitAlone;
                    return true;
                }
            }
            if (i > 0) ++counters.splitSwitched;
            composeShares(shareEnd_[0]);
            while (i < n && !failed) emit(shareRecords_[i]);
            return finishRun();
        }
    }

    // A long input. The calling thread codes it on the single-thread path from the start, while
    // the workers replay the segments ahead of it as their input arrives. Where the replay of the
    // segment that it is in has finished, and its trees at the segment's start are the exact
    // ones, the caller writes that segment's units from the replay's records, from the first unit
    // that starts where the replay's own units start (where its records are known), and takes the
    // replay's trees at the segment's end: so it goes from segment to segment as long as their
    // replays are ready and exact. Otherwise the caller goes on on the single-thread path, which
    // never waits for the workers.
    if (!setUpSlots()) {
        ++counters.serialRuns;
        return false;
    }
    RingReader reader(*this, engine);
    reader.restart(0, 0);
    SerialState state;
    startSerially(engine, reader, state);
    bool serial = true;
    std::uint64_t chained = 0;      // the segment that holds byte i
    std::uint64_t dispatched = 0;   // segments below this have been handed out or passed
    std::uint64_t checked = 0;      // segments below this have had their check, or never will
    std::uint64_t taken = UINT64_MAX;  // the segment whose replay was found exact
    int failures = 0;               // segments in a row whose replay was ready but not exact
    std::uint64_t quietUntil = 0;   // no segments are handed out before the caller reaches this one
    bool probing = false;           // one replay at a time, after the workers stood down
    // Replays in flight at most: few at first, twice as many after each that is taken, so that
    // an input whose trees never forget their past costs a few replays rather than a whole
    // round of them before the first check tells.
    std::size_t allowed = std::min(slots_, FirstReplays);
    std::uint64_t probeAt = UINT64_MAX;  // the segment of the last probe
    std::uint64_t takenInRun = 0;        // replays taken in this run
    // Segments are handed out only where a whole warm-up fits after the ring's first filling.
    while (firstStep(dispatched) < warmUp_ + EarliestWarmUp) ++dispatched;
    // The run's first replays go out alone (two, the first segment whose warm-up fits and the
    // next) until a check tells that the input settles (their trees exact where the first
    // segment begins, or a replay taken) or the caller gets past them, so that an input whose
    // trees never forget their past pays for two replays before the workers stand down. (A
    // replay does its warm-up and its segment while the caller codes the segment before, so the
    // first segment's comes too late to give much: on inputs of a few segments, the second is
    // where the threads first pay.)
    const std::uint64_t firstReplay = dispatched;
    bool proven = false;

    // The replay of segment c (exact_ holds the exact trees at its start) is ready: is it exact?
    // Then exact_ becomes the trees at the segment's end, and exactStart_ keeps those at its start.
    auto takeReplay = [&](std::uint64_t c) {
        Slot& slot = slot_[c % slots_];
        ++counters.segments;
        if (slot.probe) ++counters.probes;
        bool differ[256] = {};
        slot.start->markDifferingTrees(*exact_, differ);
        if (std::find(std::begin(differ), std::end(differ), true) != std::end(differ)) return false;
        if (slot.probe) {
            // The trees forget their past again: replays go on, a few at first.
            ++counters.exactProbes;
            proven = true;
            failures = 0;
            probing = false;
            allowed = std::min(slots_, FirstReplays);
            return false;
        }
        std::swap(exact_, exactStart_);
        *exact_ = *slot.finish;
        counters.takenNanos += slot.nanos;
        if (slot.onward) ++counters.takenOnward;
        taken = c;
        ++takenInRun;
        proven = true;
        allowed = std::min(slots_, 2 * allowed);
        ++counters.takenSegments;
        return true;
    };
    // Whether the record of string j, in the segment taken, is known.
    auto known = [&](std::uint64_t j) {
        return taken != UINT64_MAX && segmentOf(j) == taken && slot_[taken % slots_].knownAt(j - segmentStart(taken));
    };
    // Under mutex_: whether the replay of segment c has finished.
    auto ready = [&](std::uint64_t c) {
        const Slot& slot = slot_[c % slots_];
        return slot.segment == c && slot.done;
    };
    // The caller is done with segment c: its slot is free once no worker runs it.
    // Whether it held a replay that was never checked, as the caller got past the segment first,
    // which counts as a failure while no replay of the run has been taken, and for a probe:
    // an input whose replays never catch up with the caller stands the workers down as well.
    // Once the trees have proved to settle, a replay merely outrun by the caller (one that was
    // not given up for its records) is no sign that replays are wasted: it counts as no failure,
    // and more replays go out, so that they start further ahead of the caller.
    auto release = [&](std::uint64_t c) {
        std::lock_guard<std::mutex> lock(mutex_);
        Slot& slot = slot_[c % slots_];
        if (slot.segment != c) return false;
        slot.released = true;
        const bool outrun = slot.running;
        if (slot.running) slot.abandoned.store(true, std::memory_order_relaxed);
        if (c < checked || (takenInRun > 0 && !slot.probe)) return false;
        if (proven && !slot.probe && (outrun || !slot.overflowed)) {
            allowed = std::min(slots_, 2 * allowed);
            return false;
        }
        return true;
    };
    // Replays that keep failing their check (inputs whose trees do not forget their past) are
    // work thrown away, and take the machine from the caller: after two in a row the replays in
    // flight are given up and the workers stand down for a while, twice as long after each
    // further failure; then one replay at a time tries again, until one is exact.
    // `differed`: the replay's trees differed from the exact ones (rather than it being passed
    // before it was ready).
    auto noteFailure = [&](std::uint64_t c, bool differed) {
        // Fewer replays in flight after a failure: on inputs where some replays are exact and
        // others not, fewer are thrown away.
        allowed = std::min(slots_, FirstReplays);
        // (A run none of whose replays has been taken yet stands down at the first replay whose
        // trees differ: an input whose trees never forget their past then pays for its first
        // replay alone, and waits eight segments before its first probe, twice as long before
        // each further one, so that the probes cost a few hundredths of its time.)
        if (++failures < 2 && (takenInRun > 0 || !differed)) return;
        if (!probing) ++counters.handedOver;
        quietUntil = c + (std::uint64_t(1) << std::min(failures + (takenInRun == 0 ? 2 : 0), 30));
        // The replays given up here are never checked: the caller's getting past them is no
        // further failure (which would put the next probe off twice as far for each of them).
        checked = std::max(checked, std::min(dispatched, quietUntil));
        dispatched = quietUntil;
        probing = true;
        allowed = std::min(slots_, FirstReplays);
        std::unique_lock<std::mutex> lock(mutex_);
        auto givenUp = [&](const Slot& slot) { return slot.segment != Slot::None && slot.segment > c; };
        for (std::size_t k = 0; k < slots_; ++k) {
            Slot& slot = slot_[k];
            if (!givenUp(slot)) continue;
            slot.released = true;
            if (slot.running) slot.abandoned.store(true, std::memory_order_relaxed);
        }
        // (A patient caller waits until those replays have stopped: the input they hold until
        // then, and so the slots that the caller reads into meanwhile, then follow from the input
        // alone, not from when their threads next run.)
        if (patient_)
            wakeCaller_.wait(lock, [&] {
                for (std::size_t k = 0; k < slots_; ++k)
                    if (slot_[k].running && givenUp(slot_[k])) return false;
                return true;
            });
    };
    // Waits, when patient, for the replay of segment c if it has been handed out; then whether it
    // is ready.
    auto replayReady = [&](std::uint64_t c) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (patient_ && slot_[c % slots_].segment == c)
            wakeCaller_.wait(lock, [&] { return !slot_[c % slots_].running; });
        if (!ready(c)) return false;
        // A finished replay given up when the workers stood down is the caller's again: its slot
        // must not be handed out while the caller reads its records (release(c) frees it).
        slot_[c % slots_].released = false;
        return true;
    };
    // The check of a replay still running, once its warm-up is done (exact_ holds the exact trees
    // at the start of segment c): whether its trees there differ, in which case it is given up.
    // Once a segment.
    std::uint64_t earlyChecked = UINT64_MAX;
    auto startsDiffer = [&](std::uint64_t c) {
        Slot& slot = slot_[c % slots_];
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (slot.segment != c || !slot.warmed || slot.probe || !slot.running) return false;
        }
        earlyChecked = c;
        bool differ[256] = {};
        slot.start->markDifferingTrees(*exact_, differ);
        if (std::find(std::begin(differ), std::end(differ), true) == std::end(differ)) {
            // The run's first replay will be exact: the input settles, and more replays go out
            // before it is taken.
            if (!proven) allowed = slots_;
            proven = true;
            return false;
        }
        slot.abandoned.store(true, std::memory_order_relaxed);
        return true;
    };
    auto endRun = [&] {
        stopWorkers();
        if (result.status == StreamStatus::Cancelled || failed) engine.resetTrees();
        return true;
    };

    for (;;) {
        if (serial) i = reader.position() - static_cast<std::uint64_t>(state.lookahead);
        const std::uint64_t c = segmentOf(i);
        for (; chained < c; ++chained)
            if (release(chained)) noteFailure(chained, false);
        callerSegment_ = chained;

        // Hand out the segments ahead of the caller whose input is all here, and whose first
        // step and the next one's come before the input's end (or the next one's after it: the
        // replay then runs to the end).
        bool handedOut = false;
        if (chained >= quietUntil) {
            std::lock_guard<std::mutex> lock(mutex_);
            // A probe goes a segment further ahead, so that it is done before the caller gets
            // there although the caller codes as fast as the worker.
            dispatched = std::max(dispatched, chained + (probing ? 2 : 1));
            std::size_t running = 0;
            for (std::size_t k = 0; k < slots_; ++k) running += slot_[k].running;
            // Replays handed out and not yet checked: a few at a run's start, more as replays
            // prove exact; after the workers stood down, one probe at a time, which replays the
            // warm-up alone (its check tells whether the trees forget their past again).
            const bool probeOut = probeAt != UINT64_MAX && probeAt >= std::max(checked, chained);
            std::uint64_t limit = probing ? (probeOut ? 0 : UINT64_MAX) : std::max(checked, chained) + allowed;
            if (!proven && !probing && chained <= firstReplay) limit = firstReplay + OpeningReplays;
            // Whether segment k's input is all here, and its slot free.
            auto canHandOut = [&](std::uint64_t k) {
                const std::uint64_t base = segmentStart(k), next = segmentStart(k + 1);
                if (ended_ ? base + MaxMatch > inputLength_ || (next < inputLength_ && next + MaxMatch > inputLength_)
                           : bytesRead_ < next + MaxMatch)
                    return false;
                const Slot& slot = slot_[k % slots_];
                return slot.segment == Slot::None || (slot.released && !slot.running);
            };
            // (A probe pays only where two segments or more follow its own.)
            while (running < slots_ && dispatched < limit && canHandOut(dispatched) &&
                   !(probing && ended_ && segmentStart(dispatched + 3) > inputLength_)) {
                // Once the input has proved to settle (the run's first replay exact where its
                // segment begins, or a replay taken) and while no replay fails, a replay goes on
                // through the next segments as well, up to span_: its warm-up then serves
                // them all (two segments take a quarter off the work of the replays). A replay
                // holds the slots of all its segments, so fewer replays run at once then: only
                // where there are many slots, and at most a quarter of them each (a replay that
                // leaves too few for the replays after it is passed by the caller before those
                // can start).
                const int wanted = !proven || probing || failures > 0 || slots_ < MinSlotsForPairs ? 1 : span_;
                int span = 1;
                bool wait = false;
                for (; span < wanted; ++span) {
                    const std::uint64_t k = dispatched + static_cast<std::uint64_t>(span);
                    if (running + static_cast<std::size_t>(span) >= slots_ || k >= limit) break;
                    // (A longer replay waits for the input of its further segments while more is
                    // to come, and for their slots.)
                    if (!canHandOut(k)) {
                        wait = !ended_;
                        break;
                    }
                }
                if (wait) break;
                bool trees = true;
                for (int s = 0; s < span && trees; ++s)
                    trees = slot_[(dispatched + static_cast<std::uint64_t>(s)) % slots_].haveTrees();
                if (!trees) break;  // then the caller codes on alone
                for (int s = 0; s < span; ++s) {
                    const std::uint64_t k = dispatched + static_cast<std::uint64_t>(s);
                    Slot& slot = slot_[k % slots_];
                    slot.segment = k;
                    slot.running = true;
                    slot.done = false;
                    slot.released = false;
                    slot.warmed = false;
                    slot.probe = probing;
                    slot.onward = s > 0;
                    slot.abandoned.store(false, std::memory_order_relaxed);
                    slot.begin = firstStep(k);
                    slot.end = endStep(k);
                    slot.n = inputLength_;
                }
                if (probing) {
                    probeAt = dispatched;
                    limit = 0;
                }
                dispatch(Task{Task::Segment, dispatched, 0, span});
                running += static_cast<std::size_t>(span);
                dispatched += static_cast<std::uint64_t>(span);
                handedOut = true;
            }
        }
        // (Only then: waking the idle workers at every pause would cost the caller more than
        // what it codes in between on inputs that stand them down.)
        if (handedOut) wakeWorkers_.notify_all();

        // Read ahead of the caller for the segments to hand out: at a run's start only a little
        // (about as much as a short input is read whole), so that a slow output holds the reading
        // back early and the observer hears of the input as it goes, then twice as far for every
        // quarter of a segment coded, up to the segments in flight. Until the input has proved
        // to settle, and while the workers stand down, no further than the replays that may go
        // out then use (the opening ones, the next probe): an input whose replays fail is then
        // read as the caller goes, into the few slots that it needs.
        if (!ended_ && chained >= quietUntil) {
            std::uint64_t lead = std::min<std::uint64_t>(
                (smallLimit_ + length_ + MaxMatch) << std::min<std::uint64_t>(i / (length_ / 4), 20),
                segmentStart(slots_ + 1) + MaxMatch);
            if (probing || !proven) {
                const std::uint64_t last =
                    probing ? dispatched + 1
                            : chained <= firstReplay ? firstReplay + OpeningReplays : std::max(checked, chained) + allowed;
                const std::uint64_t cap = segmentStart(last) + MaxMatch;
                lead = cap > i ? std::min(lead, cap - i) : 0;
            }
            const std::uint64_t segment = segmentOf(bytesRead_);
            // (A segment read in part has its slot already.)
            bool slotFree = (bytesRead_ & (length_ - 1)) != 0;
            if (!slotFree) {
                std::lock_guard<std::mutex> lock(mutex_);
                slotFree = freeInputSlot() != SIZE_MAX;
            }
            if (slotFree && bytesRead_ < i + lead) {
                readUpTo(std::min(i + lead, segmentStart(segment + 1)));
                if (result.status == StreamStatus::Cancelled) return abandon(bytesRead_);
                continue;
            }
        }

        if (serial) {
            // The replay of this segment, once ready, takes over from here (at most once a
            // segment: a replay that is not exact stays so), at the first unit whose record it
            // knows.
            if (c >= checked && reader.snapshot() == c && c < dispatched && replayReady(c)) {
                checked = c + 1;
                if (takeReplay(c)) {
                    failures = 0;
                    probing = false;
                    if (!known(i)) ++counters.resumed;
                } else if (probing || !slot_[c % slots_].probe) {
                    noteFailure(c, true);
                }
            } else if (c >= checked && c != earlyChecked && reader.snapshot() == c && c < dispatched && startsDiffer(c)) {
                // A replay whose trees differ where its segment begins is given up at once.
                checked = c + 1;
                ++counters.segments;
                noteFailure(c, true);
            }
            if (known(i)) {
                serial = false;
                continue;
            }
            // On for a stretch, to the first unit after the next segment's start at most, or to
            // the first whose record the replay taken knows; while the workers stand down, to
            // where they start again.
            const std::uint64_t pauseAt = chained >= quietUntil ? std::min(i + PauseInterval, segmentStart(c + 1))
                                                                : segmentStart(quietUntil);
            const auto started = threadNanos();
            // (Where the segment taken lies behind, no record of it can come: the one look per
            // unit is then at where the unit starts, which keeps this loop as lean as on one
            // thread.)
            const SerialEnd end =
                taken != UINT64_MAX && segmentStart(taken + 1) > i
                    ? codeAlone(engine, reader, units, state,
                                [&](int lookahead) {
                                    const std::uint64_t at = reader.position() - static_cast<std::uint64_t>(lookahead);
                                    return at >= pauseAt || known(at);
                                })
                    : codeAlone(engine, reader, units, state, PauseAt{reader, pauseAt});
            counters.serialNanos += nanosSince(started);
            if (end == SerialEnd::Paused) continue;
            if (end == SerialEnd::Done) units.finish();
            failed = end == SerialEnd::WriteFailed;
            return endRun();
        }

        // The units of segment `chained` from byte i on, from its records, as long as they are
        // known (once the caller's units start where the replay's did, they go on doing so).
        {
            Slot& slot = slot_[chained % slots_];
            const std::uint64_t base = segmentStart(chained);
            const std::uint64_t stop = std::min(segmentStart(chained + 1), slot.n);
            RecordCursor records(slot, base);
            const auto started = threadNanos();
            while (i < stop && !failed && slot.knownAt(i - base)) emit(records.at(i));
            counters.recordedNanos += nanosSince(started);
            if (failed) return finishRun();
            if (i < stop) {
                // Where the replay's units and the caller's part, the single-thread path goes on
                // from the exact trees at the segment's start.
                // (Once a segment: the steps back to its start are what that costs.)
                ++counters.resumed;
                readUpTo(i + MaxMatch);
                if (result.status == StreamStatus::Cancelled) return abandon(bytesRead_);
                resumeSerially(engine, *exactStart_, chained, i, state);
                reader.restart(std::min(i + MaxMatch, inputLength_), chained + 1);
                taken = UINT64_MAX;
                serial = true;
                continue;
            }
        }
        release(chained);
        ++chained;
        callerSegment_ = chained;
        if (ended_ && segmentStart(chained) >= inputLength_) return finishRun();
        // The next segment's replay goes on from here if it is ready and exact, and knows the
        // record of the unit at byte i; otherwise the single-thread path does, from the exact
        // trees at the segment's start.
        if (chained < dispatched && chained >= checked && replayReady(chained)) {
            checked = chained + 1;
            if (takeReplay(chained)) {
                failures = 0;
                probing = false;
                if (known(i)) continue;
            } else if (probing || !slot_[chained % slots_].probe) {
                noteFailure(chained, true);
            }
        }
        if (!ended_ || i < inputLength_) readUpTo(i + MaxMatch);
        if (result.status == StreamStatus::Cancelled) return abandon(bytesRead_);
        if (taken == chained) {
            // Taken, but its units start elsewhere for now: exact_ holds the trees at its end.
            ++counters.resumed;
            resumeSerially(engine, *exactStart_, chained, i, state);
            reader.restart(std::min(i + MaxMatch, inputLength_), chained + 1);
        } else {
            resumeSerially(engine, *exact_, chained, i, state);
            reader.restart(std::min(i + MaxMatch, inputLength_), chained);
        }
        serial = true;
    }
}
