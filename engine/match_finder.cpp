#include "match_finder_impl.h"

MatchFinder::MatchFinder() : ring{}, nodes_{}, parent_{}, thread_{} {}

void MatchFinder::resetTrees() {
    for (int b = 0; b < 256; ++b) nodes_[rootSlot(b)].child[1] = NoNode;
    for (int p = 0; p < RingSize; ++p) parent_[p] = NoNode;
}

void MatchFinder::insertString(int r) { insertNode<true>(r); }

void MatchFinder::removeString(int p) { removeNode(p); }

void MatchFinder::markDifferingTrees(const MatchFinder& other, bool differ[256]) const {
    for (int b = 0; b < 256; ++b)
        if (nodes_[rootSlot(b)].child[1] != other.nodes_[rootSlot(b)].child[1]) differ[b] = true;
    for (int p = 0; p < RingSize; ++p) {
        const int up = parent_[p];
        if (up != other.parent_[p] ||
            (up != NoNode && (nodes_[p].child[0] != other.nodes_[p].child[0] ||
                              nodes_[p].child[1] != other.nodes_[p].child[1])))
            differ[ring[p]] = true;
    }
}

void MatchFinder::copyTrees(const MatchFinder& from, const bool which[256]) {
    for (int b = 0; b < 256; ++b)
        if (which[b]) nodes_[rootSlot(b)] = from.nodes_[rootSlot(b)];
    for (int p = 0; p < RingSize; ++p) {
        if (!which[ring[p]]) continue;
        parent_[p] = from.parent_[p];
        nodes_[p] = from.nodes_[p];
        thread_[0][p] = from.thread_[0][p];
        thread_[1][p] = from.thread_[1][p];
    }
}
