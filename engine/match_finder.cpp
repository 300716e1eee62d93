#include "match_finder_impl.h"

MatchFinder::MatchFinder() : ring{}, nodes_{}, parent_{}, thread_{} {}

void MatchFinder::resetTrees() {
    for (int b = 0; b < 256; ++b) nodes_[rootSlot(b)].child[1] = NoNode;
    for (int p = 0; p < RingSize; ++p) parent_[p] = NoNode;
}

void MatchFinder::insertString(int r) { insertNode<true>(r); }

void MatchFinder::removeString(int p) { removeNode(p); }

void MatchFinder::takeTrees(const MatchFinder& from, const bool owned[256]) {
    for (int b = 0; b < 256; ++b)
        if (owned[b]) nodes_[rootSlot(b)] = from.nodes_[rootSlot(b)];
    for (int p = 0; p < RingSize; ++p) {
        if (from.parent_[p] == NoNode) continue;
        parent_[p] = from.parent_[p];
        nodes_[p] = from.nodes_[p];
        thread_[0][p] = from.thread_[0][p];
        thread_[1][p] = from.thread_[1][p];
    }
}
