// A private directory for one test's files, removed with everything in it
// when the test ends.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace morvane::testing_support {

class TempDir {
public:
    TempDir() {
        std::string pattern = ::testing::TempDir() + "morvane_XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }

    // The name of a file in the directory, not created.
    std::string path(const std::string& name) const { return path_ + "/" + name; }

    // Writes a file in the directory and returns its name.
    std::string file(const std::string& name, std::string_view content) const {
        const std::string name_in_dir = path(name);
        std::ofstream out(name_in_dir, std::ios::binary);
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
        return name_in_dir;
    }

    const std::string& path() const { return path_; }

private:
    std::string path_;
};

}  // namespace morvane::testing_support
