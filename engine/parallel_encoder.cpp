#include "parallel_encoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "match_finder_impl.h"

namespace {

using stream_format::FirstCodePosition;
using stream_format::MaxMatch;
using stream_format::MinPairLength;
using stream_format::MirrorLength;
using stream_format::positionOf;
using stream_format::RingSize;
// Workers look at the stop flag this often (in input bytes) inside a chunk.
constexpr std::size_t StopCheckInterval = 4096;

// A record: a match of 3 to 18 bytes as its position (bits 0..11) and length - 3 (bits 12..15),
// or, for a shorter one, the inserted position itself, which no match can name.
inline std::uint16_t recordOf(int length, int position, int inserted) {
    return static_cast<std::uint16_t>(length >= MinPairLength ? position | (length - MinPairLength) << 12
                                                              : inserted);
}

}  // namespace

struct ParallelEncoder::Worker : MatchFinder {
    bool owned[256] = {};
    std::uint64_t done = 0;  // under mutex_: chunks replayed in this run; one more once drained
    std::thread thread;

    // The last insertion of this worker that met an equal string: its input byte and where the
    // equal string began. Where the input repeats, the string as far behind the next insertion
    // is often equal to it as well.
    std::uint64_t repeatAt = 0;
    int repeatSource = NoNode;

    // Inserts position q, the string of input byte t, and returns its record. A string equal to
    // q's is unique in its tree and ends every walk from the root that meets it, so when the
    // repeat's next position holds one, the walk would report exactly that node: q takes its
    // place without a walk.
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
                return recordOf(MaxMatch, c, q);
            }
        }
        insertNode<true>(q);
        if (bestLength == MaxMatch) {
            repeatAt = t;
            repeatSource = bestPosition;
        }
        return recordOf(bestLength, bestPosition, q);
    }
};

ParallelEncoder::ParallelEncoder(int workers)
    : input_(new std::uint8_t[Slots * ChunkSize]), records_(new std::uint16_t[Slots * RecordsPerSlot]) {
    for (int i = 0; i < workers; ++i) workers_.push_back(std::make_unique<Worker>());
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
    std::uint64_t seen = 0;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wakeWorkers_.wait(lock, [&] { return quit_ || generation_ != seen; });
            if (quit_) return;
            seen = generation_;
        }
        replay(worker);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++parked_;
        }
        wakeCaller_.notify_all();
    }
}

// Waits until chunk `chunk` has been handed over (true, with its length) or the input has ended
// before it or the run has been abandoned (false).
bool ParallelEncoder::waitForChunk(std::uint64_t chunk, std::size_t& length) {
    std::unique_lock<std::mutex> lock(mutex_);
    wakeWorkers_.wait(lock, [&] { return stop_ || chunksReady_ > chunk || inputEnded_; });
    if (stop_ || chunksReady_ <= chunk) return false;
    length = chunkLength_[chunk % Slots];
    return true;
}

void ParallelEncoder::finishChunk(Worker& worker, std::uint64_t done) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        worker.done = done;
    }
    wakeCaller_.notify_all();
}

// The whole run of one worker: the same operations as the single-thread path in the same order,
// on the trees it owns; the ring it keeps in full.
void ParallelEncoder::replay(Worker& worker) {
    const bool* const owned = worker.owned;
    std::memcpy(worker.ring, startRing_, sizeof worker.ring);
    worker.resetTrees();
    worker.repeatSource = MatchFinder::NoNode;
    for (int i = 1; i <= MaxMatch; ++i) {
        const int p = FirstCodePosition - i;
        if (owned[worker.ring[p]]) worker.insertNode<false>(p);
    }
    if (owned[worker.ring[FirstCodePosition]]) chunkRecords(0)[MaxMatch - 1] = worker.insert(FirstCodePosition, 0);

    // Byte j enters the ring at position(j), replacing the string there, and completes the string
    // of position(j - 17), which is inserted.
    auto step = [&](std::uint64_t j, std::uint16_t* record) {
        const int p = positionOf(j);
        worker.removeNode(p);
        const int q = (p - (MaxMatch - 1)) & (RingSize - 1);
        if (owned[worker.ring[q]]) *record = worker.insert(q, j + 1 - MaxMatch);
    };

    std::uint64_t chunk = 0;
    std::size_t length = 0;
    for (; waitForChunk(chunk, length); ++chunk) {
        const std::uint64_t base = chunk * ChunkSize;
        const std::uint8_t* const data = chunkData(chunk);
        std::uint16_t* const records = chunkRecords(chunk);
        for (std::size_t k = chunk == 0 ? MaxMatch : 0; k < length; ++k) {
            if (k % StopCheckInterval == 0 && stopping_.load(std::memory_order_relaxed)) return;
            const int p = positionOf(base + k);
            worker.removeNode(p);
            worker.ring[p] = data[k];
            if (p < MirrorLength) worker.ring[RingSize + p] = data[k];
            const int q = (p - (MaxMatch - 1)) & (RingSize - 1);
            if (owned[worker.ring[q]]) records[k] = worker.insert(q, base + k + 1 - MaxMatch);
        }
        finishChunk(worker, chunk + 1);
    }
    std::uint64_t n;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stop_) return;
        n = inputLength_;
    }
    // The drain: no more bytes; the positions behind the input's end keep their older bytes. The
    // last step only removes.
    const std::uint64_t last = (n - 1) / ChunkSize;
    std::uint16_t* const records = chunkRecords(last);
    for (std::uint64_t j = std::max<std::uint64_t>(n, MaxMatch); j <= n + MaxMatch - 1; ++j) {
        if (j + 1 - MaxMatch < n) {
            step(j, records + (j - last * ChunkSize));
        } else {
            worker.removeNode(positionOf(j));
        }
    }
    finishChunk(worker, chunk + 1);
}

