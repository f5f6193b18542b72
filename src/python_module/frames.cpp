#include "python_module/frames.hpp"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "base/memory_limit.hpp"
#include "io/padding.hpp"
#include "io/xyz.hpp"
#include "python_module/arguments.hpp"
#include "python_module/arrays.hpp"
#include "python_module/gil.hpp"

namespace morvane {
namespace {

constexpr const char* wrong_shape = "Expected array with shape (N, 3) or (F, N, 3).";
constexpr const char* unusable_input =
    "Expected input to be XYZ filename or NumPy array with shape (N, 3) / (F, N, 3).";

// Sign bit clear, quiet bit set, no payload.
constexpr double padding_nan = std::bit_cast<double>(std::uint64_t{0x7FF8000000000000});

ModuleResult<Frames> frames_from_3d_array(PyObject* input_data) {
    BorrowedArray array(input_data);
    const ArrayView& view = array.view();
    if (view.shape[2] != 3) return std::unexpected(runtime_failure(wrong_shape));
    const auto frame_count = static_cast<std::size_t>(view.shape[0]);
    const auto point_count = static_cast<std::size_t>(view.shape[1]);
    // A broadcast view holds few values but can stand for terabytes of points.
    if (point_count != 0 && frame_count > std::numeric_limits<std::size_t>::max() / point_count) throw std::bad_alloc();
    check_allocation(frame_count * point_count, sizeof(Point));
    check_allocation(frame_count, sizeof(Chain));
    Frames frames;
    frames.reserve(frame_count);
    for (std::size_t f = 0; f < frame_count; ++f) {
        Chain chain;
        chain.reserve(point_count);
        const auto fi = static_cast<std::int64_t>(f);
        for (std::size_t i = 0; i < point_count; ++i) {
            const auto ii = static_cast<std::int64_t>(i);
            chain.push_back(Point{view.at(fi, ii, 0), view.at(fi, ii, 1), view.at(fi, ii, 2)});
        }
        frames.push_back(std::move(chain));
    }
    return frames;
}

ModuleResult<Frames> frames_from_array(PyObject* input_data) {
    if (is_float64_array(input_data, 3)) return frames_from_3d_array(input_data);
    if (is_float64_array(input_data, 2)) {
        auto chain = chain_from_array(BorrowedArray(input_data));
        if (!chain) return std::unexpected(std::move(chain.error()));
        Frames frames;
        frames.push_back(std::move(*chain));
        return frames;
    }
    return std::unexpected(runtime_failure(unusable_input));
}

// Every row of the file or array, padding and all.
ModuleResult<Frames> frames_as_given(PyObject* input_data) {
    if (PyUnicode_Check(input_data)) {
        Py_ssize_t size = 0;
        const char* text = PyUnicode_AsUTF8AndSize(input_data, &size);
        if (text != nullptr) {
            const std::string filename(text, static_cast<std::size_t>(size));
            // A pipe or a slow disk can keep the read waiting for as long as
            // its writer likes, and the writer may be a thread of this
            // process: the file is read and parsed without the interpreter
            // lock, from the name copied above. The lock comes back when
            // this scope ends, by return or by a fault.
            GilRelease unlocked;
            return load_xyz_file(filename);
        }
        // A str with lone surrogates names no file; it is judged like any
        // other unusable input. Any other failure is the interpreter's own.
        if (!PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) throw ErrorAlreadySet{};
        PyErr_Clear();
    }
    return frames_from_array(input_data);
}

}  // namespace

ModuleResult<Frames> frames_from_input(PyObject* input_data, FramePadding padding) {
    auto frames = frames_as_given(input_data);
    if (frames && padding == FramePadding::dropped) drop_padding(*frames);
    return frames;
}

PyObject* frames_to_array(const Frames& frames) {
    const std::size_t frame_count = frames.size();
    std::size_t longest = 0;
    for (const Chain& chain : frames) longest = std::max(longest, chain.size());

    // One frame far longer than the others can ask for far more than the
    // input held; a size that cannot even be counted is refused the same way
    // as one that cannot be allocated.
    constexpr std::size_t limit = std::numeric_limits<std::size_t>::max() / sizeof(double);
    if (longest != 0 && frame_count > limit / 3 / longest) throw std::bad_alloc();
    const std::size_t row_values = longest * 3;
    check_allocation(frame_count * row_values, sizeof(double));
    std::vector<double> buffer(frame_count * row_values, padding_nan);

    double* out = buffer.data();
    for (const Chain& chain : frames) {
        double* row = out;
        for (const Point& point : chain) {
            *row++ = point.x;
            *row++ = point.y;
            *row++ = point.z;
        }
        out += row_values;
    }
    const std::int64_t shape[] = {static_cast<std::int64_t>(frame_count), static_cast<std::int64_t>(longest), 3};
    return new_output_array(std::move(buffer), shape).release();
}

}  // namespace morvane
