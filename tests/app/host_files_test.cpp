// The host's files as the built flashldr-sim touches them: outputs onto
// device nodes, links, FIFOs and standard output, a full device and a full
// disk; the board folder's own files when one is missing or a link; --board's
// parents; --from-backup over a folder with its lock; the DOS disk's names.
//
// Device nodes are made in the test's own folder when the system allows it
// (a node like /dev/null or /dev/full), so that a run that wrongly replaced
// or removed one could harm no node of the machine's.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/board_folder.h"
#include "app/board_lock.h"
#include "app/options.h"
#include "pty_screen.h"
#include "tests/common/files.h"
#include "tests/common/temp_folder.h"

namespace {
namespace fs = std::filesystem;
using test_support::read_text;

constexpr unsigned kMemoryMajor = 1;  // Linux's memory devices: null is 1:3, full 1:7
constexpr unsigned kNullMinor = 3;
constexpr unsigned kFullMinor = 7;

size_t count(const std::string& text, const std::string& part) {
    size_t found = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++found;
    return found;
}

// Every entry under `folder` with what it is: a link's text, a file's size
// and a hash of its bytes, a node's kind; for comparing a folder before and
// after a run. The lock, which holds the last simulator's process number, is
// left out.
std::map<std::string, std::string> snapshot(const fs::path& folder) {
    std::map<std::string, std::string> entries;
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(folder)) {
        const std::string name = fs::relative(e.path(), folder).string();
        if (name == ".lock") continue;
        if (e.is_symlink()) {
            entries[name] = "link to " + fs::read_symlink(e.path()).string();
        } else if (e.is_regular_file()) {
            const std::string bytes = read_text(e.path());
            entries[name] = std::to_string(bytes.size()) + " bytes, hash " +
                            std::to_string(std::hash<std::string>{}(bytes));
        } else {
            entries[name] = e.is_directory() ? "folder" : "node";
        }
    }
    return entries;
}

