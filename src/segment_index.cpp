#include "segment_index.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <new>

#include "memory_limit.hpp"

namespace morvane::detail {

namespace {

constexpr double limit = 1099511627776.0;  // 2^40 cells from the origin, as in any_meeting

std::uint64_t mix(std::uint64_t h) {
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ULL;
    h ^= h >> 33;
    return h;
}

}  // namespace

Box everywhere() {
    constexpr double inf = std::numeric_limits<double>::infinity();
    return Box{{-inf, -inf, -inf}, {inf, inf, inf}};
}

SegmentIndex::SegmentIndex(std::size_t capacity, double base_cell)
    : base_(std::isfinite(base_cell) && base_cell > 0.0 ? base_cell : 1.0) {
    // Ids are 32-bit with one value reserved; a chain that long could not be
    // held in memory next to its index anyway.
    if (capacity >= none) throw std::bad_alloc();
    // At most one cell per stored box, and the table kept at most half full.
    const std::size_t slots = std::bit_ceil(std::max<std::size_t>(16, 2 * capacity));
    check_allocation(capacity, sizeof(Box) + sizeof(std::uint8_t) + 4 * sizeof(Id) + 2 * sizeof(Cell));
    boxes_.resize(capacity);
    level_of_.assign(capacity, absent);
    cell_next_.assign(capacity, none);
    cell_prev_.assign(capacity, none);
    level_next_.assign(capacity, none);
    level_prev_.assign(capacity, none);
    level_head_.fill(none);
    level_size_.fill(0);
    cells_.resize(slots);
    mask_ = slots - 1;
}

double SegmentIndex::base_cell_for(std::span<const Box> boxes) {
    std::vector<double> extents;
    check_allocation(boxes.size(), sizeof(double));
    extents.reserve(boxes.size());
    for (const Box& b : boxes) {
        const double e = std::max({b.hi[0] - b.lo[0], b.hi[1] - b.lo[1], b.hi[2] - b.lo[2]});
        if (std::isfinite(e) && e > 0.0) extents.push_back(e);
    }
    if (extents.empty()) return 1.0;
    const auto middle = extents.begin() + static_cast<std::ptrdiff_t>(extents.size() / 2);
    std::nth_element(extents.begin(), middle, extents.end());
    return *middle;
}

SegmentIndex::Key SegmentIndex::key_at(const Box& box, int level) const {
    const double cell = base_ * static_cast<double>(std::uint64_t{1} << level);
    return Key{static_cast<std::int64_t>(std::floor(box.lo[0] / cell)),
               static_cast<std::int64_t>(std::floor(box.lo[1] / cell)),
               static_cast<std::int64_t>(std::floor(box.lo[2] / cell)), level};
}

std::uint8_t SegmentIndex::choose_level(const Box& box, Key& key) const {
    const double extent = std::max({box.hi[0] - box.lo[0], box.hi[1] - box.lo[1], box.hi[2] - box.lo[2]});
    // NaN and infinite extents fail every comparison below.
    if (!(extent >= 0.0 && extent < std::numeric_limits<double>::infinity())) return oversize;
    // The cell must cover the box with room for the rounding of its extent, so
    // that a box never reaches past the next cell up; and the corner's cell
    // coordinate must be small enough to be computed safely.
    const double needed = extent * (1.0 + 1.0 / 512.0);
    for (int level = 0; level < level_count; ++level) {
        const double cell = base_ * static_cast<double>(std::uint64_t{1} << level);
        if (!(cell >= needed)) continue;
        bool near = true;
        for (int axis = 0; axis < 3; ++axis) {
            const double c = box.lo[axis] / cell;
            if (!(c >= -limit && c <= limit)) near = false;
        }
        if (!near) continue;
        key = key_at(box, level);
        return static_cast<std::uint8_t>(level);
    }
    return oversize;
}

std::size_t SegmentIndex::home_of(const Key& key) const {
    std::uint64_t h = static_cast<std::uint64_t>(key.x) * 0x9e3779b97f4a7c15ULL;
    h ^= static_cast<std::uint64_t>(key.y) * 0xc2b2ae3d27d4eb4fULL;
    h ^= static_cast<std::uint64_t>(key.z) * 0x165667b19e3779f9ULL;
    h ^= static_cast<std::uint64_t>(key.level) * 0x27d4eb2f165667c5ULL;
    return static_cast<std::size_t>(mix(h)) & mask_;
}

std::size_t SegmentIndex::find_slot(const Key& key) const {
    std::size_t slot = home_of(key);
    for (;;) {
        const Cell& c = cells_[slot];
        if (c.level < 0 || (c.level == key.level && c.x == key.x && c.y == key.y && c.z == key.z)) return slot;
        slot = (slot + 1) & mask_;
    }
}

void SegmentIndex::erase_slot(std::size_t slot) {
    // Backward-shift deletion keeps every probe sequence unbroken without
    // tombstones, so the table never fills up with dead slots.
    std::size_t hole = slot;
    std::size_t next = slot;
    for (;;) {
        next = (next + 1) & mask_;
        const Cell& c = cells_[next];
        if (c.level < 0) break;
        const std::size_t home = home_of(Key{c.x, c.y, c.z, c.level});
        // Move c into the hole unless its home lies cyclically in (hole, next].
        const bool stays = hole <= next ? (home > hole && home <= next) : (home > hole || home <= next);
        if (stays) continue;
        cells_[hole] = c;
        hole = next;
    }
    cells_[hole] = Cell{};
}

void SegmentIndex::insert(Id id, const Box& box) {
    boxes_[id] = box;
    Key key{};
    const std::uint8_t level = choose_level(box, key);
    level_of_[id] = level;
    // Level list (the oversize list among them).
    level_prev_[id] = none;
    level_next_[id] = level_head_[level];
    if (level_head_[level] != none) level_prev_[level_head_[level]] = id;
    level_head_[level] = id;
    ++level_size_[level];
    if (level == oversize) return;
    const std::size_t slot = find_slot(key);
    Cell& cell = cells_[slot];
    if (cell.level < 0) cell = Cell{key.x, key.y, key.z, key.level, none};
    cell_prev_[id] = none;
    cell_next_[id] = cell.head;
    if (cell.head != none) cell_prev_[cell.head] = id;
    cell.head = id;
}

void SegmentIndex::remove(Id id) {
    const std::uint8_t level = level_of_[id];
    if (level == absent) return;
    level_of_[id] = absent;
    if (level_prev_[id] != none)
        level_next_[level_prev_[id]] = level_next_[id];
    else
        level_head_[level] = level_next_[id];
    if (level_next_[id] != none) level_prev_[level_next_[id]] = level_prev_[id];
    --level_size_[level];
    if (level == oversize) return;
    // The cell is found again from the stored box: the same arithmetic gives
    // the same key.
    const std::size_t slot = find_slot(key_at(boxes_[id], level));
    Cell& cell = cells_[slot];
    if (cell_prev_[id] != none)
        cell_next_[cell_prev_[id]] = cell_next_[id];
    else
        cell.head = cell_next_[id];
    if (cell_next_[id] != none) cell_prev_[cell_next_[id]] = cell_prev_[id];
    if (cell.head == none) erase_slot(slot);
}

}  // namespace morvane::detail
