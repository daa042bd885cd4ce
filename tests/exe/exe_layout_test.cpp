// FLASHLDR.EXE as DOS sees it: the MZ header, the load image it describes,
// and the handler code at the offsets the symbol map names. The expected
// values are DOS's loader and handler protocols and the image layout rules.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/exe/exe_file.h"

namespace {

using exe_file::Exe;
using exe_file::MapEntry;

constexpr uint32_t kPageBytes = 512;
constexpr uint32_t kParagraphBytes = exe_file::kParagraphBytes;
constexpr uint32_t kMzFieldBytes = 28;
constexpr uint32_t kSegmentBytes = 0x10000;
constexpr uint32_t kStackBytes = 512;
constexpr uint8_t kCli = 0xFA;

// Loads the program once for the whole suite and shares it read-only. A failed ASSERT in SetUp
// keeps the test body from running, so the tests may read the header fields unchecked: the last
// word, at 1Ah, ends exactly at byte 28.
class FlashldrExe : public testing::Test {
protected:
    static void SetUpTestSuite() { exe_ = new Exe(exe_file::load()); }
    static void TearDownTestSuite() { delete exe_; }
    void SetUp() override {
        ASSERT_GE(exe_->file.size(), kMzFieldBytes) << FLASHLDR_EXE_PATH << " missing or short";
        ASSERT_FALSE(exe_->map.empty()) << FLASHLDR_MAP_PATH << " missing or empty";
    }
    const Exe& exe() const { return *exe_; }
    static Exe* exe_;
};
Exe* FlashldrExe::exe_ = nullptr;

TEST_F(FlashldrExe, HeaderDescribesTheFileAsDosLoadsIt) {
    const Exe& e = exe();
    const uint32_t size = uint32_t(e.file.size());
    EXPECT_EQ(e.file[0], 'M');
    EXPECT_EQ(e.file[1], 'Z');
    // DOS loads pages x 512 bytes, the last page holding e_cblp of them (0: all).
    EXPECT_EQ(e.word(0x04), (size + kPageBytes - 1) / kPageBytes) << "page count";
    // A 1,300-byte file needs 3 pages with 276 bytes in the last; a 1,024-byte file needs 2 pages
    // and stores 0 here.
    EXPECT_EQ(e.word(0x02), size % kPageBytes) << "bytes in the last page";
    EXPECT_EQ(e.word(0x06), 0) << "a tiny-model image needs no segment relocations";
    EXPECT_GE(e.header_bytes(), kMzFieldBytes);
    EXPECT_LT(e.header_bytes(), size);
    EXPECT_EQ(e.word(0x18), kMzFieldBytes) << "relocation table offset";
    EXPECT_EQ(e.word(0x0A), 0) << "e_minalloc: the buffers need no minimum from DOS";
    EXPECT_EQ(e.word(0x0C), 0xFFFF) << "e_maxalloc: DOS must hand over the largest block";
    EXPECT_EQ(e.word(0x12), 0) << "checksum";
    EXPECT_EQ(e.word(0x1A), 0) << "overlay number";
}

TEST_F(FlashldrExe, EntryLiesInTheImageAndMasksInterruptsFirst) {
    const Exe& e = exe();
    const uint16_t ip = e.word(0x14);
    EXPECT_EQ(e.word(0x16), 0) << "CS is the load segment itself";
    // Has to stop the test, since module_byte(ip) below would throw for an entry past the end of
    // the file.
    ASSERT_LT(ip, e.module_bytes());
    EXPECT_EQ(ip, e.symbol("dos_entry")) << "header and map disagree on the entry";
    EXPECT_EQ(e.module_byte(ip), kCli) << "interrupts stay masked until the handlers are in";
}

TEST_F(FlashldrExe, StackIs512BytesDirectlyBelowProgramState) {
    const Exe& e = exe();
    const uint16_t sp = e.word(0x10);
    EXPECT_EQ(e.word(0x0E), 0) << "SS is the load segment, the same as CS";
    EXPECT_EQ(sp % 2, 0) << "SP must be word aligned";
    // A push lowers SP before it stores, so the first word goes to SP - 2 and leaves the state's
    // first byte alone.
    EXPECT_EQ(sp, e.symbol("state")) << "the stack's top is where ProgramState starts";
    // Keeps the unsigned subtraction in the loop from wrapping below zero.
    ASSERT_GE(sp, kStackBytes);
    for (const MapEntry& entry : e.map) {
        // Symbols with this prefix are exempt from the check; rfind from position 0 matches only
        // at the start of the name.
        if (entry.name.rfind("__stack_", 0) == 0) continue;
        // The range is half open: with SP = 1200h it covers 1000h to 11FFh, so state itself, at
        // 1200h, passes.
        EXPECT_FALSE(entry.offset >= sp - kStackBytes && entry.offset < sp)
            << entry.name << " at " << std::hex << entry.offset << "h lies in the stack";
    }
}

// The MZ header has no field for a zero-filled area, so the zeros the state starts with must be
// stored in the file's image.
TEST_F(FlashldrExe, ProgramStateEndsTheLoadImageAndIsZero) {
    const Exe& e = exe();
    const uint32_t start = e.symbol("state");
    const uint32_t end = e.symbol("__load_image_end");
    EXPECT_EQ(start % kParagraphBytes, 0u) << "ProgramState starts on a paragraph";
    EXPECT_EQ(end % kParagraphBytes, 0u) << "ProgramState ends on a paragraph";
    EXPECT_EQ(end, e.module_bytes()) << "the buffers start right behind the load image";
    // With an empty or reversed range the loops below would check nothing and pass.
    ASSERT_LT(start, end);
    for (const MapEntry& entry : e.map) {
        // Both comparisons are strict because state and __load_image_end sit on the bounds
        // themselves.
        EXPECT_FALSE(entry.offset > start && entry.offset < end)
            << entry.name << " lies inside ProgramState";
    }
    for (uint32_t at = start; at < end; ++at) {
        // ASSERT ends the test at the first nonzero byte instead of reporting each one.
        ASSERT_EQ(e.module_byte(at), 0) << "ProgramState byte " << (at - start) << " in the file";
    }
}

TEST_F(FlashldrExe, LoadImageFitsOneSegment) {
    // Exactly 10000h bytes still fit, the last one being at offset FFFFh.
    EXPECT_LE(exe().module_bytes(), kSegmentBytes) << "tiny model: CS = DS = SS for everything";
}

// What DOS requires of the handlers it calls through vectors 23h and 24h.
struct HandlerCase {
    const char* name;
    std::vector<uint8_t> code;
};

// RETF 2 drops the flags word that INT pushed, so DOS sees the carry the handler cleared. IRET
// restores the caller's flags, so the critical error handlers answer in AL.
TEST_F(FlashldrExe, HandlersAnswerByTheDosProtocols) {
    const HandlerCase cases[] = {
        {"ignore_break", {0xF8, 0xCA, 0x02, 0x00}},    // CLC; RETF 2: carry clear, go on
        {"fail_critical_error", {0xB0, 0x03, 0xCF}},   // MOV AL,3; IRET: Fail
        {"retry_critical_error", {0xB0, 0x01, 0xCF}},  // MOV AL,1; IRET: Retry
    };
    const Exe& e = exe();
    for (const HandlerCase& c : cases) {
        const uint32_t at = e.symbol(c.name);
        // Keeps the byte loop inside the image; a handler too close to its end stops the test
        // rather than throwing.
        ASSERT_LE(at + c.code.size(), e.module_bytes()) << c.name;
        std::vector<uint8_t> found;
        for (size_t i = 0; i < c.code.size(); ++i)
            found.push_back(e.module_byte(at + i));
        EXPECT_EQ(found, c.code) << c.name << " at " << std::hex << at << "h";
    }
}

// symbol_end() depends on this order. Equal offsets are allowed, since several names may label one
// place.
TEST_F(FlashldrExe, MapIsSortedAndNamesTheProgram) {
    const Exe& e = exe();
    for (size_t i = 1; i < e.map.size(); ++i) {
        EXPECT_LE(e.map[i - 1].offset, e.map[i].offset)
            << e.map[i - 1].name << " before " << e.map[i].name;
    }
    // symbol() itself reports a missing name, so these two lines check presence as well as range.
    EXPECT_LT(e.symbol("program_start"), e.module_bytes());
    EXPECT_LT(e.symbol("program_exit"), e.module_bytes());
}

}  // namespace
