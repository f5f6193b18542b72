// Helpers shared by the fuzz targets: a failed check aborts with its reason
// (libFuzzer then keeps the input), memory-backed descriptors so that the
// descriptor path of the line reader sees the same bytes as the memory path,
// and bitwise comparison of frames.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "base/chain.hpp"

namespace morvane::fuzz {

[[noreturn]] inline void fail(const char* what, std::string_view detail = {}) {
    std::fprintf(stderr, "fuzz check failed: %s", what);
    if (!detail.empty()) std::fprintf(stderr, ": %.*s", static_cast<int>(detail.size()), detail.data());
    std::fputc('\n', stderr);
    std::abort();
}

inline void check(bool condition, const char* what, std::string_view detail = {}) {
    if (!condition) fail(what, detail);
}

inline bool starts_with(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// A descriptor over an anonymous in-memory file holding `bytes`, positioned
// at its start.
inline int memory_file(std::string_view bytes) {
    const int fd = memfd_create("fuzz-input", MFD_CLOEXEC);
    if (fd < 0) fail("memfd_create", std::strerror(errno));
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) fail("write to memfd", std::strerror(errno));
        done += static_cast<std::size_t>(n);
    }
    if (::lseek(fd, 0, SEEK_SET) != 0) fail("lseek memfd", std::strerror(errno));
    return fd;
}

// Everything written to the descriptor so far.
inline std::string file_contents(int fd) {
    std::string out;
    if (::lseek(fd, 0, SEEK_SET) != 0) fail("lseek memfd", std::strerror(errno));
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) fail("read memfd", std::strerror(errno));
        if (n == 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
}

inline bool same_bits(double a, double b) {
    std::uint64_t x, y;
    std::memcpy(&x, &a, sizeof x);
    std::memcpy(&y, &b, sizeof y);
    return x == y;
}

inline bool same_points(const Chain& a, const Chain& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (!same_bits(a[i].x, b[i].x) || !same_bits(a[i].y, b[i].y) || !same_bits(a[i].z, b[i].z)) {
            return false;
        }
    }
    return true;
}

inline bool same_frames(const Frames& a, const Frames& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t f = 0; f < a.size(); ++f) {
        if (!same_points(a[f], b[f])) return false;
    }
    return true;
}

}  // namespace morvane::fuzz
