// The scripted run over a fake backend: whatever the run does to the board
// ends up in the folder, the report and the printed screen, whatever its end.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <new>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/board_folder.h"
#include "app/key_tokens.h"
#include "app/run.h"
#include "tests/common/fake_session.h"
#include "tests/common/files.h"
#include "tests/common/temp_folder.h"

namespace {
namespace fs = std::filesystem;

using test_support::read_bytes;

// How a MarkingSession fails: by the end it returns, or by what it throws.
enum class Failure { None, Throws, OutOfMemory };

// Takes each key it is given and leaves a mark of it in the flash and the
// CMOS and on the screen, and a port write 80h of it in the trace; after
// `keys_to_end` keys it ends with `end`, or throws when `end` is Failed.
class MarkingSession : public test_support::FakeSession {
public:
    // keys_to_end counts from 1. With 0, or with more keys than are typed, the end is not reached
    // and the run stops when the keys run out. `failure` matters only when `end` is Failed.
    MarkingSession(sim::Board& board, size_t keys_to_end, sim::RunEnd end,
                   Failure failure = Failure::Throws)
        : FakeSession(board), keys_to_end_(keys_to_end), end_(end), failure_(failure) {}

    // Has two ways out. The keys_to_end-th key ends the run after its marks are made, so even a
    // failing run leaves a changed board. If read_key comes back empty first, the run is waiting
    // for a key. Keys after the end stay unread, and the report counts them as unused.
    sim::RunEnd run() override {
        while (auto key = board_.bios().read_key()) {
            // A BIOS key holds the character in the low byte and the scan code in the high byte.
            // 'a' is 0x1E61, so as the first key it puts 0x61 at flash 0x1000 and 0x1E at CMOS
            // 0x50.
            board_.flash().array()[0x1000 + taken_] = uint8_t(*key);
            // The wrap keeps the index within 0x50 to 0x7F, the end of the 128-byte CMOS. The 49th
            // key lands on 0x50 again, which matters for the trace test with its long row of keys.
            board_.cmos().bytes()[0x50 + taken_ % 0x30] = uint8_t(*key >> 8);
            // A text cell is two bytes, character low and attribute high, so key n goes to column
            // n of the top row with attribute 0x4E.
            board_.memory().write16(board_.text_base() + 2 * uint32_t(taken_),
                                    uint16_t(0x4E00 | uint8_t(*key)));
            // Comes after the other marks, so that the last key's port write is the latest access
            // when the run ends; the unfinished runs look for it on stderr.
            board_.port_write(0x80, uint8_t(*key), 1);
            if (++taken_ == keys_to_end_) {
                // With Failure::None neither throw is taken and Failed is simply returned, so the
                // caller meets a failure by exception and one by return value.
                if (end_ == sim::RunEnd::Failed && failure_ == Failure::Throws)
                    throw std::runtime_error("backend gave up");
                if (end_ == sim::RunEnd::Failed && failure_ == Failure::OutOfMemory)
                    throw std::bad_alloc();
                // Ends the program in the emulated DOS too, with the exit code 0 that the report
                // is expected to show.
                if (end_ == sim::RunEnd::Exited) board_.dos().terminate(0);
                return end_;
            }
        }
        return sim::RunEnd::WaitingForKey;
    }

private:
    size_t keys_to_end_;
    sim::RunEnd end_;
    Failure failure_;
    // Keys read so far, which is also the offset of the next key's marks.
    size_t taken_ = 0;
};

// googletest builds a new fixture for each test, so the folder, the options, both streams and the
// session count start afresh. Within one test they carry over from run to run.
class ScriptedRunTest : public testing::Test {
protected:
    // Only names the paths. The board folder is not created here, so a test can tell whether the
    // run made it.
    void SetUp() override {
        options_.board_folder = root_ / "board";
        options_.report_file = root_ / "report.json";
        options_.print_screen = true;
    }

