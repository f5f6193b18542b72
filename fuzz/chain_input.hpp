// Short chains decoded from fuzz input: raw doubles (any bit pattern: NaN,
// infinities, subnormals), a small integer grid (repeated and collinear
// points), that grid scaled far up or down by a power of two, or small
// integers mixed with special values.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "base/chain.hpp"

namespace morvane::fuzz {

inline constexpr std::size_t max_points = 32;

inline double special(unsigned index) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    static const double values[16] = {
        std::numeric_limits<double>::quiet_NaN(), inf, -inf, 0.0, -0.0,
        std::numeric_limits<double>::denorm_min(), -std::numeric_limits<double>::denorm_min(),
        std::numeric_limits<double>::max(), -std::numeric_limits<double>::max(),
        std::numeric_limits<double>::min(), 1e-300, -1e300, 1e-7, 0.9999999, 1e154, -1e-154};
    return values[index & 15];
}

inline Chain decode_chain(const std::uint8_t* data, std::size_t size, unsigned encoding) {
    std::vector<double> values;
    switch (encoding) {
        case 0:  // raw doubles
            for (std::size_t i = 0; i + 8 <= size && values.size() < 3 * max_points; i += 8) {
                double v;
                std::memcpy(&v, data + i, sizeof v);
                values.push_back(v);
            }
            break;
        case 1:  // a small integer grid
            for (std::size_t i = 0; i < size && values.size() < 3 * max_points; ++i) {
                values.push_back(static_cast<double>(static_cast<std::int8_t>(data[i])));
            }
            break;
        case 2: {  // the grid scaled by a power of two, far up or down
            if (size == 0) break;
            const int exponent = static_cast<std::int8_t>(data[0]) * 9;
            for (std::size_t i = 1; i < size && values.size() < 3 * max_points; ++i) {
                values.push_back(std::ldexp(static_cast<double>(static_cast<std::int8_t>(data[i])), exponent));
            }
            break;
        }
        default:  // small integers mixed with special values
            for (std::size_t i = 0; i < size && values.size() < 3 * max_points; ++i) {
                const std::uint8_t b = data[i];
                values.push_back((b & 0x80) ? special(b) : static_cast<double>(static_cast<int>(b & 0x7f) - 64));
            }
            break;
    }
    Chain chain;
    for (std::size_t i = 0; i + 3 <= values.size(); i += 3) chain.push_back({values[i], values[i + 1], values[i + 2]});
    return chain;
}

}  // namespace morvane::fuzz
