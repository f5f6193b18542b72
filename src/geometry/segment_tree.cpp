#include "geometry/segment_tree.hpp"

#include <algorithm>
#include <bit>
#include <limits>
#include <new>

#include "base/memory_limit.hpp"

namespace morvane::detail {

namespace {

constexpr double infinity = std::numeric_limits<double>::infinity();

Box empty_box() { return Box{{infinity, infinity, infinity}, {-infinity, -infinity, -infinity}}; }

}  // namespace

SegmentTree::SegmentTree(std::size_t capacity) {
    // Leaf k is node leaves_ + k and node i has the children 2i and 2i + 1;
    // with a power of two of leaves every node holds a run of consecutive
    // ids, which the walk can pass over by their ids alone.
    if (capacity > (std::size_t{1} << 48)) throw std::bad_alloc();  // past any memory, and bit_ceil's range
    leaves_ = std::bit_ceil(std::max<std::size_t>(capacity, 1));
    check_allocation(2 * leaves_, sizeof(Node));
    nodes_.assign(2 * leaves_, Node{empty_box(), -1.0});
}

[[gnu::always_inline]] inline void SegmentTree::refresh(std::size_t node) {
    const Node& left = nodes_[2 * node];
    const Node& right = nodes_[2 * node + 1];
    // No NaN is ever stored (lengths that are not a number become infinite),
    // so plain comparisons do. Built apart and stored whole, so that the
    // compiler need not guard against the node overlapping its children.
    Node fresh;
    for (int axis = 0; axis < 3; ++axis) {
        fresh.box.lo[axis] = std::min(left.box.lo[axis], right.box.lo[axis]);
        fresh.box.hi[axis] = std::max(left.box.hi[axis], right.box.hi[axis]);
    }
    fresh.longest = std::max(left.longest, right.longest);
    nodes_[node] = fresh;
}

void SegmentTree::set(Id id, const Box& box, double length) {
    std::size_t node = leaves_ + id;
    nodes_[node] = Node{box, std::isnan(length) ? infinity : length};
    for (node /= 2; node >= 1; node /= 2) refresh(node);
}

void SegmentTree::set_all(const std::vector<Box>& boxes, const std::vector<double>& lengths) {
    for (std::size_t k = 0; k < boxes.size(); ++k)
        nodes_[leaves_ + k] = Node{boxes[k], std::isnan(lengths[k]) ? infinity : lengths[k]};
    for (std::size_t node = leaves_ - 1; node >= 1; --node) refresh(node);
}

void SegmentTree::clear(Id id) {
    std::size_t node = leaves_ + id;
    nodes_[node] = Node{empty_box(), -1.0};
    for (node /= 2; node >= 1; node /= 2) refresh(node);
}

void SegmentTree::clear_and_set(Id cleared, Id id, const Box& box, double length) {
    std::size_t x = leaves_ + cleared;
    std::size_t y = leaves_ + id;
    nodes_[x] = Node{empty_box(), -1.0};
    nodes_[y] = Node{box, std::isnan(length) ? infinity : length};
    // The two paths up meet, for neighbouring segments usually soon; above
    // that they are one. A node's index is below its children's, so taking
    // the larger of the two first refreshes every node after its children.
    for (x /= 2, y /= 2; x != y;) {
        std::size_t& deeper = x > y ? x : y;
        refresh(deeper);
        deeper /= 2;
    }
    for (; x >= 1; x /= 2) refresh(x);
}

}  // namespace morvane::detail