    // May be called twice in a test: the second run then opens the board folder the first one
    // saved, and its text is appended to out_ and err_ unless they are cleared.
    int run(const std::string& keys, size_t keys_to_end, sim::RunEnd end,
            Failure failure = Failure::Throws) {
        options_.keys = app::parse_keys(keys);
        // The end is captured by value and the counter through `this`, so sessions_ stays 0 when
        // run_scripted gives up before it asks for a session.
        auto factory = [=, this](const app::Options&, sim::Board& board) {
            ++sessions_;
            return std::make_unique<MarkingSession>(board, keys_to_end, end, failure);
        };
        return app::run_scripted(options_, out_, err_, factory);
    }
    // The folder's entries, so that a leftover temporary file shows.
    std::vector<std::string> folder_entries() const {
        std::vector<std::string> names;
        for (const fs::directory_entry& entry : fs::directory_iterator(options_.board_folder))
            names.push_back(entry.path().filename().string());
        // directory_iterator promises no order. Once sorted, ".lock" comes first, since '.' is
        // below the letters.
        std::sort(names.begin(), names.end());
        return names;
    }
    // Needs report_file to be set. A missing or broken report makes parse throw, which fails the
    // test.
    nlohmann::json report() {
        std::ifstream in(*options_.report_file);
        return nlohmann::json::parse(in);
    }