// Shares the trees out by how much work each is likely to take, judged from the start of the
// input: an insertion costs about one walk, whose depth grows with the logarithm of its tree's
// size. The largest go first, each to the least loaded worker.
void ParallelEncoder::assignTrees(const std::uint8_t* sample, std::size_t length) {
    std::uint64_t counts[256] = {};
    for (std::size_t i = 0; i < length; ++i) ++counts[sample[i]];
    double cost[256];
    int order[256];
    for (int b = 0; b < 256; ++b) {
        const double share = static_cast<double>(counts[b]) / static_cast<double>(length);
        cost[b] = static_cast<double>(counts[b]) * std::log2(2.0 + share * RingSize);
        order[b] = b;
    }
    std::stable_sort(order, order + 256, [&](int a, int b) { return cost[a] > cost[b]; });
    double load[MaxWorkers] = {};  // fixed, so that a run allocates nothing
    for (auto& w : workers_) std::fill(std::begin(w->owned), std::end(w->owned), false);
    for (int b : order) {
        const std::size_t least =
            static_cast<std::size_t>(std::min_element(load, load + workers_.size()) - load);
        workers_[least]->owned[b] = true;
        load[least] += cost[b] + 1.0;
    }
}

// Input bytes up to which every record is written (records of the drain included, once all the
// workers have drained). Called under mutex_.
std::uint64_t ParallelEncoder::completeRecords() const {
    std::uint64_t least = UINT64_MAX;
    for (const auto& w : workers_) least = std::min(least, w->done);
    if (least > chunksReady_) return inputLength_ + MaxMatch - 1;
    return std::min(least * ChunkSize, inputLength_);
}

void ParallelEncoder::stopWorkers() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
        stopping_.store(true, std::memory_order_relaxed);
    }
    wakeWorkers_.notify_all();
}

// Writes into the engine's ring the bytes that the single-thread path would have stored once
// input bytes 0 to end - 1 had entered it. They all lie in the last two chunks read, which are
// still held.
void ParallelEncoder::restoreRing(MatchFinder& engine, std::uint64_t end) {
    for (std::uint64_t j = end > RingSize ? end - RingSize : 0; j < end; ++j) {
        const int p = positionOf(j);
        const std::uint8_t b = chunkData(j / ChunkSize)[j % ChunkSize];
        engine.ring[p] = b;
        if (p < MirrorLength) engine.ring[RingSize + p] = b;
    }
}

