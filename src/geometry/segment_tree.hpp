// A bounding-volume hierarchy over the segments of a chain, in chain order:
// a binary tree in heap order whose leaves are the segments, each keyed by the
// point it starts from, and whose nodes hold the union of their leaves'
// boxes and the longest of their lengths. Consecutive segments lie close
// together, so a node's box stays tight; removing a vertex empties one leaf
// and changes another, and only their paths to the root are recomputed.
#pragma once

#include <algorithm>
#include <bit>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <vector>

namespace morvane::detail {

struct Box {
    std::array<double, 3> lo{};
    std::array<double, 3> hi{};
};

// The box that contains everything, for geometry whose reach has no bound.
inline Box everywhere() {
    constexpr double inf = std::numeric_limits<double>::infinity();
    return Box{{-inf, -inf, -inf}, {inf, inf, inf}};
}

class SegmentTree {
public:
    using Id = std::uint32_t;

    // Room for ids 0 .. capacity - 1, all empty. Allocates all its memory
    // here, guarded against the memory available.
    explicit SegmentTree(std::size_t capacity);

    // Stores (or replaces) the segment id with its box and length; a length
    // that is not a number is stored as infinite.
    void set(Id id, const Box& box, double length);
    // Sets leaves 0 .. boxes.size() - 1 at once, in linear time.
    void set_all(const std::vector<Box>& boxes, const std::vector<double>& lengths);
    void clear(Id id);
    // clear(cleared) and set(id, box, length), with the shared part of their
    // paths to the root recomputed once.
    void clear_and_set(Id cleared, Id id, const Box& box, double length);
    // The longest stored length (negative when nothing is stored).
    double longest() const { return nodes_[1].longest; }

    // Calls visit(id) for the stored segments for which reaches(box, length)
    // holds, until one call returns true; returns whether one did. reaches is
    // also asked about the nodes (all but the few nearest the root), with the
    // union of their boxes and their longest length, and must hold there
    // whenever it holds for one of their segments. A reaches that takes a
    // third argument is told how many segment slots the node spans (1 for a
    // segment's own box).
    //
    // With a run of ids [skip_first, skip_last] given, the segments of the
    // run are left out (the caller has visited them itself), and the walk
    // starts from the nodes around the run, the nearest first: the leaves
    // just outside it are the likeliest to reach a query made next to them.
    template <class Reaches, class Visit>
    bool any(Reaches&& reaches, Visit&& visit, Id skip_first = 1, Id skip_last = 0) const;

private:
    struct Node {
        Box box;
        double longest;  // negative: no segment below
    };

    void refresh(std::size_t node);

    std::size_t leaves_ = 1;   // a power of two
    std::vector<Node> nodes_;  // 1-based heap order; leaves at leaves_ .. 2 * leaves_ - 1
};

template <class Reaches, class Visit>
bool SegmentTree::any(Reaches&& reaches, Visit&& visit, Id skip_first, Id skip_last) const {
    // Depth below 64: the nodes around a run, two a level, and one sibling
    // left a level by the walk below them.
    std::array<std::size_t, 4 * 64 + 16> stack;
    std::size_t top = 0;
    if (skip_first <= skip_last && skip_last < leaves_) {
        // The nodes that hold the leaves after the run and before it, met
        // going up from its two ends: each level adds at most one a side,
        // nearest first, and none of them holds a leaf of the run. Reversed,
        // so that the walk takes the nearest first.
        for (std::size_t after = leaves_ + skip_last, before = leaves_ + skip_first; after > 1;
             after /= 2, before /= 2) {
            if ((after & 1) == 0) stack[top++] = after + 1;
            if ((before & 1) == 1) stack[top++] = before - 1;
        }
        std::reverse(stack.begin(), stack.begin() + static_cast<std::ptrdiff_t>(top));
    } else if (leaves_ >= 16) {
        // The nodes near the root hold most of the chain and reach nearly
        // every triangle: the walk starts from the eight nodes three levels
        // down, which between them hold every leaf.
        for (std::size_t node = 15; node >= 8; --node) stack[top++] = node;
    } else {
        stack[top++] = 1;
    }
    while (top > 0) {
        const std::size_t node = stack[--top];
        const Node& n = nodes_[node];
        if (!(n.longest >= 0.0)) continue;
        if constexpr (std::is_invocable_v<Reaches&, const Box&, double, std::size_t>) {
            // The number of segment slots below the node: a power of two.
            const std::size_t span = leaves_ >> (std::bit_width(node) - 1);
            if (!reaches(n.box, n.longest, span)) continue;
        } else {
            if (!reaches(n.box, n.longest)) continue;
        }
        if (node >= leaves_) {
            if (visit(static_cast<Id>(node - leaves_))) return true;
            continue;
        }
        stack[top++] = 2 * node + 1;
        stack[top++] = 2 * node;
    }
    return false;
}

}  // namespace morvane::detail
