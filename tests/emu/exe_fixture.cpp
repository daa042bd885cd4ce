/*
 * Wraps a test program in an MZ header, writes it to the temporary folder and makes a session for
 * it on a new board. load builds the file and passes its path to load_file, which tests can also
 * call directly with a file of their own. The board's trace is kept from the start, and
 * services_named counts calls in it after a run.
 */
#include "tests/emu/exe_fixture.h"

#include <fstream>

namespace emu_test {

namespace {

constexpr uint32_t kPage = 512;

void put16(std::vector<uint8_t>& bytes, size_t at, uint16_t value) {
    bytes[at] = uint8_t(value);
    bytes[at + 1] = uint8_t(value >> 8);
}

}  // namespace

std::vector<uint8_t> mz_file(const Program& module, const MzLayout& layout) {
    constexpr size_t kTable = 0x1C;
    // The header is counted in paragraphs, so it is rounded up to 16 bytes: 28 become 32 without
    // relocations, 36 become 48 with two.
    const size_t header = (kTable + 4 * layout.relocations.size() + 15) / 16 * 16;
    std::vector<uint8_t> file(header, 0);
    file.insert(file.end(), module.begin(), module.end());
    const uint32_t total = uint32_t(file.size());
    file[0] = 'M';
    file[1] = 'Z';
    // Bytes used in the last page, 0 if it is full; the page count includes that page. 632 bytes
    // give 120 and 2.
    put16(file, 0x02, uint16_t(total % kPage));
    put16(file, 0x04, uint16_t((total + kPage - 1) / kPage));
    put16(file, 0x06, uint16_t(layout.relocations.size()));
    put16(file, 0x08, uint16_t(header / 16));
    put16(file, 0x0A, layout.min_alloc);
    put16(file, 0x0C, 0xFFFF);
    put16(file, 0x0E, layout.ss);
    put16(file, 0x10, layout.sp);
    put16(file, 0x14, layout.ip);
    put16(file, 0x16, layout.cs);
    put16(file, 0x18, uint16_t(kTable));
    for (size_t r = 0; r < layout.relocations.size(); ++r) {
        put16(file, kTable + 4 * r, layout.relocations[r].first);
        put16(file, kTable + 4 * r + 2, layout.relocations[r].second);
    }
    return file;
}

std::string write_temp_file(const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string path = ::testing::TempDir() + name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return path;
}

void ExeRun::load(const Program& program, const MzLayout& layout, sim::BoardConfig config) {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(test->test_suite_name()) + "_" + test->name();
    // Parameterized tests have slashes in their names, which would be read as folders.
    for (char& c : name)
        if (c == '/') c = '_';
    load_file(write_temp_file(name + ".EXE", mz_file(program, layout)), config);
}

void ExeRun::load_file(const std::string& path, sim::BoardConfig config,
                       const std::string& map_path) {
    // The old session was made on the old board, so it goes first.
    session_.reset();
    board_ = std::make_unique<sim::Board>(config);
    board_->trace().keep_all();
    session_ = make_exe_session(*board_, path, map_path);
    ASSERT_NE(session_, nullptr);
}

size_t ExeRun::services_named(const std::string& name) const {
    size_t count = 0;
    for (const sim::TraceEvent& e : board_->trace().events())
        if (e.kind == sim::TraceKind::Service && e.what == name) ++count;
    return count;
}

}  // namespace emu_test
