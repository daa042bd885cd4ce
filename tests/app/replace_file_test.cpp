// Files replaced whole: the target is the old file or the new one, never a
// part, and nothing else is left in its folder.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/replace_file.h"

namespace {
namespace fs = std::filesystem;

class ReplaceFileTest : public testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() /
                ("flashldr-replace-" + std::to_string(::getpid()) + "-" +
                 testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        fs::create_directories(root_);
        target_ = root_ / "flash.bin";
        std::ofstream(target_) << "old contents";
    }
    void TearDown() override { fs::remove_all(root_); }

    std::string contents() const {
        std::ifstream in(target_);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (const fs::directory_entry& entry : fs::directory_iterator(root_))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path root_;
    fs::path target_;
};

TEST_F(ReplaceFileTest, the_old_file_stays_whole_until_the_commit) {
    const std::string text = "new contents, longer than the old";
    {
        app::ReplacingFile file(target_);
        file.write(text.data(), 10);
        EXPECT_EQ(contents(), "old contents") << "a part written is not in the target";
        file.write(text.data() + 10, text.size() - 10);
        EXPECT_EQ(contents(), "old contents");
        file.commit();
    }
    EXPECT_EQ(contents(), text);
    EXPECT_EQ(entries(), std::vector<std::string>{"flash.bin"}) << "no temporary file left";
}

TEST_F(ReplaceFileTest, given_up_before_the_commit_leaves_the_old_file_and_nothing_else) {
    {
        app::ReplacingFile file(target_);
        file.write("half", 4);
    }
    EXPECT_EQ(contents(), "old contents");
    EXPECT_EQ(entries(), std::vector<std::string>{"flash.bin"});
}

TEST_F(ReplaceFileTest, a_new_file_gets_the_usual_permissions) {
    const mode_t mask = ::umask(022);
    app::replace_file(root_ / "report.json", "{}", 2);
    ::umask(mask);
    struct stat status {};
    ASSERT_EQ(::stat((root_ / "report.json").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0644u) << "not the private mode of a temporary file";
}

TEST_F(ReplaceFileTest, a_target_that_cant_be_written_is_refused_at_once) {
    fs::create_directories(root_ / "folder");
    for (const fs::path& target : {root_ / "missing" / "r.json", root_ / "folder"}) {
        try {
            app::ReplacingFile file(target);
            ADD_FAILURE() << target << " accepted";
        } catch (const app::FileError& error) {
            EXPECT_NE(std::string(error.what()).find(target.string()), std::string::npos)
                << error.what();
        }
    }
    EXPECT_EQ(entries(), (std::vector<std::string>{"flash.bin", "folder"}));
    EXPECT_TRUE(fs::is_empty(root_ / "folder"));
}

}  // namespace
