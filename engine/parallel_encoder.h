// The threaded form of encode: workers that replay the match finder's tree operations, each on its
// own share of the 256 trees, and the calling thread, which reads the input, hands it to them in
// chunks and writes the units from the matches they record. Internal to the engine.
//
// Why this gives the same stream: every byte that enters the ring causes one removal (of the
// position it overwrites) and one insertion (of the position 17 bytes before it), whatever the
// units are; the drain at the end is fixed by the input's length. So the operations on each tree,
// its shape and the match that each insertion reports (the best on the walk from the root) are a
// function of the input alone, and a worker can replay the trees it owns with a ring of its own.
// The units then follow from the records of the insertions at their starts.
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

class ParallelEncoder {
public:
    static constexpr std::size_t BlockSize = 1 << 16;
    // Input is handed to the workers in chunks of this many bytes; Slots chunks are held at once.
    static constexpr std::size_t ChunkSize = 1 << 17;
    static constexpr std::size_t Slots = 8;
    static constexpr int MaxWorkers = 16;

    // Starts `workers` threads (2 to MaxWorkers), which wait for runs. Everything a run needs is set up
    // here. Throws std::system_error or std::bad_alloc when the threads or buffers cannot be had.
    explicit ParallelEncoder(int workers);
    // Stops and joins the workers.
    ~ParallelEncoder();
    ParallelEncoder(const ParallelEncoder&) = delete;
    ParallelEncoder& operator=(const ParallelEncoder&) = delete;

    // One run of encode on `engine`, whose ring already holds the run's start (positions 0..4077
    // spaces, the rest what earlier runs left), with the workers. `in` holds at least one whole
    // block. Writes the units to `out`; failures land in `result` as on the single-thread path.
    // Afterwards the workers are parked, and the engine's ring is what the single-thread path
    // leaves; its trees too after a complete run (after a failure or a cancel they are empty).
    void encode(MatchFinder& engine, BlockReader<BlockSize>& in, BlockWriter<BlockSize>& out,
                StreamResult& result);

private:
    struct Worker;

    void work(Worker& worker);
    void replay(Worker& worker);
    bool waitForChunk(std::uint64_t chunk, std::size_t& length);
    void finishChunk(Worker& worker, std::uint64_t done);
    void assignTrees(const std::uint8_t* sample, std::size_t length);
    void stopWorkers();
    std::uint64_t completeRecords() const;
    std::uint8_t* chunkData(std::uint64_t chunk) { return input_.get() + (chunk % Slots) * ChunkSize; }
    std::uint16_t* chunkRecords(std::uint64_t chunk) {
        return records_.get() + (chunk % Slots) * RecordsPerSlot;
    }
    void restoreRing(MatchFinder& engine, std::uint64_t end);

    // A record per input byte j: the match that the insertion made when j entered the ring
    // reported (for the unit that starts 17 bytes earlier). The last chunk's slot also takes the
    // records of the drain, behind its bytes.
    static constexpr std::size_t RecordsPerSlot = ChunkSize + MatchFinder::MaxMatch;

    std::vector<std::unique_ptr<Worker>> workers_;
    std::unique_ptr<std::uint8_t[]> input_;
    std::unique_ptr<std::uint16_t[]> records_;
    std::size_t chunkLength_[Slots] = {};

    // Set by the calling thread for each run, read by the workers after they wake for it.
    const std::uint8_t* startRing_ = nullptr;

    std::mutex mutex_;
    std::condition_variable wakeWorkers_;
    std::condition_variable wakeCaller_;
    // Under mutex_:
    std::uint64_t generation_ = 0;  // counts runs; a new value starts the workers
    bool quit_ = false;
    bool stop_ = false;              // the run is abandoned
    std::uint64_t chunksReady_ = 0;  // chunks handed to the workers
    bool inputEnded_ = false;
    std::uint64_t inputLength_ = 0;  // valid once inputEnded_
    int parked_ = 0;                 // workers that are done with the current run
    // Mirrors stop_ for the workers' checks inside a chunk, which take no lock.
    std::atomic<bool> stopping_{false};
};

#endif
