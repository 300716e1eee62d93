/*
 * Compresses through a 4096-byte ring whose positions are kept in binary search trees, one for
 * each first byte, rooted at RingSize + 1 + byte. insertString adds a position and also leaves the
 * longest match for it in bestPosition and bestLength, from which encode builds the next unit.
 * removeString takes a position out before its byte is overwritten. resetTrees has to run before
 * the first insertion.
 */
#include "plain_encoder.h"

// Left children need no reset, since insertString clears both links of the node it adds and a root
// uses just its right one. A parent of NoNode marks a position that is in no tree.
void PlainEncoder::resetTrees() {
    for (int i = RingSize + 1; i <= RingSize + 256; i++) rightChild[i] = NoNode;
    for (int i = 0; i < RingSize; i++) parent[i] = NoNode;
}

void PlainEncoder::insertString(int r) {
    // Starting at 1 leads from the root to its right child. The first byte is equal throughout a
    // tree, so comparison begins at index 1.
    int cmp = 1;
    const std::uint8_t* key = &ring[r];
    int p = RingSize + 1 + key[0];
    rightChild[r] = leftChild[r] = NoNode;
    bestLength = 0;
    for (;;) {
        if (cmp >= 0) {
            if (rightChild[p] != NoNode) {
                p = rightChild[p];
            } else {
                rightChild[p] = r;
                parent[r] = p;
                return;
            }
        } else {
            if (leftChild[p] != NoNode) {
                p = leftChild[p];
            } else {
                leftChild[p] = r;
                parent[r] = p;
                return;
            }
        }
        int i;
        for (i = 1; i < MaxMatch; i++) {
            cmp = key[i] - ring[p + i];
            if (cmp != 0) break;
        }
        // On equal lengths the candidate met first, nearer the root, is kept; changing this to >=
        // would change the stream.
        if (i > bestLength) {
            bestPosition = p;
            bestLength = i;
            if (i >= MaxMatch) break;
        }
    }
    // All 18 bytes match, so r takes over p's place and links, and the older p leaves the tree. A
    // missing child is NoNode, so its parent write lands in the extra entry parent[RingSize].
    parent[r] = parent[p];
    leftChild[r] = leftChild[p];
    rightChild[r] = rightChild[p];
    parent[leftChild[p]] = r;
    parent[rightChild[p]] = r;
    if (rightChild[parent[p]] == p)
        rightChild[parent[p]] = r;
    else
        leftChild[parent[p]] = r;
    parent[p] = NoNode;
}

void PlainEncoder::removeString(int p) {
    int q;
    if (parent[p] == NoNode) return;
    if (rightChild[p] == NoNode) {
        q = leftChild[p];
    } else if (leftChild[p] == NoNode) {
        q = rightChild[p];
    } else {
        // With two children, the replacement is the largest node of the left subtree, which keeps
        // the order intact. If the left child has no right child, it moves up itself with its own
        // left subtree.
        q = leftChild[p];
        if (rightChild[q] != NoNode) {
            do {
                q = rightChild[q];
            } while (rightChild[q] != NoNode);
            rightChild[parent[q]] = leftChild[q];
            parent[leftChild[q]] = parent[q];
            leftChild[q] = leftChild[p];
            parent[leftChild[p]] = q;
        }
        rightChild[q] = rightChild[p];
        parent[rightChild[p]] = q;
    }
    parent[q] = parent[p];
    if (rightChild[parent[p]] == p)
        rightChild[parent[p]] = q;
    else
        leftChild[parent[p]] = q;
    parent[p] = NoNode;
}

void PlainEncoder::encode(std::FILE* inputStream, std::FILE* outputStream) {
    // One flag byte and eight pairs of two bytes make 17.
    std::uint8_t groupBuffer[17];
    int c, i, lookaheadLength, codePosition, writePosition, unitLength, groupLength;
    std::uint8_t flagBit;

    resetTrees();
    groupBuffer[0] = 0;
    groupLength = flagBit = 1;
    writePosition = 0;
    codePosition = RingSize - MaxMatch;
    for (i = writePosition; i < codePosition; i++) ring[i] = ' ';
    for (lookaheadLength = 0; lookaheadLength < MaxMatch && (c = getc(inputStream)) != EOF; lookaheadLength++) ring[codePosition + lookaheadLength] = c;
    if (lookaheadLength == 0) {
        fclose(inputStream);
        fclose(outputStream);
        return;
    }
    // These space-filled positions let leading spaces in the input find a match. codePosition goes
    // in last because each insertion overwrites bestPosition and bestLength.
    for (i = 1; i <= MaxMatch; i++) insertString(codePosition - i);
    insertString(codePosition);
    do {
        // Near the end of the input, the ring past the lookahead holds old bytes that a match may
        // have run into.
        if (bestLength > lookaheadLength) bestLength = lookaheadLength;
        if (bestLength < MinPairLength) {
            bestLength = 1;
            groupBuffer[0] |= flagBit;
            groupBuffer[groupLength++] = ring[codePosition];
        } else {
            // Position 0xABC with length 5 becomes BC A2: the low eight bits, then the high four
            // bits beside 5 - 3.
            groupBuffer[groupLength++] = static_cast<std::uint8_t>(bestPosition);
            groupBuffer[groupLength++] =
                static_cast<std::uint8_t>(((bestPosition >> 4) & 0xF0) | (bestLength - MinPairLength));
        }
        flagBit = static_cast<std::uint8_t>(flagBit << 1);
        // The eighth shift turns 0x80 into 0 in eight bits, which marks a full group.
        if (flagBit == 0) {
            for (i = 0; i < groupLength; i++) putc(groupBuffer[i], outputStream);
            groupBuffer[0] = 0;
            groupLength = flagBit = 1;
        }
        // The length is saved because insertString resets bestLength inside the loop.
        unitLength = bestLength;
        for (i = 0; i < unitLength && (c = getc(inputStream)) != EOF; i++) {
            removeString(writePosition);
            ring[writePosition] = c;
            // The first 17 bytes are repeated behind the ring, so a comparison starting at
            // position 4095 can read 18 bytes without wrapping.
            if (writePosition < MaxMatch - 1) ring[writePosition + RingSize] = c;
            writePosition = (writePosition + 1) & (RingSize - 1);
            codePosition = (codePosition + 1) & (RingSize - 1);
            insertString(codePosition);
        }
        // i carries on from the loop above: if 2 of 5 bytes could be read, three passes move the
        // window on without input and shrink the lookahead.
        while (i++ < unitLength) {
            removeString(writePosition);
            writePosition = (writePosition + 1) & (RingSize - 1);
            codePosition = (codePosition + 1) & (RingSize - 1);
            if (--lookaheadLength) insertString(codePosition);
        }
    } while (lookaheadLength > 0);
    // A length of 1 means no unit is waiting. Writing the lone flag byte would make PlainDecoder
    // report Truncated.
    if (groupLength > 1)
        for (i = 0; i < groupLength; i++) putc(groupBuffer[i], outputStream);
    fclose(inputStream);
    fclose(outputStream);
}
