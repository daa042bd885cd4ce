// A board whose DOS disk is a fresh temporary folder, and the calls the
// tests make on it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/board.h"
#include "tests/common/temp_folder.h"
#include "tests/sim/host_file_limit.h"

namespace dos_test {

namespace fs = std::filesystem;

constexpr uint32_t kBuffer = 0x20000;  // 2000:0000h, where reads and writes go

// Neither 00h nor FFh anywhere near the start.
inline uint8_t pattern(uint32_t i) {
    // The i >> 8 term keeps blocks of 256 bytes from being equal: pattern(0) is 5Ah and
    // pattern(256) is 5Bh. Data that ends up a whole block away from its place is noticed.
    return uint8_t(0x5A ^ (i * 13) ^ (i >> 8));
}
// Byte i doesn't depend on `size`, so a shorter result is always the beginning of a longer one.
// Tests use this to check a file that was cut.
inline std::vector<uint8_t> patterned(uint32_t size) {
    std::vector<uint8_t> bytes(size);
    for (uint32_t i = 0; i < size; ++i)
        bytes[i] = pattern(i);
    return bytes;
}

// A host file of `size` bytes that takes no disk space (a hole), with `marker`
// as its last byte.
inline void put_sparse(const fs::path& path, uint64_t size, uint8_t marker) {
    // resize_file() needs an existing file, so an empty one is created and closed first.
    std::ofstream(path, std::ios::binary).close();
    fs::resize_file(path, size);
    // Opening with both `in` and `out` keeps the contents; `out` alone would cut the file back to
    // nothing.
    std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
    // `size` must be at least 1, as the marker goes to offset size - 1. The file's length stays as
    // it was set.
    f.seekp(std::streamoff(size - 1));
    f.put(char(marker));
}

// Fixture that keeps two views of one folder: put(), host_file() and host_names() go to the host's
// files directly, while create(), read() and the other calls go through the simulated DOS. A test
// compares the two. config_ has to be complete before the first use of the board.
class DosDisk : public ::testing::Test {
protected:
    void SetUp() override {
        // The disk is one level below the temporary folder, so a name that escaped through ".."
        // would land in root_, where host_names() still lists it.
        disk_ = root_ / "disk";
        fs::create_directories(disk_);
        config_.dos.disk_dir = disk_.string();
    }
    // Lets go of the board while the temporary folder still exists.
    void TearDown() override { board_.reset(); }

    // The board, built once the test has set up config_.
    sim::Board& board() {
        // The first call builds the board from config_, and later calls return the same one.
        // dos(), fill_buffer() and buffer() all come through here, so a setting changed after one
        // of them comes too late for the construction.
        if (!board_) {
            board_ = std::make_unique<sim::Board>(config_);
            board_->trace().keep_all();
        }
        return *board_;
    }
    sim::Dos& dos() { return board().dos(); }

    void put(const std::string& host_name, const std::vector<uint8_t>& bytes) {
        std::ofstream(disk_ / host_name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    // The host name is taken as spelled, with no case folding by this helper. A file that can't be
    // opened gives nullopt, while an empty file gives an empty vector.
    std::optional<std::vector<uint8_t>> host_file(const std::string& host_name) const {
        std::ifstream in(disk_ / host_name, std::ios::binary);
        if (!in) return std::nullopt;
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
    }
    std::vector<std::string> host_names() const {
        std::vector<std::string> names;
        for (const auto& e : fs::recursive_directory_iterator(root_))
            names.push_back(fs::relative(e.path(), root_).string());
        // Directory iteration has no fixed order, so the names are sorted to compare with a
        // literal list.
        std::sort(names.begin(), names.end());
        return names;
    }

    // The other helpers all pass through here, so each of their calls also checks that DOS
    // returned to its caller. A different end is reported as a failure, but the outcome is still
    // handed back.
    sim::DosOutcome call(const sim::DosRequest& request) {
        const sim::DosReply reply = dos().call(request);
        EXPECT_EQ(reply.end, sim::DosCallEnd::Returned);
        return reply.outcome;
    }
    sim::DosOutcome create(const std::string& name, uint16_t attribute = 0) {
        return call({.function = sim::DosFunction::Create, .name = name, .attribute = attribute});
    }
    // The access codes are those of DOS: 0 reads, 1 writes, 2 does both.
    sim::DosOutcome open(const std::string& name, uint8_t access = 0) {
        return call({.function = sim::DosFunction::Open, .name = name, .access = access});
    }
    sim::DosOutcome read(uint16_t handle, uint16_t count, uint32_t buffer = kBuffer) {
        return call({.function = sim::DosFunction::Read,
                     .handle = handle,
                     .count = count,
                     .buffer = buffer});
    }
    sim::DosOutcome write(uint16_t handle, uint16_t count, uint32_t buffer = kBuffer) {
        return call({.function = sim::DosFunction::Write,
                     .handle = handle,
                     .count = count,
                     .buffer = buffer});
    }
    // `origin` is passed on unchecked, so that a test can send one DOS doesn't know.
    sim::DosOutcome seek(uint16_t handle, uint8_t origin, int32_t offset = 0) {
        return call({.function = sim::DosFunction::Seek,
                     .handle = handle,
                     .origin = origin,
                     .offset = offset});
    }
    sim::DosOutcome close(uint16_t handle) {
        return call({.function = sim::DosFunction::Close, .handle = handle});
    }
    sim::DosOutcome remove(const std::string& name) {
        return call({.function = sim::DosFunction::Delete, .name = name});
    }
    sim::DosOutcome rename(const std::string& from, const std::string& to) {
        return call({.function = sim::DosFunction::Rename, .name = from, .new_name = to});
    }

    // Puts `bytes` into the buffer at kBuffer.
    void fill_buffer(const std::vector<uint8_t>& bytes) {
        // Writes bytes.size() bytes from kBuffer up and leaves the memory beyond them alone, so
        // older contents remain after a shorter fill.
        for (size_t i = 0; i < bytes.size(); ++i)
            board().memory().write8(kBuffer + uint32_t(i), bytes[i]);
    }
    std::vector<uint8_t> buffer(uint32_t size) {
        std::vector<uint8_t> bytes(size);
        for (uint32_t i = 0; i < size; ++i)
            bytes[i] = board().memory().read8(kBuffer + i);
        return bytes;
    }

    // The order of these members matters. root_ is initialised from temp_, so it must follow it,
    // and members are destroyed from the last to the first, so board_ goes before the folder does.
    sim::BoardConfig config_;
    test_support::TempFolder temp_{"dos"};
    fs::path root_ = temp_.path();
    fs::path disk_;
    std::unique_ptr<sim::Board> board_;
};

}  // namespace dos_test
