#include "diagram.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <new>
#include <utility>

#include "base/memory_limit.hpp"

namespace morvane {

namespace {

constexpr std::size_t none = std::numeric_limits<std::size_t>::max();

// The code as a cyclic doubly linked list of passages, so that a move removes
// its passages in constant time and exposes the new neighbours to the next
// look.
struct Ring {
    std::vector<std::size_t> next, prev;
    std::vector<std::size_t> over_at, under_at;  // passage of each crossing
    std::vector<char> removed;
    std::size_t alive = 0;
};

bool well_formed(const GaussCode& code, Ring& ring) {
    const std::size_t c = code.sign.size();
    if (code.passages.size() != 2 * c) return false;
    ring.over_at.assign(c, none);
    ring.under_at.assign(c, none);
    for (std::size_t i = 0; i < code.passages.size(); ++i) {
        const Passage& p = code.passages[i];
        if (p.crossing >= c) return false;
        std::size_t& slot = p.over ? ring.over_at[p.crossing] : ring.under_at[p.crossing];
        if (slot != none) return false;
        slot = i;
    }
    for (std::int32_t s : code.sign)
        if (s != 1 && s != -1) return false;
    return true;
}

}  // namespace

GaussCode simplified(GaussCode code) {
    const std::size_t n = code.passages.size();
    if (n == 0) return code;
    // The links, the work list and the renumbered copy: some 64 bytes a passage.
    check_allocation(n, 64);
    Ring ring;
    if (!well_formed(code, ring)) return code;
    ring.next.resize(n);
    ring.prev.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        ring.next[i] = i + 1 == n ? 0 : i + 1;
        ring.prev[i] = i == 0 ? n - 1 : i - 1;
    }
    ring.removed.assign(code.sign.size(), 0);
    ring.alive = n;

    // Passages whose link to the next one may allow a move; every passage at
    // first, then the neighbours of whatever a move removes.
    std::vector<std::size_t> pending(n);
    for (std::size_t i = 0; i < n; ++i) pending[i] = n - 1 - i;
    std::vector<char> queued(n, 1);
    auto requeue = [&](std::size_t i) {
        if (!queued[i]) {
            queued[i] = 1;
            pending.push_back(i);
        }
    };
    auto other_passage = [&](std::size_t i) {
        const Passage& p = code.passages[i];
        return p.over ? ring.under_at[p.crossing] : ring.over_at[p.crossing];
    };
    auto unlink = [&](std::size_t i) {
        const std::size_t before = ring.prev[i], after = ring.next[i];
        ring.next[before] = after;
        ring.prev[after] = before;
        --ring.alive;
    };
    auto remove_crossing = [&](std::uint64_t k) {
        ring.removed[k] = 1;
        for (std::size_t i : {ring.over_at[k], ring.under_at[k]}) {
            unlink(i);
            queued[i] = 1;  // gone: never looked at again
        }
    };

    while (!pending.empty() && ring.alive > 0) {
        const std::size_t a = pending.back();
        pending.pop_back();
        queued[a] = 0;
        if (ring.removed[code.passages[a].crossing]) {
            queued[a] = 1;
            continue;
        }
        const std::size_t b = ring.next[a];
        if (b == a) continue;
        const Passage& pa = code.passages[a];
        const Passage& pb = code.passages[b];
        if (pa.crossing == pb.crossing) {
            // A loop with nothing on it.
            const std::size_t before = ring.prev[a];
            remove_crossing(pa.crossing);
            if (ring.alive > 0 && !ring.removed[code.passages[before].crossing]) requeue(before);
            continue;
        }
        if (pa.over != pb.over) continue;
        if (code.sign[pa.crossing] == code.sign[pb.crossing]) continue;
        // The strand passes both crossings in a row; a bigon needs the other
        // strand to pass them in a row too, in either direction.
        const std::size_t a2 = other_passage(a), b2 = other_passage(b);
        if (ring.next[a2] != b2 && ring.next[b2] != a2) continue;
        const std::size_t ends[4] = {ring.prev[a], ring.next[b], ring.prev[a2] == b2 ? ring.prev[b2] : ring.prev[a2],
                                     ring.next[a2] == b2 ? ring.next[b2] : ring.next[a2]};
        remove_crossing(pa.crossing);
        remove_crossing(pb.crossing);
        // The passages before each removed pair are linked to new ones.
        for (std::size_t e : ends)
            if (ring.alive > 0 && !ring.removed[code.passages[e].crossing]) requeue(e);
    }

