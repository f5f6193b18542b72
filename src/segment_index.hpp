// A spatial index over the bounding boxes of a chain's segments, for the KMT
// reduction: a triangle test only needs the segments whose boxes can reach
// the triangle, and the segment set changes by one removal and one
// replacement per removed vertex.
//
// A loose multi-level hash grid. Level l has cells of size base * 2^l; a box
// lives in exactly one cell: at the lowest level whose cell is at least as
// large as the box, keyed by the cell of its minimum corner. A query at a
// level scans the cells from one cell below its minimum corner to the cell of
// its maximum corner, or the level's whole list when that is shorter. Boxes
// too large for every level, or with a corner too far out for exact cell
// arithmetic (non-finite boxes among them), sit on one list that every query
// scans. Every candidate is checked against the query box exactly, so a query
// reports precisely the stored boxes that meet it, in no particular order.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "chain.hpp"

namespace morvane::detail {

struct Box {
    std::array<double, 3> lo{};
    std::array<double, 3> hi{};
};

// Closed overlap on every axis. A NaN bound meets nothing, so callers give
// non-finite geometry infinite boxes instead.
inline bool boxes_meet(const Box& a, const Box& b) {
    return a.lo[0] <= b.hi[0] && b.lo[0] <= a.hi[0] && a.lo[1] <= b.hi[1] && b.lo[1] <= a.hi[1] &&
           a.lo[2] <= b.hi[2] && b.lo[2] <= a.hi[2];
}

// The box that contains everything, for geometry whose reach cannot be bounded.
Box everywhere();

class SegmentIndex {
public:
    using Id = std::uint32_t;
    static constexpr Id none = UINT32_MAX;

    // Room for ids 0 .. capacity - 1; base_cell is the cell size of level 0
    // (a positive finite value; others are replaced by 1). Allocates all its
    // memory here, guarded against the memory available.
    SegmentIndex(std::size_t capacity, double base_cell);

    // The median largest-axis extent of the finite boxes, positive: a cell
    // size at which a typical box covers about one cell.
    static double base_cell_for(std::span<const Box> boxes);

    void insert(Id id, const Box& box);
    void remove(Id id);
    bool contains(Id id) const { return level_of_[id] != absent; }
    const Box& box(Id id) const { return boxes_[id]; }

    // Calls visit(id) for the stored boxes that meet query, until one call
    // returns true; returns whether one did. visit must not change the index.
    template <class Visit>
    bool any_meeting(const Box& query, Visit&& visit) const;

private:
    static constexpr int level_count = 64;
    static constexpr std::uint8_t oversize = level_count;  // the list every query scans
    static constexpr std::uint8_t absent = 255;

    struct Cell {
        std::int64_t x = 0, y = 0, z = 0;
        std::int32_t level = -1;  // -1: empty slot
        Id head = none;
    };

    struct Key {
        std::int64_t x, y, z;
        std::int32_t level;
    };

    std::uint8_t choose_level(const Box& box, Key& key) const;
    Key key_at(const Box& box, int level) const;
    std::size_t home_of(const Key& key) const;
    std::size_t find_slot(const Key& key) const;  // slot of the key, or of the empty slot where it would go
    void erase_slot(std::size_t slot);

    template <class Visit>
    bool scan_list(Id head, const std::vector<Id>& next, const Box& query, Visit& visit) const;

    double base_;
    std::vector<Box> boxes_;
    std::vector<std::uint8_t> level_of_;
    std::vector<Id> cell_next_, cell_prev_;    // links within a cell
    std::vector<Id> level_next_, level_prev_;  // links within a level (or the oversize list)
    std::array<Id, level_count + 1> level_head_{};
    std::array<std::size_t, level_count + 1> level_size_{};
    std::vector<Cell> cells_;  // open addressing, linear probing
    std::size_t mask_ = 0;
};

template <class Visit>
bool SegmentIndex::scan_list(Id head, const std::vector<Id>& next, const Box& query, Visit& visit) const {
    for (Id id = head; id != none; id = next[id])
        if (boxes_meet(boxes_[id], query) && visit(id)) return true;
    return false;
}

template <class Visit>
bool SegmentIndex::any_meeting(const Box& query, Visit&& visit) const {
    if (scan_list(level_head_[oversize], level_next_, query, visit)) return true;
    for (int level = 0; level < level_count; ++level) {
        const std::size_t size = level_size_[level];
        if (size == 0) continue;
        const double cell = base_ * static_cast<double>(std::uint64_t{1} << level);
        // Cells from one below the query's minimum corner: a box stored there
        // reaches at most one cell up. Past 2^40 cells from the origin the
        // rounding of the cell coordinates is no longer safe: scan the list.
        constexpr double limit = 1099511627776.0;  // 2^40
        std::array<std::int64_t, 3> first{}, last{};
        std::uint64_t cells = 1;
        bool use_list = false;
        for (int axis = 0; axis < 3 && !use_list; ++axis) {
            const double lo = query.lo[axis] / cell;
            const double hi = query.hi[axis] / cell;
            if (!(lo >= -limit && hi <= limit && lo <= hi)) {
                use_list = true;
                break;
            }
            first[axis] = static_cast<std::int64_t>(std::floor(lo)) - 1;
            last[axis] = static_cast<std::int64_t>(std::floor(hi));
            const auto span = static_cast<std::uint64_t>(last[axis] - first[axis] + 1);
            // A cell costs a hash probe, a listed box only a comparison.
            if (span > size || cells * span > size / 2) use_list = true;
            cells *= span;
        }
        if (use_list) {
            if (scan_list(level_head_[level], level_next_, query, visit)) return true;
            continue;
        }
        for (std::int64_t x = first[0]; x <= last[0]; ++x)
            for (std::int64_t y = first[1]; y <= last[1]; ++y)
                for (std::int64_t z = first[2]; z <= last[2]; ++z) {
                    const std::size_t slot = find_slot(Key{x, y, z, level});
                    if (cells_[slot].level < 0) continue;
                    if (scan_list(cells_[slot].head, cell_next_, query, visit)) return true;
                }
    }
    return false;
}

}  // namespace morvane::detail