void ParallelEncoder::encode(MatchFinder& engine, BlockReader<BlockSize>& in, BlockWriter<BlockSize>& out,
                             StreamResult& result) {
    const std::uint64_t workerCount = workers_.size();
    std::uint64_t chunksRead = 0;   // chunks taken from the input
    std::uint64_t bytesTaken = 0;   // input bytes in them
    bool ended = false;
    bool abandoned = false;
    auto readChunk = [&] {
        std::uint8_t* const data = chunkData(chunksRead);
        std::size_t length = 0;
        for (std::size_t got; length < ChunkSize && (got = in.read(data + length, ChunkSize - length)) > 0;)
            length += got;
        if (result.status == StreamStatus::Cancelled) {
            abandoned = true;
            bytesTaken += length;  // what the single-thread path would have stored
            ++chunksRead;          // (so that restoreRing finds it)
            return false;
        }
        ended = length < ChunkSize;
        bytesTaken += length;
        return length > 0;
    };

    // The run's start: the first chunk, its first bytes in the ring, and the trees shared out.
    readChunk();
    if (abandoned) {  // told to stop before the first chunk was complete: nothing coded
        restoreRing(engine, bytesTaken);
        engine.resetTrees();
        return;
    }
    const std::uint8_t* first = chunkData(0);
    for (int i = 0; i < MaxMatch; ++i) engine.ring[FirstCodePosition + i] = first[i];
    assignTrees(first, bytesTaken);
    chunkLength_[0] = static_cast<std::size_t>(bytesTaken);
    chunksRead = 1;
    startRing_ = engine.ring;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = false;
        stopping_.store(false, std::memory_order_relaxed);
        chunksReady_ = 1;
        inputEnded_ = ended;
        inputLength_ = bytesTaken;
        parked_ = 0;
        for (auto& w : workers_) w->done = 0;
        ++generation_;
    }
    wakeWorkers_.notify_all();

    stream_format::GroupWriter<BlockWriter<BlockSize>> units(out);
    std::uint64_t i = 0;  // input byte where the next unit starts
    std::uint64_t recordsReady = 0;
    int lastLength = 0, lastPosition = engine.bestPosition;

    for (;;) {
        // Read ahead while a slot is free. A chunk's slot is reused once the units have passed
        // the chunk after it, so that the last 4096 bytes before the units stay at hand.
        const std::uint64_t released = i / ChunkSize >= 1 ? i / ChunkSize - 1 : 0;
        bool progress = false;
        while (!ended && !abandoned && chunksRead < released + Slots) {
            const std::uint64_t chunk = chunksRead;
            if (!readChunk()) {
                if (abandoned) break;
                std::lock_guard<std::mutex> lock(mutex_);
                inputEnded_ = true;
                inputLength_ = bytesTaken;
            } else {
                std::lock_guard<std::mutex> lock(mutex_);
                chunkLength_[chunk % Slots] = static_cast<std::size_t>(bytesTaken - chunk * ChunkSize);
                chunksReady_ = chunk + 1;
                inputEnded_ = ended;
                inputLength_ = bytesTaken;
                ++chunksRead;
            }
            wakeWorkers_.notify_all();
            progress = true;
        }
        if (abandoned) break;

        // Emit the units whose records are complete.
        {
            std::lock_guard<std::mutex> lock(mutex_);
            recordsReady = completeRecords();
        }
        const std::uint64_t n = ended ? bytesTaken : UINT64_MAX;
        const std::uint64_t lastChunk = ended ? (bytesTaken - 1) / ChunkSize : 0;
        bool failed = false;
        while (i < n && i + MaxMatch - 1 < recordsReady) {
            const std::uint64_t j = i + MaxMatch - 1;
            const std::uint64_t chunk = j < n ? j / ChunkSize : lastChunk;
            const std::uint16_t record = chunkRecords(chunk)[j - chunk * ChunkSize];
            const int position = positionOf(i);
            int length = (record & (RingSize - 1)) == position ? 0 : (record >> 12) + MinPairLength;
            if (ended && static_cast<std::uint64_t>(length) > n - i) length = static_cast<int>(n - i);
            bool written;
            if (length >= MinPairLength) {
                const int source = record & (RingSize - 1);
                written = units.pair(source, length);
                lastPosition = source;
            } else {
                written = units.literal(chunkData(i / ChunkSize)[i % ChunkSize]);
                length = 1;
            }
            lastLength = length;
            i += static_cast<std::uint64_t>(length);
            progress = true;
            if (!written) {
                failed = true;
                break;
            }
        }
        if (failed) {
            abandoned = true;
            // The single-thread path stops after writing the group, before the bytes that
            // follow its last unit enter the ring.
            bytesTaken = std::min(bytesTaken, i - lastLength + MaxMatch);
            break;
        }
        if (i >= n) break;
        if (!progress) {
            std::unique_lock<std::mutex> lock(mutex_);
            wakeCaller_.wait(lock, [&] { return completeRecords() != recordsReady; });
        }
    }

    if (abandoned) {
        stopWorkers();
    } else {
        units.finish();
    }
    {
        std::unique_lock<std::mutex> lock(mutex_);
        wakeCaller_.wait(lock, [&] { return parked_ == static_cast<int>(workerCount); });
    }
    restoreRing(engine, bytesTaken);
    engine.resetTrees();
    if (!abandoned) {
        for (auto& w : workers_) engine.takeTrees(*w, w->owned);
        engine.bestLength = lastLength;
        engine.bestPosition = lastPosition;
    }
}