    // Renumber what is left, walking from the first passage still there.
    GaussCode out;
    if (ring.alive == 0) return out;
    std::size_t start = 0;
    while (ring.removed[code.passages[start].crossing]) ++start;
    std::vector<std::uint64_t> number(code.sign.size(), std::numeric_limits<std::uint64_t>::max());
    out.passages.reserve(ring.alive);
    std::size_t i = start;
    do {
        const Passage& p = code.passages[i];
        std::uint64_t& k = number[p.crossing];
        if (k == std::numeric_limits<std::uint64_t>::max()) {
            k = out.sign.size();
            out.sign.push_back(code.sign[p.crossing]);
        }
        out.passages.push_back({k, p.over});
        i = ring.next[i];
    } while (i != start);
    return out;
}

namespace detail {

GaussCode gauss_code(const CrossingRows& rows) {
    // The Gauss code: crossings numbered in the order the walk first meets
    // them, each passage as it is met, the rows being in walk order already.
    using CrossingKey = std::pair<std::uint64_t, std::uint64_t>;
    std::map<CrossingKey, std::uint64_t> crossing_map;
    GaussCode code;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        for (const RowCrossing& entry : rows[i]) {
            const CrossingKey key{std::min<std::uint64_t>(i, entry.other), std::max<std::uint64_t>(i, entry.other)};
            auto found = crossing_map.find(key);
            if (found == crossing_map.end()) {
                found = crossing_map.emplace(key, code.sign.size()).first;
                code.sign.push_back(entry.record.sign > 0 ? 1 : -1);
            }
            code.passages.push_back({found->second, entry.record.over});
        }
    }
    return code;
}

AlexanderDeterminant code_determinant(const GaussCode& code) {
    const std::uint64_t c = code.sign.size();
    // Only the minor is kept: row c - 1 and column c - 1 are dropped anyway.
    // It is built as the determinant takes it, by rows of entries a + bt, so
    // its size is linear in the crossing count: each crossing gets one
    // contribution from an over-passage and two from an under-passage. The
    // arcs run from one under-passage to the next.
    const std::size_t size = c == 0 ? 0 : static_cast<std::size_t>(c - 1);
    PencilBuilder minor(size);
    if (code.passages.size() > std::numeric_limits<std::size_t>::max() / 2) throw std::bad_alloc();
    minor.reserve(2 * code.passages.size());
    auto add_at = [&](std::uint64_t row, std::uint64_t column, std::int64_t a, std::int64_t b) {
        if (row < size && column < size)
            minor.add(static_cast<std::size_t>(row), static_cast<std::size_t>(column), a, b);
    };
    std::uint64_t under = 0;
    for (const Passage& passage : code.passages) {
        const std::uint64_t k = passage.crossing;
        const std::uint64_t arc = under % c;
        const std::uint64_t next_arc = (under + 1) % c;
        if (passage.over) {
            add_at(k, arc, 1, -1);  // 1 - t
        } else {
            if (code.sign[k] == 1) {
                add_at(k, arc, -1, 0);
                add_at(k, next_arc, 0, 1);  // t
            } else {
                add_at(k, arc, 0, 1);
                add_at(k, next_arc, -1, 0);
            }
            ++under;
        }
    }

    return alexander_determinant(std::move(minor).build());
}

}  // namespace detail

}  // namespace morvane
