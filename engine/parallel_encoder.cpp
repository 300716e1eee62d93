#include "parallel_encoder.h"

#include <algorithm>
#include <bitset>
#include <cmath>
#include <cstring>

#include "match_finder_impl.h"
#include "serial_encoder.h"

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
// A warm-up needs a ring of real bytes before it; earlier segments are replayed from the start.
constexpr std::uint64_t EarliestWarmUp = RingSize + MaxMatch;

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

std::atomic<std::size_t> shapeLength{ParallelEncoder::DefaultShape.length};
std::atomic<std::size_t> shapeWarmUp{ParallelEncoder::DefaultShape.warmUp};

struct Counters {
    std::atomic<std::uint64_t> segments{0}, redoneSegments{0}, redoneTrees{0}, splitRuns{0}, serialRuns{0}, handedOver{0};
} counters;

}  // namespace

void ParallelEncoder::setShape(Shape shape) {
    shapeLength = shape.length;
    shapeWarmUp = shape.warmUp;
}

ParallelEncoder::Counts ParallelEncoder::counts() {
    return {counters.segments.load(), counters.redoneSegments.load(), counters.redoneTrees.load(),
            counters.splitRuns.load(), counters.serialRuns.load(), counters.handedOver.load()};
}

struct ParallelEncoder::Worker : MatchFinder {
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
    bool done = false;         // under mutex_: the replay has finished (or stopped)
    bool fromScratch = false;  // replayed from the input's start: exact without a check
    std::uint64_t begin = 0, end = 0, n = 0;  // the steps it replays, the input length it knew
    MatchFinder start;
    MatchFinder finish;
    std::unique_ptr<std::uint64_t[]> expected;
    std::unique_ptr<std::uint16_t[]> others;
    std::size_t otherCount = 0;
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

// The rest of a run's input for the single-thread path: the bytes already held from `next` on,
// then the stream.
class ParallelEncoder::Rest {
public:
    Rest(const ParallelEncoder& owner, std::uint64_t next, std::uint64_t held, BlockReader<BlockSize>& in)
        : owner_(owner), next_(next), held_(held), in_(in) {}
    int next() {
        if (next_ < held_) return *owner_.inputAt(next_++);
        return in_.next();
    }

private:
    const ParallelEncoder& owner_;
    std::uint64_t next_, held_;
    BlockReader<BlockSize>& in_;
};

ParallelEncoder::ParallelEncoder(int workers) {
    length_ = std::max<std::size_t>(shapeLength.load(), 4096);
    lengthShift_ = 0;
    while ((std::size_t(1) << lengthShift_) < length_) ++lengthShift_;
    length_ = std::size_t(1) << lengthShift_;
    warmUp_ = shapeWarmUp.load();
    // Reading more before the first output would hold back the first bytes of a slow stream.
    smallLimit_ = std::min<std::size_t>(8 * length_, std::size_t(2) << 20);
    slots_ = static_cast<std::size_t>(workers) + 1;  // segments in flight: one per worker, one more
    inputSlots_ = std::max<std::size_t>(slots_ + 3 + (warmUp_ + EarliestWarmUp + length_ - 1) / length_, 8);
    slot_.reset(new Slot[slots_]);
    for (std::size_t i = 0; i < slots_; ++i) {
        slot_[i].expected.reset(new std::uint64_t[length_ / 64]);
        slot_[i].others.reset(new std::uint16_t[length_]);
    }
    input_.reset(new std::uint8_t[inputSlots_ * length_]);
    shareRecords_.reset(new std::uint16_t[std::max(smallLimit_, length_)]);
    shareEnd_.reset(new MatchFinder[static_cast<std::size_t>(workers)]);
    exact_ = std::make_unique<MatchFinder>();
    start_ = std::make_unique<MatchFinder>();
    for (int i = 0; i < workers; ++i) workers_.push_back(std::make_unique<Worker>());
    helper_ = std::make_unique<Worker>();
    try {
        for (auto& w : workers_) {
            Worker* const worker = w.get();
            worker->thread = std::thread([this, worker] { work(*worker); });
        }
    } catch (...) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            quit_ = true;
        }
        wakeWorkers_.notify_all();
        for (auto& w : workers_)
            if (w->thread.joinable()) w->thread.join();
        throw;
    }
}

