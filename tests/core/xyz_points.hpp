// The points of a one-frame XYZ file of the test data, read plainly here so
// that a test of the analysis does not lean on the reader it may be checking
// against.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

#include "base/chain.hpp"

namespace morvane::test_data {

inline Chain read_xyz_points(const std::string& path) {
    std::ifstream file(path);
    std::string line;
    std::getline(file, line);  // the count
    std::getline(file, line);  // the comment
    Chain chain;
    while (std::getline(file, line)) {
        std::istringstream fields(line);
        std::string tag;
        Point p;
        if (fields >> tag >> p.x >> p.y >> p.z) chain.push_back(p);
    }
    return chain;
}

}  // namespace morvane::test_data
