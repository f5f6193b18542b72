#include "geometry/hull.hpp"

#include <bit>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>

extern "C" {
#include <libqhull_r/qhull_ra.h>
}

namespace morvane {

namespace {

constexpr double epsilon = 0x1p-52;

// Qhull forms squared lengths of cross products of coordinate differences,
// fourth powers of the coordinates: beyond this they overflow, and Qhull then
// reads through a null pointer instead of reporting an error. Such point sets
// are refused like non-finite ones.
constexpr double max_hull_coordinate = 0x1p250;

// Qhull reports its errors as text on a stream; nobody reads them here, and
// they must never reach the process's own stderr. A cookie stream without a
// write function discards all output and needs no file descriptor.
FILE* qhull_sink() {
    static FILE* const sink = [] {
        cookie_io_functions_t functions{nullptr, nullptr, nullptr, nullptr};
        FILE* stream = fopencookie(nullptr, "w", functions);
        if (stream == nullptr) stream = std::fopen("/dev/null", "w");
        return stream;
    }();
    return sink;
}

// Plain C data filled by run_qhull and released by the caller with std::free.
struct RawHull {
    double* vertices = nullptr;        // three coordinates per vertex
    std::size_t vertex_count = 0;
    std::uint64_t* indices = nullptr;  // three vertex indices per facet
    std::size_t index_count = 0;
};

enum class RawStatus { ok, no_hull, out_of_memory };

// Only plain values live in this frame: Qhull unwinds its own errors with
// longjmp inside qh_new_qhull, and after that returns no Qhull call that can
// raise an error is made (one would end the process).
RawStatus run_qhull(double* coordinates, int count, FILE* sink, RawHull* out) {
    qhT* qh = static_cast<qhT*>(std::malloc(sizeof(qhT)));
    if (qh == nullptr) return RawStatus::out_of_memory;
    qh_zero(qh, sink);
    char command[] = "qhull Qt";
    const int exit_code = qh_new_qhull(qh, 3, count, coordinates, False, command, nullptr, sink);

    RawStatus status = RawStatus::no_hull;
    unsigned* vertex_slot = nullptr;
    if (exit_code == 0) {
        facetT* facet;
        vertexT* vertex;
        vertexT** vertexp;
        std::size_t vertex_count = 0;
        std::size_t facet_count = 0;
        FORALLvertices ++vertex_count;
        FORALLfacets ++facet_count;
        const std::size_t id_count = static_cast<std::size_t>(qh->vertex_id);
        status = RawStatus::out_of_memory;
        out->vertices = static_cast<double*>(std::malloc(3 * (vertex_count + 1) * sizeof(double)));
        out->indices = static_cast<std::uint64_t*>(std::malloc(3 * (facet_count + 1) * sizeof(std::uint64_t)));
        vertex_slot = static_cast<unsigned*>(std::malloc((id_count + 1) * sizeof(unsigned)));
        if (out->vertices != nullptr && out->indices != nullptr && vertex_slot != nullptr) {
            status = RawStatus::ok;
            for (std::size_t i = 0; i <= id_count; ++i) vertex_slot[i] = UINT_MAX;
            std::size_t next = 0;
            FORALLvertices {
                if (vertex->id >= id_count || next >= vertex_count) {
                    status = RawStatus::no_hull;
                    break;
                }
                vertex_slot[vertex->id] = static_cast<unsigned>(next);
                for (int k = 0; k < 3; ++k) out->vertices[3 * next + k] = vertex->point[k];
                ++next;
            }
            out->vertex_count = next;
            std::size_t written = 0;
            if (status == RawStatus::ok) {
                FORALLfacets {
                    int corners = 0;
                    FOREACHvertex_(facet->vertices) {
                        if (corners == 3 || vertex->id >= id_count || vertex_slot[vertex->id] == UINT_MAX) {
                            corners = 4;
                            break;
                        }
                        out->indices[written + static_cast<std::size_t>(corners)] = vertex_slot[vertex->id];
                        ++corners;
                    }
                    // Triangulated output has three corners per facet; anything
                    // else means the output cannot be read as this code expects.
                    if (corners != 3 || written / 3 >= facet_count) {
                        status = RawStatus::no_hull;
                        break;
                    }
                    written += 3;
                }
            }
            out->index_count = written;
        }
    }
    std::free(vertex_slot);
    qh_freeqhull(qh, !qh_ALL);
    int long_count = 0;
    int long_bytes = 0;
    qh_memfreeshort(qh, &long_count, &long_bytes);
    std::free(qh);
    return status;
}

struct RawHullOwner {
    RawHull raw;
    ~RawHullOwner() {
        std::free(raw.vertices);
        std::free(raw.indices);
    }
};

double length(double x, double y, double z) { return std::sqrt((x * x + y * y) + z * z); }

std::uint64_t magnitude_key(double s) { return std::bit_cast<std::uint64_t>(std::fabs(s)); }

struct Direction {
    double x, y, z;
};

Direction end_direction(const Point& p, const Point& centroid, const std::vector<FacetPlane>& planes,
                        double closure_tolerance) {
    const FacetPlane* nearest = nullptr;
    double nearest_s = 0.0;
    for (const FacetPlane& plane : planes) {
        const double s = ((plane.ux * p.x + plane.uy * p.y) + plane.uz * p.z) - plane.d;
        if (nearest == nullptr || magnitude_key(s) < magnitude_key(nearest_s)) {
            nearest = &plane;
            nearest_s = s;
        }
    }
    if (std::fabs(nearest_s) < closure_tolerance)
        return {p.x - centroid.x, p.y - centroid.y, p.z - centroid.z};
    // Towards the foot of the perpendicular, whichever way the normal points.
    const double minus_s = -nearest_s;
    return {minus_s * nearest->ux, minus_s * nearest->uy, minus_s * nearest->uz};
}

}  // namespace

std::vector<std::array<double, 3>> hull_input_points(std::span<const Point> points) {
    std::vector<std::array<double, 3>> input;
    input.reserve(points.size());
    for (const Point& p : points) input.push_back({p.x, p.y, p.z});
    return input;
}

HullEnds hull_ends(std::span<const Point> points, double closure_tolerance, double closure_scale) {
    const std::size_t n = points.size();
    if (n < 4) return std::nullopt;
    if (n > static_cast<std::size_t>(INT_MAX)) return std::nullopt;
    // Written as acceptance, so that NaN is refused too.
    for (const Point& p : points)
        if (!(std::fabs(p.x) <= max_hull_coordinate && std::fabs(p.y) <= max_hull_coordinate &&
              std::fabs(p.z) <= max_hull_coordinate))
            return std::nullopt;

    Point centroid;
    {
        double sx = 0.0, sy = 0.0, sz = 0.0;
        for (const Point& p : points) {
            sx += p.x;
            sy += p.y;
            sz += p.z;
        }
        const double count = static_cast<double>(n);
        centroid = {sx / count, sy / count, sz / count};
    }
    double radius = 0.0;
    for (const Point& p : points) {
        const double r = length(p.x - centroid.x, p.y - centroid.y, p.z - centroid.z);
        if (r > radius) radius = r;
    }
    // Such a set gives no ends in any case, and Qhull is kept from it: on
    // coordinates that are all subnormal it never returns.
    if (radius <= epsilon) return std::nullopt;

    const std::vector<std::array<double, 3>> input = hull_input_points(points);
    std::vector<double> coordinates;
    coordinates.reserve(3 * n);
    for (const auto& row : input) coordinates.insert(coordinates.end(), row.begin(), row.end());

    FILE* sink = qhull_sink();
    if (sink == nullptr) return std::nullopt;
    RawHullOwner hull;
    const RawStatus status = run_qhull(coordinates.data(), static_cast<int>(n), sink, &hull.raw);
    if (status == RawStatus::out_of_memory) throw std::bad_alloc();
    if (status != RawStatus::ok || hull.raw.index_count == 0) return std::nullopt;

    std::vector<FacetPlane> planes;
    planes.reserve(hull.raw.index_count / 3);
    const double* v = hull.raw.vertices;
    for (std::size_t f = 0; f + 3 <= hull.raw.index_count; f += 3) {
        const double* a = v + 3 * hull.raw.indices[f];
        const double* b = v + 3 * hull.raw.indices[f + 1];
        const double* c = v + 3 * hull.raw.indices[f + 2];
        const double e1x = b[0] - a[0], e1y = b[1] - a[1], e1z = b[2] - a[2];
        const double e2x = c[0] - a[0], e2y = c[1] - a[1], e2z = c[2] - a[2];
        const double nx = e1y * e2z - e1z * e2y;
        const double ny = e1z * e2x - e1x * e2z;
        const double nz = e1x * e2y - e1y * e2x;
        const double len = length(nx, ny, nz);
        if (len < epsilon) continue;
        FacetPlane plane;
        plane.ux = nx / len;
        plane.uy = ny / len;
        plane.uz = nz / len;
        plane.d = (plane.ux * a[0] + plane.uy * a[1]) + plane.uz * a[2];
        planes.push_back(plane);
    }
    if (planes.empty()) return std::nullopt;

    const Point& first = points.front();
    const Point& last = points.back();
    const Direction head_dir = end_direction(first, centroid, planes, closure_tolerance);
    const Direction tail_dir = end_direction(last, centroid, planes, closure_tolerance);
    const double head_len = length(head_dir.x, head_dir.y, head_dir.z);
    const double tail_len = length(tail_dir.x, tail_dir.y, tail_dir.z);
    if (head_len <= epsilon || tail_len <= epsilon) return std::nullopt;

    auto moved = [&](const Point& p, const Direction& dir, double len) {
        const double k = closure_scale * (radius / len);
        return Point{p.x + dir.x * k, p.y + dir.y * k, p.z + dir.z * k};
    };
    return HullEndPoints{moved(first, head_dir, head_len), moved(last, tail_dir, tail_len)};
}

}  // namespace morvane
