// Files replaced whole: the target is the old file or the new one, never a
// part, and nothing else is left in its folder.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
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

TEST_F(ReplaceFileTest, a_link_is_followed_and_its_target_replaced_in_its_own_folder) {
    fs::create_directories(root_ / "elsewhere");
    const fs::path real = root_ / "elsewhere" / "real.bin";
    std::ofstream(real) << "old";
    ::chmod(real.c_str(), 0600);
    fs::create_symlink("elsewhere/real.bin", root_ / "link.bin");
    app::replace_file(root_ / "link.bin", "new", 3);
    EXPECT_TRUE(fs::is_symlink(root_ / "link.bin")) << "the link stays";
    std::ifstream in(real);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text, "new");
    EXPECT_EQ(fs::status(real).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write)
        << "the replaced file keeps its mode";
    EXPECT_EQ(std::distance(fs::directory_iterator(root_ / "elsewhere"), {}), 1)
        << "no temporary left beside the target";
    EXPECT_EQ(entries(), (std::vector<std::string>{"elsewhere", "flash.bin", "link.bin"}));
}

TEST_F(ReplaceFileTest, a_fifo_is_never_replaced_by_a_file) {
    const fs::path fifo = root_ / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    EXPECT_THROW(app::ReplacingFile file(fifo), app::FileError);
    EXPECT_TRUE(fs::is_fifo(fifo));
    EXPECT_EQ(entries(), (std::vector<std::string>{"fifo", "flash.bin"}));
}

// A reader still waiting for a writer gets an end of file, through a second
// name of the FIFO: a write that wrongly replaced the first must not hang the test.
void release_reader(const fs::path& alias) {
    const int fd = ::open(alias.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
}

TEST_F(ReplaceFileTest, an_output_fifo_is_written_in_place_for_its_reader) {
    const fs::path fifo = root_ / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    fs::create_hard_link(fifo, root_ / "alias");
    std::string got;
    std::thread reader([&] {
        std::ifstream in(fifo);
        got.assign(std::istreambuf_iterator<char>(in), {});
    });
    {
        app::OutputFile out(fifo);
        out.write("first ", 6);
        out.write("second", 6);
        out.commit();
    }
    release_reader(root_ / "alias");
    reader.join();
    EXPECT_EQ(got, "first second");
    EXPECT_TRUE(fs::is_fifo(fifo)) << "the FIFO stays";
}

// The reader leaves after a few bytes: the write fails (EPIPE) and says so,
// instead of a SIGPIPE ending the process.
TEST_F(ReplaceFileTest, an_output_whose_reader_left_is_an_error_not_a_signal) {
    const fs::path fifo = root_ / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    fs::create_hard_link(fifo, root_ / "alias");
    std::thread reader([&] {
        const int fd = ::open(fifo.c_str(), O_RDONLY);
        char few[16];
        EXPECT_GT(::read(fd, few, sizeof few), 0);
        ::close(fd);
    });
    const std::string lots(4 << 20, 'x');  // more than the pipe holds
    try {
        app::OutputFile out(fifo);
        out.write(lots.data(), lots.size());
        ADD_FAILURE() << "a write past a reader that left succeeded";
    } catch (const app::FileError& error) {
        EXPECT_NE(std::string(error.what()).find(fifo.string()), std::string::npos) << error.what();
    }
    release_reader(root_ / "alias");
    reader.join();
}

}  // namespace