ParallelEncoder::~ParallelEncoder() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        quit_ = true;
    }
    wakeWorkers_.notify_all();
    for (auto& w : workers_) w->thread.join();
}

void ParallelEncoder::work(Worker& worker) {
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
            runSegment(worker, task.segment);
        else
            runShare(worker, task.share);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            --busy_;
            if (task.kind == Task::Segment)
                slot_[task.segment % slots_].done = true;
            else
                --sharesLeft_;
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

void ParallelEncoder::runSegment(Worker& worker, std::uint64_t k) {
    Slot& slot = slot_[k % slots_];
    const std::uint64_t begin = slot.begin, end = slot.end, n = slot.n, base = segmentStart(k);
    auto input = [this](std::uint64_t t) { return inputAt(t); };
    std::memset(slot.expected.get(), 0, length_ / 8);
    slot.otherCount = 0;
    std::uint16_t previous = 0;
    auto keep = [&slot, &previous, base](std::uint64_t j, std::uint16_t record) {
        const std::uint64_t index = j - base;
        if (index > 0 && record == expectedRecord(previous, j))
            slot.expected[index / 64] |= std::uint64_t(1) << (index % 64);
        else
            slot.others[slot.otherCount++] = record;
        previous = record;
    };
    auto none = [](std::uint64_t, std::uint16_t) {};

    const std::uint64_t warm = begin > warmUp_ ? begin - warmUp_ : 0;
    slot.fromScratch = warm < EarliestWarmUp;
    if (slot.fromScratch) {
        std::uint16_t first = 0;
        startFromScratch(worker, nullptr, &first);
        if (k == 0) keep(0, first);
        if (!worker.replay<false>(MaxMatch, begin, n, nullptr, input, length_, none, stopping_)) return;
    } else {
        for (std::uint64_t j = warm - RingSize; j < warm; ++j) {
            const int p = positionOf(j);
            worker.ring[p] = *inputAt(j);
            if (p < MirrorLength) worker.ring[RingSize + p] = worker.ring[p];
        }
        worker.resetTrees();
        worker.forget();
        if (!worker.replay<false>(warm, begin, n, nullptr, input, length_, none, stopping_)) return;
        slot.start = worker;
    }
    worker.forget();
    if (!worker.replay<true>(begin, end, n, nullptr, input, length_, keep, stopping_)) return;
    slot.finish = worker;
}

void ParallelEncoder::runShare(Worker& worker, int share) {
    const bool* const owned = shareOwned_[share];
    auto input = [this](std::uint64_t t) { return inputAt(t); };
    auto keep = [this](std::uint64_t j, std::uint16_t record) { shareRecords_[j - shareBase_] = record; };
    std::uint64_t from = shareFrom_;
    if (shareFromScratch_) {
        startFromScratch(worker, owned, shareRecords_.get());
        from = MaxMatch;
    } else {
        static_cast<MatchFinder&>(worker) = *exact_;
        worker.forget();
    }
    if (!worker.replay<true>(from, shareTo_, shareN_, owned, input, length_, keep, stopping_)) return;
    shareEnd_[share] = worker;
}

// Shares the trees that `among` marks out over at most `shares` workers by how much work each is
// likely to take, judged from `data`: an insertion costs about one walk, whose depth grows with
// the logarithm of its tree's size. The largest go first, each to the least loaded share.
// `largestShare` receives the part of the work that the most loaded share carries.
void ParallelEncoder::shareTrees(const std::uint8_t* data, std::size_t length, const bool* among, int shares,
                                 double* largestShare) {
    std::uint64_t counts[256] = {};
    for (std::size_t i = 0; i < length; ++i) ++counts[data[i]];
    double cost[256];
    int order[256];
    int trees = 0;
    double total = 0;
    for (int b = 0; b < 256; ++b) {
        const double part = static_cast<double>(counts[b]) / static_cast<double>(std::max<std::size_t>(length, 1));
        cost[b] = among[b] ? static_cast<double>(counts[b]) * std::log2(2.0 + part * RingSize) + 1.0 : 0.0;
        if (among[b]) {
            order[trees++] = b;
            total += cost[b];
        }
    }
    std::stable_sort(order, order + trees, [&](int a, int b) { return cost[a] > cost[b]; });
    shareCount_ = std::max(1, std::min(shares, trees));
    double load[MaxWorkers] = {};
    for (int s = 0; s < shareCount_; ++s) std::fill(std::begin(shareOwned_[s]), std::end(shareOwned_[s]), false);
    for (int i = 0; i < trees; ++i) {
        const int least = static_cast<int>(std::min_element(load, load + shareCount_) - load);
        shareOwned_[least][order[i]] = true;
        load[least] += cost[order[i]];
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
}

void ParallelEncoder::stopWorkers() {
    std::unique_lock<std::mutex> lock(mutex_);
    stopping_.store(true, std::memory_order_relaxed);
    taskCount_ = 0;
    wakeWorkers_.notify_all();
    wakeCaller_.wait(lock, [&] { return busy_ == 0; });
    sharesLeft_ = 0;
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

// Ends a run in the single-thread path: the workers stop, the exact trees where the next segment
// begins are brought to where the unit at byte i starts (its string inserted, its match at hand),
// and the path codes the rest from there, reading on from byte i + 18.
template <class Units>
void ParallelEncoder::handOver(MatchFinder& engine, std::uint64_t i, BlockReader<BlockSize>& in, Units& units) {
    stopWorkers();
    const std::uint64_t k = i >> lengthShift_;
    const std::uint64_t begin = firstStep(k);
    static_cast<MatchFinder&>(*helper_) = *exact_;
    helper_->forget();
    std::uint16_t record = 0;
    const std::atomic<bool> never{false};
    // The steps from the next segment's start through the one that inserts the string of byte i.
    helper_->replay<true>(std::min(begin, i + MaxMatch - 1) , i + MaxMatch, inputLength_, nullptr,
                          [this](std::uint64_t t) { return inputAt(t); }, length_,
                          [&record](std::uint64_t, std::uint16_t r) { record = r; }, never);
    engine = *helper_;
    SerialState state;
    state.codePosition = positionOf(i);
    state.writePosition = positionOf(i + MaxMatch);
    state.lookahead = MaxMatch;
    if ((record & (RingSize - 1)) == state.codePosition) {
        engine.bestLength = 0;
    } else {
        engine.bestLength = (record >> 12) + MinPairLength;
        engine.bestPosition = record & (RingSize - 1);
    }
    state.closest = match_finder_detail::packMatch(engine.bestLength, engine.bestPosition);
    Rest rest(*this, i + MaxMatch, bytesRead_, in);
    continueSerially(engine, rest, units, state);
    units.finish();
}

bool ParallelEncoder::encode(MatchFinder& engine, BlockReader<BlockSize>& in, BlockWriter<BlockSize>& out,
                             StreamResult& result) {
    bytesRead_ = 0;
    inputLength_ = UINT64_MAX;
    stopping_.store(false, std::memory_order_relaxed);
    bool ended = false;
    // Reads on up to input byte `until` (or the input's end), a slot at a time.
    auto readUpTo = [&](std::uint64_t until) {
        while (!ended && bytesRead_ < until) {
            std::uint8_t* const destination = input_.get() + (inputAt(bytesRead_) - input_.get());
            const std::size_t room = length_ - static_cast<std::size_t>(bytesRead_ & (length_ - 1));
            const std::size_t got = in.read(destination, static_cast<std::size_t>(std::min<std::uint64_t>(room, until - bytesRead_)));
            if (got == 0) {
                ended = true;
                inputLength_ = bytesRead_;
            }
            bytesRead_ += got;
        }
    };
    auto abandon = [&](std::uint64_t taken) {
        stopWorkers();
        restoreRing(engine, taken);
        engine.resetTrees();
        return true;
    };

    readUpTo(smallLimit_);
    if (result.status == StreamStatus::Cancelled) return abandon(bytesRead_);
    *start_ = engine;
    for (int i = 0; i < MaxMatch; ++i) start_->ring[FirstCodePosition + i] = *inputAt(static_cast<std::uint64_t>(i));
    const int workerCount = static_cast<int>(workers_.size());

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
    // The shares are what everything else waits for: the calling thread runs them too, the first
    // one and any that no worker has taken yet.
    auto runShares = [&] {
        std::unique_lock<std::mutex> lock(mutex_);
        sharesLeft_ = shareCount_;
        for (int s = 1; s < shareCount_; ++s) dispatch(Task{Task::Share, 0, s});
        wakeWorkers_.notify_all();
        for (int share = 0;;) {
            lock.unlock();
            runShare(*helper_, share);
            lock.lock();
            --sharesLeft_;
            if (taskCount_ > 0 && tasks_[taskHead_].kind == Task::Share) {
                share = tasks_[taskHead_].share;
                taskHead_ = (taskHead_ + 1) % MaxTasks;
                --taskCount_;
                continue;
            }
            wakeCaller_.wait(lock, [&] { return sharesLeft_ == 0; });
            break;
        }
    };
    auto composeShares = [&](const MatchFinder& base) {
        *exact_ = base;
        for (int s = 0; s < shareCount_; ++s) exact_->copyTrees(shareEnd_[s], shareOwned_[s]);
    };

    if (ended) {
        // A short input, all of it at hand: the workers replay it from the start, each on its own
        // share of the trees, unless one share would be most of the work.
        const std::uint64_t n = inputLength_;
        bool all[256];
        std::fill(std::begin(all), std::end(all), true);
        double largest = 1.0;
        shareTrees(input_.get(), static_cast<std::size_t>(n), all, workerCount, &largest);
        if (largest > 0.5 && n < 4 * length_) {
            ++counters.serialRuns;
            return false;
        }
        if (largest <= 0.5) {
            ++counters.splitRuns;
            shareFromScratch_ = true;
            shareFrom_ = MaxMatch;
            shareTo_ = n + MaxMatch;
            shareN_ = n;
            shareBase_ = 0;
            runShares();
            composeShares(shareEnd_[0]);
            for (std::uint64_t j = 0; j < n && !failed; j = i) emit(shareRecords_[j]);
            return finishRun();
        }
    }

    // Segments: replayed on the workers as their input arrives, checked and written in order.
    std::uint64_t dispatched = 0, chained = 0;
    int heavy = 0;  // segments in a row that were mostly redone
    for (;;) {
        bool progress = false;
        // The next segment in order, once replayed: its check, the redo of the trees that
        // differed, the exact trees at its end, and its units.
        bool ready;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ready = chained < dispatched && slot_[chained % slots_].done;
        }
        if (ready) {
            Slot& slot = slot_[chained % slots_];
            const std::uint64_t base = segmentStart(chained);
            const std::uint64_t stop = std::min(segmentStart(chained + 1), slot.n);
            bool differ[256] = {};
            bool redone = false;
            if (!slot.fromScratch) {
                ++counters.segments;
                slot.start.markDifferingTrees(*exact_, differ);
                const int trees = static_cast<int>(std::count(std::begin(differ), std::end(differ), true));
                if (trees > 0) {
                    ++counters.redoneSegments;
                    counters.redoneTrees += static_cast<std::uint64_t>(trees);
                    double largest;
                    shareTrees(inputAt(base), static_cast<std::size_t>(stop - base), differ, workerCount, &largest);
                    shareFromScratch_ = false;
                    shareFrom_ = slot.begin;
                    shareTo_ = slot.end;
                    shareN_ = slot.n;
                    shareBase_ = base;
                    runShares();
                    redone = true;
                }
            }
            if (redone)
                composeShares(slot.finish);
            else
                *exact_ = slot.finish;
            // The units that start in this segment.
            RecordCursor records(slot, base);
            while (i < stop && !failed) {
                const std::uint64_t index = i - base;
                emit(redone && differ[*inputAt(i)] ? shareRecords_[index] : records.at(i));
            }
            {
                std::lock_guard<std::mutex> lock(mutex_);
                slot.done = false;
            }
            ++chained;
            progress = true;
            if (failed) return finishRun();
            // Trees that keep differing at every segment's start (inputs whose trees never forget
            // their past) make the redo the bulk of the work, on the path everything waits for.
            // Once a quarter or more of four segments in a row had to be redone, the rest of the
            // input goes to the single-thread path, from the exact state where the next unit
            // starts.
            std::uint64_t redoneStrings = 0;
            if (redone)
                for (std::uint64_t j = base; j < stop; ++j) redoneStrings += differ[*inputAt(j)];
            heavy = redoneStrings * 4 > stop - base ? heavy + 1 : 0;
            if (heavy >= 4) {
                readUpTo(i + MaxMatch);
                if (result.status == StreamStatus::Cancelled) return abandon(bytesRead_);
                if (bytesRead_ >= i + MaxMatch) {
                    handOver(engine, i, in, units);
                    ++counters.handedOver;
                    return true;
                }
            }
        }
        if (ended && segmentStart(chained) >= inputLength_) return finishRun();

        // Hand over the segments whose input is all here.
        {
            std::lock_guard<std::mutex> lock(mutex_);
            while (dispatched < chained + slots_ && (!ended || segmentStart(dispatched) < inputLength_) &&
                   (ended || bytesRead_ >= segmentStart(dispatched + 1) + MaxMatch - 1)) {
                Slot& slot = slot_[dispatched % slots_];
                slot.begin = firstStep(dispatched);
                slot.end = endStep(dispatched);
                slot.n = inputLength_;
                slot.done = false;
                dispatch(Task{Task::Segment, dispatched, 0});
                ++dispatched;
                progress = true;
            }
        }
        wakeWorkers_.notify_all();

        // Read on while the slot that the next bytes go to is free: what it held is behind every
        // warm-up still to run and behind the units still to write.
        if (!ended) {
            const std::uint64_t segment = bytesRead_ >> lengthShift_;
            const std::uint64_t floor = segmentStart(chained) > warmUp_ + EarliestWarmUp
                                            ? segmentStart(chained) - warmUp_ - EarliestWarmUp
                                            : 0;
            const bool slotFree = segment < inputSlots_ || segmentStart(segment - inputSlots_ + 1) <= floor;
            // At a run's start the reading runs only a little ahead of the writing (about as far as
            // a short input is read whole), so that a slow output holds it back early (and the
            // observer hears of the input as it goes); the lead doubles with each segment written,
            // up to the segments in flight.
            const std::uint64_t lead = std::min<std::uint64_t>(
                slots_, (smallLimit_ >> lengthShift_) << std::min<std::uint64_t>(chained, 16));
            if (slotFree && segment <= chained + lead) {
                readUpTo(segmentStart(segment + 1));
                if (result.status == StreamStatus::Cancelled) return abandon(bytesRead_);
                progress = true;
            }
        }
        if (!progress) {
            std::unique_lock<std::mutex> lock(mutex_);
            wakeCaller_.wait(lock, [&] { return slot_[chained % slots_].done; });
        }
    }
}