class HostFilesTest : public testing::Test {
protected:
    // Runs flashldr-sim on the test's board, stdin from /dev/null, stdout
    // and stderr to files; `shell` goes before it (ulimit, trap). Returns
    // the exit status.
    int run(const std::string& arguments, const std::string& shell = "") {
        std::string command = shell + " '" + FLASHLDR_SIM_PATH + "' --board '" + board().string() +
                              "' " + arguments + " </dev/null >'" + (root_ / "out").string() +
                              "' 2>'" + (root_ / "err").string() + "'";
        int status = std::system(command.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string out() const { return read_text(root_ / "out"); }
    std::string err() const { return read_text(root_ / "err"); }
    fs::path board() const { return root_ / "board"; }
    void make_board() { ASSERT_EQ(run("--native --keys '' --quiet"), 0) << err(); }

    // A node of the memory device `minor` in the test's folder, or the
    // system's own when none can be made (no privilege for mknod).
    fs::path device(const std::string& name, unsigned minor) {
        const fs::path own = root_ / name;
        if (::mknod(own.c_str(), S_IFCHR | 0666, makedev(kMemoryMajor, minor)) == 0) return own;
        return fs::path("/dev") / name;
    }
    static bool is_memory_device(const fs::path& node, unsigned minor) {
        struct stat status {};
        return ::lstat(node.c_str(), &status) == 0 && S_ISCHR(status.st_mode) &&
               status.st_rdev == makedev(kMemoryMajor, minor);
    }

    test_support::TempFolder temp_{"hostfiles"};
    const fs::path& root_ = temp_.path();
};

// --- Outputs ------------------------------------------------------------

enum class Target { Null, Full, Link, DanglingLink, Fifo, Stdout };

struct OutputCase {
    const char* name;
    const char* option;  // --report, --png, --trace
    Target target;
};

void PrintTo(const OutputCase& c, std::ostream* os) {
    *os << c.name;
}

// What the option writes, recognisably: the report's JSON, a PNG, trace lines.
void expect_output(const std::string& option, const std::string& bytes) {
    if (option == "--report") {
        nlohmann::json report = nlohmann::json::parse(bytes, nullptr, false);
        ASSERT_FALSE(report.is_discarded()) << bytes.substr(0, 200);
        EXPECT_EQ(report["end"], "waiting-for-key");
    } else if (option == "--png") {
        EXPECT_EQ(bytes.substr(0, 8), "\x89PNG\r\n\x1A\n");
        EXPECT_GT(bytes.size(), 1000u);
    } else {
        EXPECT_EQ(bytes.substr(0, 2), "0 ") << bytes.substr(0, 200);
        EXPECT_GT(count(bytes, "\n"), 1000u) << "past one piece of the stream (1 MB)";
        EXPECT_EQ(bytes.back(), '\n') << "the whole trace, its last line too";
    }
}

class OutputTargetTest : public HostFilesTest, public testing::WithParamInterface<OutputCase> {};

// A Backup (its trace passes 1 MB) with one output going to the target.
TEST_P(OutputTargetTest, is_written_as_the_target_takes_it) {
    const OutputCase& c = GetParam();
    make_board();
    fs::path target;
    fs::path written;  // where the output's bytes are to be found afterwards
    std::string fifo_bytes;
    std::thread reader;
    switch (c.target) {
        case Target::Null:
            target = device("null", kNullMinor);
            break;
        case Target::Full:
            target = device("full", kFullMinor);
            break;
        case Target::Link:
            fs::create_directories(root_ / "real");
            std::ofstream(root_ / "real" / "out.bin") << "old contents";
            fs::create_symlink("real/out.bin", root_ / "link.bin");
            target = root_ / "link.bin";
            written = root_ / "real" / "out.bin";
            break;
        case Target::DanglingLink:
            fs::create_directories(root_ / "real");
            fs::create_symlink("real/new.bin", root_ / "link.bin");
            target = root_ / "link.bin";
            written = root_ / "real" / "new.bin";
            break;
        case Target::Fifo:
            target = root_ / "fifo";
            ASSERT_EQ(::mkfifo(target.c_str(), 0644), 0);
            // A second name for the FIFO, that a run which wrongly replaced the first leaves.
            fs::create_hard_link(target, root_ / "fifo-alias");
            reader = std::thread([&fifo_bytes, target] { fifo_bytes = read_text(target); });
            break;
        case Target::Stdout:
            target = "-";
            break;
    }
    const int status = run(std::string("--native --quiet --keys '1 enter y' ") + c.option + " '" +
                           target.string() + "'");
    if (reader.joinable()) {
        // A run that never opened the FIFO leaves its reader waiting: an end of file for it.
        const int writer = ::open((root_ / "fifo-alias").c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0) ::close(writer);
        reader.join();
    }

    if (c.target == Target::Full) {
        EXPECT_EQ(status, app::kExitBoardFolder) << err();
        EXPECT_EQ(count(err(), "cannot write " + target.string()), 1u)
            << "said once, naming it: " << err();
        EXPECT_NE(err().find("the board was saved"), std::string::npos) << err();
        EXPECT_TRUE(is_memory_device(target, kFullMinor)) << "the node is left as it was";
        return;
    }
    ASSERT_EQ(status, 0) << err();
    switch (c.target) {
        case Target::Null:
            EXPECT_TRUE(is_memory_device(target, kNullMinor)) << "written in place, not replaced";
            break;
        case Target::Link:
        case Target::DanglingLink:
            EXPECT_TRUE(fs::is_symlink(target)) << "the link stays";
            EXPECT_EQ(fs::read_symlink(target), fs::path("real") / written.filename());
            expect_output(c.option, read_text(written));
            EXPECT_EQ(std::distance(fs::directory_iterator(root_ / "real"), {}), 1)
                << "nothing else left in the target's folder";
            break;
        case Target::Fifo:
            EXPECT_TRUE(fs::is_fifo(target)) << "still a FIFO";
            expect_output(c.option, fifo_bytes);
            break;
        case Target::Stdout:
            expect_output(c.option, out());
            break;
        case Target::Full:
            break;
    }
    EXPECT_EQ(fs::file_size(board() / "disk" / "TORVANEX.BAK"), 131072u) << "the run itself";
}

std::vector<OutputCase> output_cases() {
    std::vector<OutputCase> cases;
    static const std::vector<std::string> names = [] {
        std::vector<std::string> all;
        for (const char* option : {"report", "png", "trace"})
            for (const char* target : {"null", "full", "link", "dangling_link", "fifo", "stdout"})
                all.push_back(std::string(option) + "_to_" + target);
        return all;
    }();
    const char* options[] = {"--report", "--png", "--trace"};
    const Target targets[] = {Target::Null,         Target::Full, Target::Link,
                              Target::DanglingLink, Target::Fifo, Target::Stdout};
    size_t i = 0;
    for (const char* option : options)
        for (Target target : targets)
            cases.push_back({names[i++].c_str(), option, target});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Outputs, OutputTargetTest, testing::ValuesIn(output_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// A name for the process's own standard output (as /dev/stdout is) is that
// descriptor: what else the run prints there (--screen) stays beside the
// report, not in a file renamed away under it.
TEST_F(HostFilesTest, an_output_named_for_the_own_standard_output_shares_it) {
    make_board();
    ASSERT_EQ(run("--native --quiet --keys '1 enter y' --screen --report /proc/self/fd/1"), 0)
        << err();
    const std::string text = out();
    const size_t report = text.find("\"end\": \"waiting-for-key\"");
    const size_t screen = text.find("Backup is complete.  TORVANEX.BAK created.", report);
    EXPECT_NE(report, std::string::npos) << text.substr(0, 300);
    EXPECT_NE(screen, std::string::npos) << "the screen after the report:\n" << text.substr(0, 300);
}

// The Install went through: the board holds the new BIOS, and the trace that
// could not be written is named as what failed.
TEST_F(HostFilesTest, a_trace_that_cannot_be_written_costs_nothing_of_an_install) {
    make_board();
    const std::string image = read_text(board() / "disk" / "ZL_TRVNX.BIO");
    const fs::path full = device("full", kFullMinor);
    EXPECT_EQ(run("--native --keys '3 enter y x' --trace '" + full.string() + "'"),
              app::kExitBoardFolder)
        << err();
    EXPECT_EQ(count(err(), "--trace: cannot write " + full.string()), 1u) << err();
    EXPECT_NE(err().find("the board was saved"), std::string::npos) << err();
    EXPECT_NE(err().find("restarted the machine"), std::string::npos) << "the summary: " << err();
    const std::string flash = read_text(board() / "flash.bin");
    EXPECT_TRUE(flash.substr(0, 0x1E000) ==
                (image.substr(0x10000) + image.substr(0, 0x10000)).substr(0, 0x1E000))
        << "flash.bin holds the installed image, in chip order";
    EXPECT_TRUE(is_memory_device(full, kFullMinor));
}

TEST_F(HostFilesTest, a_reader_that_goes_away_is_an_error_not_the_end_of_the_run) {
    make_board();
    const std::string before = read_text(board() / "flash.bin");
    // head takes a few bytes and leaves; the rest of the Install's trace meets a closed pipe.
    const std::string command =
        std::string("{ '") + FLASHLDR_SIM_PATH + "' --board '" + board().string() +
        "' --native --keys '3 enter y x' --trace - </dev/null 2>'" + (root_ / "err").string() +
        "'; echo $? >'" + (root_ / "status").string() + "'; } | head -c 10 >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(std::stoi(read_text(root_ / "status")), app::kExitBoardFolder) << err();
    EXPECT_EQ(count(err(), "--trace: cannot write standard output"), 1u) << err();
    EXPECT_NE(err().find("the board was saved"), std::string::npos) << err();
    EXPECT_TRUE(read_text(board() / "flash.bin") != before) << "the Install was saved";
}

// A host disk that fills up (a file size limit: past it every write fails)
// while the window's board powers off: the save is retried once at the end
// and its failure said once.
TEST_F(HostFilesTest, a_full_host_disk_at_power_off_is_said_once) {
    make_board();
    pty::Screen screen(
        "/bin/sh",
        {"-c", std::string("trap '' XFSZ; ulimit -f 100; exec '") + FLASHLDR_SIM_PATH +
                   "' --board '" + board().string() + "' --native"},
        30, 100, "xterm");
    ASSERT_TRUE(screen.wait_for_text("Press <Enter> when the cursor")) << screen.text();
    screen.type("5");
    screen.type("\r");  // Exit: the board powers off and is saved
    EXPECT_EQ(screen.wait_exit(), app::kExitBoardFolder) << screen.raw_output();
    const std::string said = "cannot write " + (board() / "flash.bin").string();
    EXPECT_EQ(count(screen.raw_output(), said), 1u) << screen.raw_output();
    EXPECT_EQ(fs::file_size(board() / "flash.bin"), 131072u) << "the old chip kept whole";
}

TEST_F(HostFilesTest, a_full_host_disk_in_a_scripted_run_is_said_once) {
    make_board();
    EXPECT_EQ(run("--native --keys '4 enter y x'", "trap '' XFSZ; ulimit -f 100; exec"),
              app::kExitBoardFolder)
        << err();
    EXPECT_EQ(count(err(), "cannot write " + (board() / "flash.bin").string()), 1u) << err();
}

TEST_F(HostFilesTest, trace_to_standard_output_is_refused_in_the_window) {
    make_board();
    pty::Screen screen(FLASHLDR_SIM_PATH, {"--board", board().string(), "--native", "--trace", "-"},
                       30, 100, "xterm");
    EXPECT_EQ(screen.wait_exit(), app::kExitUsage) << screen.raw_output();
    EXPECT_NE(screen.raw_output().find("--trace -"), std::string::npos) << screen.raw_output();
}

// --- The board's own files ------------------------------------------------

struct MissingCase {
    const char* name;
    std::function<void(const fs::path& board)> make;
    const char* named;  // in the message
};

void PrintTo(const MissingCase& c, std::ostream* os) {
    *os << c.name;
}

class MissingBoardFileTest : public HostFilesTest,
                             public testing::WithParamInterface<MissingCase> {};

TEST_P(MissingBoardFileTest, is_refused_naming_it_and_nothing_is_made_up) {
    const MissingCase& c = GetParam();
    make_board();
    c.make(board());
    const auto before = snapshot(board());
    EXPECT_EQ(run("--native --keys '' --report '" + (root_ / "r.json").string() + "'"),
              app::kExitBoardFolder)
        << err();
    EXPECT_NE(err().find(c.named), std::string::npos) << err();
    EXPECT_EQ(snapshot(board()), before) << "no demo chip, CMOS or disk in its place";
    EXPECT_FALSE(fs::exists(root_ / "r.json")) << "refused before the run";
}

INSTANTIATE_TEST_SUITE_P(
    Board, MissingBoardFileTest,
    testing::Values(MissingCase{"flash_bin", [](const fs::path& b) { fs::remove(b / "flash.bin"); },
                                "flash.bin is missing"},
                    MissingCase{"cmos_bin", [](const fs::path& b) { fs::remove(b / "cmos.bin"); },
                                "cmos.bin is missing"},
                    MissingCase{"disk", [](const fs::path& b) { fs::remove_all(b / "disk"); },
                                "disk/ is missing"},
                    MissingCase{"flash_and_cmos",
                                [](const fs::path& b) {
                                    fs::remove(b / "flash.bin");
                                    fs::remove(b / "cmos.bin");
                                },
                                "cmos.bin are missing"},
                    MissingCase{
                        "flash_bin_dangling_link",
                        [](const fs::path& b) {
                            fs::remove(b / "flash.bin");
                            fs::create_symlink("../chips/gone.bin", b / "flash.bin");
                        },
                        "flash.bin is a symbolic link to ../chips/gone.bin, which does not exist"},
                    MissingCase{"cmos_bin_dangling_link",
                                [](const fs::path& b) {
                                    fs::remove(b / "cmos.bin");
                                    fs::create_symlink("gone.bin", b / "cmos.bin");
                                },
                                "cmos.bin is a symbolic link"},
                    MissingCase{"disk_dangling_link",
                                [](const fs::path& b) {
                                    fs::remove_all(b / "disk");
                                    fs::create_symlink("gone", b / "disk");
                                },
                                "disk is a symbolic link"}),
    [](const auto& info) { return std::string(info.param.name); });

// Each board file a link into another folder: the Install's chip and the
// cleared CMOS reach the linked files, and the links stay.
TEST_F(HostFilesTest, linked_board_files_are_written_through_their_links) {
    make_board();
    fs::create_directories(root_ / "chips");
    for (const char* file : {"flash.bin", "cmos.bin"}) {
        fs::rename(board() / file, root_ / "chips" / file);
        fs::create_symlink(fs::path("..") / "chips" / file, board() / file);
    }
    const std::string cmos_before = read_text(root_ / "chips" / "cmos.bin");
    const std::string image = read_text(board() / "disk" / "ZL_TRVNX.BIO");
    ASSERT_EQ(run("--native --keys '3 enter y x'"), 0) << err();
    for (const char* file : {"flash.bin", "cmos.bin"}) {
        EXPECT_TRUE(fs::is_symlink(board() / file)) << file << ": the link stays";
        EXPECT_TRUE(fs::is_regular_file(root_ / "chips" / file)) << file;
    }
    EXPECT_TRUE(read_text(root_ / "chips" / "flash.bin") ==
                image.substr(0x10000) + image.substr(0, 0x10000))
        << "the linked file holds the new chip, in chip order";
    EXPECT_TRUE(read_text(root_ / "chips" / "cmos.bin") != cmos_before) << "the restart cleared it";
    EXPECT_EQ(std::distance(fs::directory_iterator(root_ / "chips"), {}), 2)
        << "no temporary left beside the targets";
}

// An output over the board's own files would overwrite what the run saves,
// the lock, or a file on the DOS disk such as the backup.
TEST_F(HostFilesTest, an_output_over_a_board_file_is_refused_before_the_run) {
    make_board();
    fs::create_directories(root_ / "elsewhere");
    fs::create_symlink(board() / "disk" / "ZL_TRVNX.BIO", root_ / "elsewhere" / "image-link");
    const std::string flash = read_text(board() / "flash.bin");
    const std::string image = read_text(board() / "disk" / "ZL_TRVNX.BIO");
    const std::vector<std::pair<std::string, fs::path>> outputs = {
        {"--report", board() / "flash.bin"},
        {"--png", board() / "cmos.bin"},
        {"--trace", board() / ".lock"},
        {"--report", board() / "disk" / "TORVANEX.BAK"},
        {"--report", board() / "disk" / ".." / "disk" / "NEW.TXT"},
        {"--trace", root_ / "elsewhere" / "image-link"},
    };
    for (const auto& [option, file] : outputs) {
        SCOPED_TRACE(option + " " + file.string());
        EXPECT_EQ(run("--native --keys '3 enter y x' " + option + " '" + file.string() + "'"), 4)
            << err();
        EXPECT_NE(err().find("is one of the board's own files"), std::string::npos) << err();
        EXPECT_TRUE(read_text(board() / "flash.bin") == flash) << "nothing ran";
        EXPECT_TRUE(read_text(board() / "disk" / "ZL_TRVNX.BIO") == image);
        EXPECT_FALSE(fs::exists(board() / "disk" / "TORVANEX.BAK"));
        EXPECT_FALSE(fs::exists(board() / "disk" / "NEW.TXT"));
    }
    EXPECT_EQ(run("--native --keys '' --report '" + (board() / "report.json").string() + "'"), 0)
        << "a file of its own beside the board's is fine: " << err();
}

TEST_F(HostFilesTest, board_with_a_missing_parent_is_refused_naming_it) {
    const fs::path deep = root_ / "a" / "b" / "c";
    std::string command = std::string("'") + FLASHLDR_SIM_PATH + "' --native --keys '' --board '" +
                          deep.string() + "' 2>'" + (root_ / "err").string() + "'";
    int status = std::system(command.c_str());
    EXPECT_EQ(WEXITSTATUS(status), app::kExitBoardFolder) << err();
    EXPECT_NE(err().find((root_ / "a" / "b").string() + " does not exist"), std::string::npos)
        << err();
    EXPECT_FALSE(fs::exists(root_ / "a")) << "no parent made";

    fs::create_directories(root_ / "a" / "b");
    status = std::system(command.c_str());
    EXPECT_EQ(WEXITSTATUS(status), 0) << err();
    EXPECT_TRUE(fs::exists(deep / "flash.bin")) << "the board's own folder is made";
}

// A folder flashldr-sim has run on holds its .lock: --force replaces such a
// board, unless another simulator holds the lock now.
TEST_F(HostFilesTest, from_backup_force_takes_a_board_whose_lock_none_holds) {
    make_board();
    ASSERT_TRUE(fs::exists(board() / ".lock"));
    std::string backup(131072, '\0');
    for (size_t i = 0; i < backup.size(); ++i)
        backup[i] = char(0x21 + i % 91);
    std::ofstream(root_ / "TORVANEX.BAK", std::ios::binary) << backup;
    const std::string arguments =
        "--from-backup '" + (root_ / "TORVANEX.BAK").string() + "' --force";
    {
        std::ostringstream unused;
        app::BoardLock held = app::BoardLock::acquire(board(), unused);
        EXPECT_EQ(run(arguments), app::kExitBoardFolder) << err();
        EXPECT_NE(err().find("in use"), std::string::npos) << err();
        EXPECT_TRUE(fs::exists(board() / "disk" / "ZL_TRVNX.BIO")) << "nothing replaced";
    }
    ASSERT_EQ(run(arguments), 0) << err();
    EXPECT_TRUE(read_text(board() / "flash.bin") ==
                backup.substr(0x10000) + backup.substr(0, 0x10000));
    EXPECT_TRUE(fs::is_empty(board() / "disk"));
}

// The lock file gets the simulator's process number: through a link that
// would cut whatever file the link names.
TEST_F(HostFilesTest, a_lock_that_is_a_link_is_not_followed) {
    make_board();
    std::ofstream(root_ / "precious.txt") << "keep me";
    fs::remove(board() / ".lock");
    fs::create_symlink(root_ / "precious.txt", board() / ".lock");
    EXPECT_EQ(run("--native --keys ''"), app::kExitBoardFolder) << err();
    EXPECT_NE(err().find(".lock"), std::string::npos) << err();
    EXPECT_EQ(read_text(root_ / "precious.txt"), "keep me");
}

// --- The DOS disk ---------------------------------------------------------

TEST_F(HostFilesTest, two_names_of_one_dos_file_are_refused_before_the_run) {
    make_board();
    std::ofstream(board() / "disk" / "TORVANEX.BAK") << std::string(131072, 'G');
    std::ofstream(board() / "disk" / "torvanex.bak") << std::string(131072, 'n');
    const auto before = snapshot(board());
    EXPECT_EQ(run("--native --keys '1 enter y y'"), app::kExitBoardFolder) << err();
    EXPECT_NE(err().find("TORVANEX.BAK and torvanex.bak"), std::string::npos) << err();
    EXPECT_EQ(snapshot(board()), before) << "both copies kept, no TORVANEX.$$$";
}

TEST_F(HostFilesTest, readonly_names_no_file_the_run_creates) {
    // Backup's work file TORVANEX.$$$ becomes TORVANEX.BAK; the second Backup deletes that.
    ASSERT_EQ(run("--native --readonly 'TORVANEX.$$$' --keys '1 enter y x enter y y' --screen"), 0)
        << err();
    EXPECT_NE(out().find("Backup is complete.  TORVANEX.BAK created."), std::string::npos)
        << "the second Backup too:\n"
        << out();
    EXPECT_EQ(fs::file_size(board() / "disk" / "TORVANEX.BAK"), 131072u);
    EXPECT_FALSE(fs::exists(board() / "disk" / "TORVANEX.$$$"));
}

TEST_F(HostFilesTest, truncate_cuts_what_the_loader_reads_and_leaves_the_host_file) {
    make_board();
    const std::string image = read_text(board() / "disk" / "ZL_TRVNX.BIO");
    const std::string flash = read_text(board() / "flash.bin");
    ASSERT_EQ(run("--native --fault truncate@zl_trvnx.bio:1000 --keys '3 enter y' --screen"), 1)
        << err();
    EXPECT_NE(out().find("Disk error.  The BIOS was not installed."), std::string::npos) << out();
    EXPECT_TRUE(read_text(board() / "disk" / "ZL_TRVNX.BIO") == image)
        << "the rehearsal's copy is whole";
    EXPECT_TRUE(read_text(board() / "flash.bin") == flash);
}

}  // namespace
