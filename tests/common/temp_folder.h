// A fresh, empty folder for the running test, removed with it: a board's DOS
// disk, a board folder, files a run writes. Named after the process and the
// test, so binaries that ctest runs side by side never share one.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace test_support {

class TempFolder {
public:
    // Construct it in the test (a fixture member): the name comes from the
    // test that runs.
    explicit TempFolder(const std::string& what) {
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = test ? std::string(test->test_suite_name()) + "-" + test->name() : "";
        for (char& c : name)
            if (c == '/') c = '_';  // parameterised names
        path_ = std::filesystem::temp_directory_path() /
                ("flashldr-" + what + "-" + std::to_string(::getpid()) + "-" + name);
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~TempFolder() {
        std::error_code ignored;  // a destructor must not throw; leftovers are only litter
        std::filesystem::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace test_support
