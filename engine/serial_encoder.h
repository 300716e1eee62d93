// The single-thread path of encode, in two parts, so that a threaded run can hand the rest of
// its input to it at a unit's start, with the state the path would have there. Internal to the
// engine.
#ifndef TARNWICK_SERIAL_ENCODER_H
#define TARNWICK_SERIAL_ENCODER_H

#include <cstdint>

#include "match_finder_impl.h"
#include "stream_format.h"

// Where the single-thread path stands at the start of a unit: the ring positions of the unit's
// first byte and of the next byte to read, the bytes read but not coded (18 while the input
// lasts), and the match of the last insertion, packed (match_finder_impl.h).
struct SerialState {
    int writePosition = 0;
    int codePosition = stream_format::FirstCodePosition;
    int lookahead = 0;
    std::uint32_t closest = 0;
};

// The first read and the insertions before the first unit, on `f`, whose trees are empty and
// whose ring holds the run's start. `in` is anything with next(): a byte, or -1 at the end.
// Returns false for an empty input (nothing to code).
template <class Reader>
bool startSerially(MatchFinder& f, Reader& in, SerialState& s) {
    using namespace stream_format;
    for (int c; s.lookahead < MaxMatch && (c = in.next()) >= 0; ++s.lookahead)
        f.ring[s.codePosition + s.lookahead] = static_cast<std::uint8_t>(c);
    if (s.lookahead == 0) return false;
    for (int i = 1; i <= MaxMatch; ++i) f.insertNode<false>(s.codePosition - i);
    s.closest = f.insertTracked(s.codePosition);
    return true;
}

// The hint that a tracked insertion leaves for the next one: its match, or where the match
// finder names a node next to the new string that shares as much, that node.
inline std::uint32_t nearer(const MatchFinder& f, std::uint32_t match) {
    const int n = f.neighbour();
    return n == MatchFinder::NoNode ? match : match_finder_detail::packMatch(match_finder_detail::matchLength(match), n);
}

// How continueSerially() ended.
enum class SerialEnd {
    Done,         // the input has ended and every unit is written (the last group left in `units`)
    WriteFailed,  // the write of a group failed; nothing after that unit entered the ring
    Paused,       // told to pause at a unit's start; the state there is in `s`
};

// A pause that never comes.
struct NoPause {
    bool operator()(int) const { return false; }
};

// Told nothing of the insertions.
struct NoRecord {
    void operator()(std::uint32_t, bool) const {}
};

// The units from the one at s.codePosition to the end of the input (or to the group whose write
// fails), into `units` (a stream_format::GroupWriter), on `f`, whose trees and ring are as the
// path has them after the insertion of that unit's string; f.bestLength and f.bestPosition hold
// its match. The last, partial group is left in `units`. Before each unit, pause(lookahead) may
// ask for a pause: `s` and `f` then hold the state from which a later call goes on. After each
// insertion (of the strings after the unit's, in order), record(match, exact) hears of its match,
// packed (match_finder_impl.h), and whether it is the one the walk from the root reports (where
// it is MinPairLength bytes or longer): so it is for the insertion that ends a unit, for a full
// match and for the walks from the root, not for those that start from a hint inside a unit.
template <class Reader, class Units, class Pause = NoPause, class Record = NoRecord>
SerialEnd continueSerially(MatchFinder& f, Reader& in, Units& units, SerialState& s, Pause pause = {},
                           Record record = {}) {
    using namespace stream_format;
    using match_finder_detail::matchLength;
    using match_finder_detail::matchPosition;
    std::uint8_t* const ring = f.ring;
    int writePosition = s.writePosition, codePosition = s.codePosition, lookahead = s.lookahead;
    std::uint32_t closest = s.closest;
    // (A run resumed where the input has ended has no unit left.)
    while (lookahead > 0) {
        if (pause(lookahead)) {
            s.writePosition = writePosition;
            s.codePosition = codePosition;
            s.lookahead = lookahead;
            s.closest = closest;
            return SerialEnd::Paused;
        }
        if (f.bestLength > lookahead) f.bestLength = lookahead;
        bool written;
        if (f.bestLength >= MinPairLength) {
            written = units.pair(f.bestPosition, f.bestLength);
        } else {
            written = units.literal(ring[codePosition]);
            f.bestLength = 1;
        }
        if (!written) return SerialEnd::WriteFailed;
        const int unitLength = f.bestLength;
        const int source = f.bestPosition;  // for a pair: where the copied bytes come from

        int step = 0;
        for (int c; step < unitLength && (c = in.next()) >= 0; ++step) {
            f.removeNode(writePosition);
            ring[writePosition] = static_cast<std::uint8_t>(c);
            if (writePosition < MirrorLength)
                ring[RingSize + writePosition] = static_cast<std::uint8_t>(c);
            writePosition = (writePosition + 1) & (RingSize - 1);
            codePosition = (codePosition + 1) & (RingSize - 1);
            // Only the insertion that ends the unit chooses the next unit; inside a pair only
            // where the new string lands matters, and a string that shares a prefix with it
            // shows where that is. Two such strings are at hand: the one after the pair's
            // source by as many bytes (sharing what remains of the pair), and the one after
            // the closest neighbour of the previous insertion (sharing one byte less than
            // that neighbour did). The one with the longer guaranteed prefix is taken.
            // The insertion that ends the unit needs the match that the walk from the root
            // would report (insertTrackedNear() works it out from the hint).
            const bool last = step + 1 == unitLength;
            const bool fromClosest = matchLength(closest) >= unitLength - step;
            // Plain conditionals here: which hint wins keeps to one choice for stretches, so a
            // branch predicts it well.
            const int hint = fromClosest ? (matchPosition(closest) + 1) & (RingSize - 1)
                                         : (source + step + 1) & (RingSize - 1);
            const int shared = fromClosest ? matchLength(closest) - 1 : unitLength - step - 1;
            // A hint that shares only the first byte is as good as the root.
            if (shared >= 2 && f.parent(hint) != MatchFinder::NoNode && ring[hint] == ring[codePosition]) {
                if (last) {
                    closest = f.insertTrackedNear(codePosition, hint);
                    f.bestLength = matchLength(closest);
                    f.bestPosition = matchPosition(closest);
                    record(closest, true);
                    closest = nearer(f, closest);
                } else {
                    closest = f.insertNear(codePosition, hint);
                    record(closest, matchLength(closest) == MaxMatch);
                }
            } else {
                closest = f.insertTracked(codePosition);
                record(closest, true);
                closest = nearer(f, closest);
            }
        }
        for (; step < unitLength; ++step) {
            f.removeNode(writePosition);
            writePosition = (writePosition + 1) & (RingSize - 1);
            codePosition = (codePosition + 1) & (RingSize - 1);
            if (--lookahead > 0) {
                f.insertString(codePosition);
                record(match_finder_detail::packMatch(f.bestLength, f.bestPosition), true);
            }
        }
    }
    return SerialEnd::Done;
}

#endif