    // Must stay above root_: members are initialized in the order of declaration, and root_ takes
    // its path from here.
    test_support::TempFolder temp_{"run"};
    fs::path root_ = temp_.path();
    app::Options options_;
    std::ostringstream out_;
    std::ostringstream err_;
    int sessions_ = 0;
};

TEST_F(ScriptedRunTest, state_report_and_screen_after_a_final_end) {
    ASSERT_EQ(run("a b c d", 3, sim::RunEnd::Restarted), app::kExitOk) << err_.str();

    std::vector<uint8_t> flash = read_bytes(options_.board_folder / "flash.bin");
    std::vector<uint8_t> cmos = read_bytes(options_.board_folder / "cmos.bin");
    // The sizes are asserted before any indexing, so a short file stops the test instead of being
    // read past its end.
    ASSERT_EQ(flash.size(), 131072u);
    ASSERT_EQ(cmos.size(), 128u);
    EXPECT_EQ(std::string(flash.begin() + 0x1000, flash.begin() + 0x1003), "abc");
    EXPECT_EQ(flash[0x1003], app::demo_bios(1)[0x1003]) << "three keys taken, the rest as loaded";
    EXPECT_EQ(cmos[0x50], 0x1E) << "scan code of 'a' saved from the board's CMOS";
    // The third key, 'c', has scan code 0x2E.
    EXPECT_EQ(cmos[0x52], 0x2E);

    nlohmann::json r = report();
    EXPECT_EQ(r["end"], "restarted");
    EXPECT_EQ(r["keys_unused"], 1) << "'d' was never typed";
    // Two hex digits a cell: three typed keys give 4E three times at the start of the top row.
    EXPECT_EQ(r["attributes"][0].get<std::string>().substr(0, 6), "4E4E4E");

    std::istringstream lines(out_.str());
    std::vector<std::string> rows;
    for (std::string line; std::getline(lines, line);)
        rows.push_back(line);
    ASSERT_EQ(rows.size(), 25u) << "--screen prints the 25 rows";
    EXPECT_EQ(rows[0].substr(0, 3), "abc");
}

TEST_F(ScriptedRunTest, waiting_for_a_key_with_no_keys_left_still_saves) {
    // Two keys are fewer than the five needed, so Exited is not reached and no exit code is set.
    ASSERT_EQ(run("x y", 5, sim::RunEnd::Exited), app::kExitOk) << err_.str();
    std::vector<uint8_t> flash = read_bytes(options_.board_folder / "flash.bin");
    EXPECT_EQ(flash[0x1000], 'x');
    EXPECT_EQ(flash[0x1001], 'y');
    nlohmann::json r = report();
    EXPECT_EQ(r["end"], "waiting-for-key");
    EXPECT_EQ(r["keys_unused"], 0);
    EXPECT_TRUE(r["exit_code"].is_null());
}

TEST_F(ScriptedRunTest, exited_run_reports_its_code) {
    ASSERT_EQ(run("q", 1, sim::RunEnd::Exited), app::kExitOk) << err_.str();
    nlohmann::json r = report();
    EXPECT_EQ(r["end"], "exited");
    EXPECT_EQ(r["exit_code"], 0);
}

struct UnfinishedCase {
    const char* name;
    sim::RunEnd end;
    Failure failure;
    const char* end_name;  // in the report
    const char* said;      // on stderr
};
// googletest finds this by argument lookup and shows the case's name instead of its raw bytes.
void PrintTo(const UnfinishedCase& c, std::ostream* os) {
    *os << c.name;
}

// ScriptedRunTest is already a testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class UnfinishedRunTest : public ScriptedRunTest,
                          public testing::WithParamInterface<UnfinishedCase> {};

// A run that failed or got stuck saves nothing: the folder keeps what the
// run before it saved, the report and stderr say what happened, the exit
// status is not 0.
TEST_P(UnfinishedRunTest, saves_nothing_says_why_and_exits_3) {
    const UnfinishedCase& c = GetParam();
    // A good run first, to have a saved board to compare with. Its 'a' is at flash 0x1000, just
    // where the next run puts 'm', so a wrongly saved board would show.
    ASSERT_EQ(run("a", 1, sim::RunEnd::Exited), app::kExitOk) << err_.str();
    const std::vector<uint8_t> saved_flash = read_bytes(options_.board_folder / "flash.bin");
    const std::vector<uint8_t> saved_cmos = read_bytes(options_.board_folder / "cmos.bin");
    ASSERT_EQ(saved_flash[0x1000], 'a');
    // Empties the stream so that the messages checked below can come only from the second run.
    err_.str("");

    EXPECT_EQ(run("m n", 2, c.end, c.failure), app::kExitRunFailed) << err_.str();
    EXPECT_EQ(read_bytes(options_.board_folder / "flash.bin"), saved_flash)
        << "'m' and 'n' went into the board, which was not saved";
    EXPECT_EQ(read_bytes(options_.board_folder / "cmos.bin"), saved_cmos);
    EXPECT_EQ(folder_entries(),
              (std::vector<std::string>{".lock", "cmos.bin", "disk", "flash.bin"}))
        << "nothing half-written beside the board's files and the simulators' lock";
    nlohmann::json r = report();
    EXPECT_EQ(r["end"], c.end_name);
    EXPECT_NE(err_.str().find(c.said), std::string::npos) << err_.str();
    EXPECT_NE(err_.str().find("the board was not saved"), std::string::npos) << err_.str();
    // The fields are the width in bytes, the port and the value; 0x6E is 'n'.
    EXPECT_NE(err_.str().find("port-write 1 00000080 0000006E"), std::string::npos)
        << "the last access, 'n' written to 80h, is shown\n"
        << err_.str();
}

INSTANTIATE_TEST_SUITE_P(
    Ends, UnfinishedRunTest,
    testing::Values(
        UnfinishedCase{"backend_throws", sim::RunEnd::Failed, Failure::Throws, "failed",
                       "backend gave up"},
        UnfinishedCase{"out_of_memory", sim::RunEnd::Failed, Failure::OutOfMemory, "failed",
                       "bad_alloc"},
        UnfinishedCase{"backend_fails", sim::RunEnd::Failed, Failure::None, "failed", "failed"},
        UnfinishedCase{"run_limit", sim::RunEnd::Stuck, Failure::None, "stuck", "stuck"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ScriptedRunTest, the_trace_file_has_every_event_in_order) {
    options_.trace_file = root_ / "trace.txt";
    std::string keys;
    // Beyond kRecentEvents, so a trace file written from the board's own record at the end would
    // lack the earliest writes.
    constexpr size_t kKeys = sim::Trace::kRecentEvents + 10;  // more than the board keeps
    for (size_t i = 0; i < kKeys; ++i)
        keys += i % 2 ? "b " : "a ";
    // One key more than is typed, so the run ends by waiting for a key and each key is traced.
    ASSERT_EQ(run(keys, kKeys + 1, sim::RunEnd::Exited), app::kExitOk) << err_.str();
    std::ifstream in(*options_.trace_file);
    size_t writes = 0;
    for (std::string line; std::getline(in, line);) {
        if (line.find(" port-write 1 00000080 ") == std::string::npos) continue;
        // Even writes are 'a' (0x61) and odd ones 'b' (0x62). One lost write shifts the pattern
        // from there on; losing a pair would keep it, and the count after the loop catches that.
        EXPECT_NE(line.find(writes % 2 ? " 00000062" : " 00000061"), std::string::npos)
            << "write " << writes << ": " << line;
        ++writes;
    }
    EXPECT_EQ(writes, kKeys) << "one write to 80h a key, none lost";
}

// Opens the demo image for reading and for writing, and creates a file,
// leaving open what it got; the outcomes go into the flash for the test.
class DiskSession : public test_support::FakeSession {
public:
    explicit DiskSession(sim::Board& board) : FakeSession(board) {}
    sim::RunEnd run() override {
        sim::DosRequest open_read;
        open_read.function = sim::DosFunction::Open;
        open_read.name = "zl_trvnx.bio";
        open_read.access = uint8_t(sim::DosAccess::Read);
        // Copied after the name is set, so both opens ask for the same file and differ only in
        // access.
        sim::DosRequest open_write = open_read;
        open_write.access = uint8_t(sim::DosAccess::Write);
        sim::DosRequest create;
        create.function = sim::DosFunction::Create;
        create.name = "Out.bin";
        int slot = 0;
        for (const sim::DosRequest& request : {open_read, open_write, create}) {
            sim::DosReply reply = board_.dos().call(request);
            // Slots 0x2000 to 0x2002 hold the error codes in the order of the requests, 0 for
            // success.
            board_.flash().array()[0x2000 + slot++] = uint8_t(reply.outcome.error);
        }
        // An end that saves the board, without which the test could not read the outcomes from
        // flash.bin.
        return sim::RunEnd::WaitingForKey;
    }
};

TEST_F(ScriptedRunTest, the_disk_folder_is_the_current_directory) {
    options_.keys = app::parse_keys("");
    options_.board.dos.read_only = {"ZL_TRVNX.BIO"};
    auto factory = [](const app::Options&, sim::Board& board) {
        return std::make_unique<DiskSession>(board);
    };
    ASSERT_EQ(app::run_scripted(options_, out_, err_, factory), app::kExitOk) << err_.str();
    std::vector<uint8_t> flash = read_bytes(options_.board_folder / "flash.bin");
    EXPECT_EQ(flash[0x2000], 0x00) << "the demo image in disk/ opens, whatever the case";
    EXPECT_EQ(flash[0x2001], 0x05) << "read-only: writing is access denied";
    EXPECT_EQ(flash[0x2002], 0x00) << "create";
    EXPECT_TRUE(fs::exists(options_.board_folder / "disk" / "OUT.BIN"));
    // Of three requests the refused open gets no handle, which leaves the one for reading and the
    // created file.
    EXPECT_EQ(report()["open_files"], 2) << "the program left both handles open";
}

TEST_F(ScriptedRunTest, an_unusable_folder_exits_4_and_runs_nothing) {
    fs::create_directories(options_.board_folder);
    { std::ofstream(options_.board_folder / "flash.bin") << "short"; }
    EXPECT_EQ(run("a", 1, sim::RunEnd::Exited), app::kExitBoardFolder);
    EXPECT_NE(err_.str().find("flash.bin"), std::string::npos) << err_.str();
    EXPECT_FALSE(fs::exists(*options_.report_file));
    EXPECT_FALSE(fs::exists(options_.board_folder / "cmos.bin"));
    // Still the five bytes of "short": the unusable file is neither repaired nor replaced.
    EXPECT_EQ(read_bytes(options_.board_folder / "flash.bin").size(), 5u);
}

struct OutputCase {
    const char* name;
    // A plain function pointer, so the lambdas below cannot capture; the root is passed in because
    // each test has its own temporary folder.
    void (*configure)(app::Options& options, const fs::path& root);
    const char* named;  // in the message
};
void PrintTo(const OutputCase& c, std::ostream* os) {
    *os << c.name;
}

class UnwritableOutputTest : public ScriptedRunTest,
                             public testing::WithParamInterface<OutputCase> {};

// Found before the board is touched: no folder made, no session started.
TEST_P(UnwritableOutputTest, exits_4_before_the_board_is_touched) {
    // Runs after SetUp and so overrides its valid report path; the trace cases keep that path and
    // spoil only the trace.
    GetParam().configure(options_, root_);
    EXPECT_EQ(run("a", 1, sim::RunEnd::Exited), app::kExitBoardFolder);
    EXPECT_NE(err_.str().find(GetParam().named), std::string::npos) << err_.str();
    EXPECT_FALSE(fs::exists(options_.board_folder));
    EXPECT_EQ(sessions_, 0);
}

INSTANTIATE_TEST_SUITE_P(Outputs, UnwritableOutputTest,
                         testing::Values(OutputCase{"report_in_a_missing_folder",
                                                    [](app::Options& o, const fs::path& root) {
                                                        o.report_file =
                                                            root / "no-such-folder" / "report.json";
                                                    },
                                                    "no-such-folder/report.json"},
                                         OutputCase{"report_is_a_folder",
                                                    [](app::Options& o, const fs::path& root) {
                                                        fs::create_directories(root / "out");
                                                        o.report_file = root / "out";
                                                    },
                                                    "is a folder"},
                                         OutputCase{"trace_in_a_missing_folder",
                                                    [](app::Options& o, const fs::path& root) {
                                                        o.trace_file =
                                                            root / "no-such-folder" / "trace.txt";
                                                    },
                                                    "no-such-folder/trace.txt"},
                                         OutputCase{"trace_is_a_folder",
                                                    [](app::Options& o, const fs::path& root) {
                                                        fs::create_directories(root / "out");
                                                        o.trace_file = root / "out";
                                                    },
                                                    "out"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ScriptedRunTest, a_failed_save_keeps_both_files_and_leaves_no_temporary) {
    ASSERT_EQ(run("a", 1, sim::RunEnd::Exited), app::kExitOk) << err_.str();
    const std::vector<uint8_t> saved_cmos = read_bytes(options_.board_folder / "cmos.bin");
    // Uses BoardRun directly, so that the test can change the folder between opening the board and
    // saving it.
    app::BoardRun board_run(options_, [](const app::Options&, sim::Board& board) {
        return std::make_unique<MarkingSession>(board, 1, sim::RunEnd::Exited);
    });
    // A folder where flash.bin's replacement would go: its rename fails.
    fs::remove(options_.board_folder / "flash.bin");
    // The file has to be removed first, since a folder cannot be created under a name a file
    // holds.
    fs::create_directory(options_.board_folder / "flash.bin");
    // Makes the board's CMOS differ from the saved 0x1E; otherwise a replaced cmos.bin would look
    // the same as a kept one.
    board_run.board().cmos().bytes()[0x50] = 0x77;
    EXPECT_THROW(board_run.save(), app::BoardFolderError);
    EXPECT_EQ(read_bytes(options_.board_folder / "cmos.bin"), saved_cmos)
        << "cmos.bin is not replaced once flash.bin could not be";
    EXPECT_EQ(folder_entries(),
              (std::vector<std::string>{".lock", "cmos.bin", "disk", "flash.bin"}))
        << "no temporary file left behind, only the simulators' lock";
}

}  // namespace
