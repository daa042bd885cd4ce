// FLASHLDR.EXE's machine services as the processor will run them: each mapped
// service is disassembled from the file (objdump, 16-bit code) and walked in
// order with a small model of what the registers hold: constants, the load
// segment, the caller's arguments. The expectations are the processor's rules
// for loading 4 GB limits from real mode, DOS's register interface and the
// convention that compiled code finds DS = ES = the load segment after every
// service call.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/exe/exe_file.h"

namespace {

using exe_file::Exe;

struct Instruction {
    uint32_t address;  // file offset, as objdump counts in a binary file
    std::string mnemonic;
    std::vector<std::string> operands;  // AT&T order: destination last
    std::string text;
};

// Splits "a,(b,c),d" at the commas outside parentheses.
std::vector<std::string> split_operands(const std::string& list) {
    std::vector<std::string> operands;
    std::string current;
    int depth = 0;
    for (char c : list) {
        if (c == '(') ++depth;
        if (c == ')') --depth;
        if (c == ',' && depth == 0) {
            operands.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty()) operands.push_back(current);
    return operands;
}

std::vector<Instruction> disassemble(const Exe& exe, const std::string& name) {
    const uint32_t start = exe.header_bytes() + exe.symbol(name);
    const uint32_t stop = exe.header_bytes() + exe.symbol_end(name);
    std::ostringstream command;
    command << "objdump -D -b binary -mi386 -Maddr16,data16 --start-address=" << start
            << " --stop-address=" << stop << " " << FLASHLDR_EXE_PATH << " 2>&1";
    std::vector<Instruction> code;
    FILE* pipe = popen(command.str().c_str(), "r");
    if (!pipe) return code;
    // "     b35:\t67 66 f3 a5          \trep movsl %ds:(%esi),%es:(%edi)"
    const std::regex line_format(R"(^\s*([0-9a-f]+):\t[0-9a-f ]+\t(\S+(?: \S+)?)\s*(\S*)\s*$)");
    const std::regex prefixed("(rep|repz|repnz|addr32|data32) \\S+");
    char buffer[512];
    while (fgets(buffer, sizeof buffer, pipe)) {
        std::string line(buffer);
        if (!line.empty() && line.back() == '\n') line.pop_back();
        std::smatch match;
        if (!std::regex_match(line, match, line_format)) continue;
        Instruction insn;
        insn.address = uint32_t(std::stoul(match[1], nullptr, 16));
        std::string head = match[2];
        std::string tail = match[3];
        // "mov %ax,%ds" arrives as head "mov", tail "%ax,%ds"; "rep movsl ..." as
        // head "rep movsl": a second word is an operand unless it follows a prefix.
        const size_t space = head.find(' ');
        if (space != std::string::npos && !std::regex_match(head, prefixed)) {
            tail = head.substr(space + 1) + tail;
            head = head.substr(0, space);
        }
        insn.mnemonic = head;
        insn.operands = split_operands(tail);
        insn.text = tail.empty() ? head : head + " " + tail;
        code.push_back(insn);
    }
    pclose(pipe);
    return code;
}

// --- What a register holds -------------------------------------------------------

struct Value {
    enum Kind { Unknown, Constant, LoadSegment, Argument } kind = Unknown;
    uint32_t number = 0;  // the constant, or the argument register's index
    int width = 32;       // an argument narrowed by movzwl/movzbl has 16 or 8
    bool operator==(const Value&) const = default;
};

Value constant(uint32_t number) {
    return Value{Value::Constant, number, 32};
}
Value argument(uint32_t index, int width = 32) {
    return Value{Value::Argument, index, width};
}
const Value kLoadSegment{Value::LoadSegment, 0, 16};

std::string describe(const Value& v);
void PrintTo(const Value& v, std::ostream* out) {
    *out << describe(v);
}

std::string describe(const Value& v) {
    std::ostringstream out;
    switch (v.kind) {
        case Value::Unknown:
            return "unknown";
        case Value::Constant:
            out << std::hex << std::uppercase << v.number << "h";
            return out.str();
        case Value::LoadSegment:
            return "the load segment";
        case Value::Argument:
            out << "argument register " << v.number << " (" << v.width << " bits)";
            return out.str();
    }
    return "?";
}

// Register name -> the register it is part of ("%ah" -> "a"), or "" for none.
std::string family(const std::string& operand) {
    static const std::map<std::string, std::string> names = {
        {"%eax", "a"},  {"%ax", "a"},  {"%al", "a"},   {"%ah", "a"},  {"%ebx", "b"},  {"%bx", "b"},
        {"%bl", "b"},   {"%bh", "b"},  {"%ecx", "c"},  {"%cx", "c"},  {"%cl", "c"},   {"%ch", "c"},
        {"%edx", "d"},  {"%dx", "d"},  {"%dl", "d"},   {"%dh", "d"},  {"%esi", "si"}, {"%si", "si"},
        {"%edi", "di"}, {"%di", "di"}, {"%ebp", "bp"}, {"%bp", "bp"}, {"%esp", "sp"}, {"%sp", "sp"},
        {"%ds", "ds"},  {"%es", "es"}, {"%fs", "fs"},  {"%gs", "gs"}, {"%ss", "ss"},  {"%cs", "cs"},
    };
    auto found = names.find(operand);
    return found == names.end() ? "" : found->second;
}

std::optional<uint32_t> immediate(const std::string& operand) {
    if (operand.size() < 2 || operand[0] != '$') return std::nullopt;
    return uint32_t(std::stoul(operand.substr(1), nullptr, 0));
}

// The registers as a function finds them: compiled code calls with DS = ES =
// SS = CS = the load segment and passes its first three arguments in EAX,
// EDX and ECX (-mregparm=3; a returned struct's address takes EAX).
struct Machine {
    std::map<std::string, Value> reg{
        {"a", argument(0)},   {"d", argument(1)},   {"c", argument(2)},  {"ds", kLoadSegment},
        {"es", kLoadSegment}, {"ss", kLoadSegment}, {"cs", kLoadSegment}};
    std::vector<Value> stack;
    bool direction_clear = false;  // not assumed: DF is whatever the caller left

    Value get(const std::string& name) const {
        auto found = reg.find(name);
        return found == reg.end() ? Value{} : found->second;
    }

    // Byte writes into a known constant keep it known.
    void write_byte(const std::string& operand, uint32_t byte) {
        const std::string r = family(operand);
        Value v = get(r);
        if (v.kind != Value::Constant) {
            reg[r] = Value{};
            return;
        }
        const int shift = operand.back() == 'h' ? 8 : 0;
        v.number = (v.number & ~(0xFFu << shift)) | (byte & 0xFF) << shift;
        reg[r] = v;
    }

    void step(const Instruction& insn) {
        const std::string& m = insn.mnemonic;
        const auto& ops = insn.operands;
        const std::string dst = ops.empty() ? "" : family(ops.back());
        const std::string src = ops.size() == 2 ? family(ops[0]) : "";
        const bool byte_dst = !ops.empty() && ops.back().size() == 3 &&
                              (ops.back()[2] == 'l' || ops.back()[2] == 'h');
        if (m == "test" || m == "cmp" || m.rfind("j", 0) == 0) {
            // flags and control flow only
        } else if (m == "cld") {
            direction_clear = true;
        } else if (m == "std") {
            direction_clear = false;
        } else if (m == "push") {
            stack.push_back(ops.size() == 1 && family(ops[0]) != "" ? get(family(ops[0]))
                                                                    : Value{});
        } else if (m == "pushf" || m == "pushfw" || m == "pushfl") {
            stack.push_back(Value{});
        } else if (m == "pop" && !dst.empty()) {
            reg[dst] = stack.empty() ? Value{} : stack.back();
            if (!stack.empty()) stack.pop_back();
        } else if (m == "mov" && ops.size() == 2 && !dst.empty()) {
            if (auto imm = immediate(ops[0])) {
                if (byte_dst) {
                    write_byte(ops[1], *imm);
                } else {
                    reg[dst] = constant(*imm);
                }
            } else if (!src.empty() && !byte_dst) {
                reg[dst] = get(src);
            } else {
                reg[dst] = Value{};
            }
        } else if ((m == "movzwl" || m == "movzbl") && !dst.empty()) {
            Value v = src.empty() ? Value{} : get(src);
            const int width = m == "movzwl" ? 16 : 8;
            if (v.kind == Value::Argument) v.width = std::min(v.width, width);
            if (v.kind == Value::Constant) v.number &= width == 16 ? 0xFFFFu : 0xFFu;
            reg[dst] = v;
        } else if ((m == "xor" || m == "sub") && ops.size() == 2 && src == dst && !dst.empty()) {
            reg[dst] = constant(0);
        } else if (m == "or" && ops.size() == 2 && immediate(ops[0]) && !dst.empty()) {
            Value v = get(dst);
            if (v.kind == Value::Constant) {
                const int shift = ops[1].back() == 'h' ? 8 : 0;
                v.number |= *immediate(ops[0]) << shift;
                reg[dst] = v;
            } else {
                reg[dst] = Value{};
            }
        } else if (m == "int") {
            for (const char* r : {"a", "b", "c", "d", "si", "di"})
                reg[r] = Value{};
        } else if (m.rfind("rep", 0) == 0 || std::regex_match(m, std::regex("(movs|cmps)[bwl]"))) {
            for (const char* r : {"c", "si", "di"})
                reg[r] = Value{};
        } else if (!dst.empty() && dst != "sp") {
            reg[dst] = Value{};
        }
    }
};

// Runs a service instruction by instruction; `at` sees the machine before each one.
template <typename Visit>
void walk(const std::vector<Instruction>& code, Visit at) {
    Machine machine;
    for (size_t i = 0; i < code.size(); ++i) {
        at(i, machine);
        machine.step(code[i]);
    }
}

bool writes_segment(const Instruction& insn, const std::string& segment) {
    return (insn.mnemonic == "mov" || insn.mnemonic == "pop") && !insn.operands.empty() &&
           family(insn.operands.back()) == segment;
}

bool is_return(const Instruction& insn) {
    return insn.mnemonic == "ret" || insn.mnemonic == "retl" || insn.mnemonic == "retw";
}

std::string listing(const std::vector<Instruction>& code) {
    std::ostringstream out;
    for (const Instruction& insn : code)
        out << "\n  " << std::hex << insn.address << ": " << insn.text;
    return out.str();
}

class FlashldrServices : public testing::Test {
protected:
    static void SetUpTestSuite() { exe_ = new Exe(exe_file::load()); }
    static void TearDownTestSuite() { delete exe_; }
    void SetUp() override { ASSERT_FALSE(exe_->map.empty()) << FLASHLDR_MAP_PATH << " missing"; }

    // The service's code; fails the test when it is not in the map.
    static std::vector<Instruction> code_of(const std::string& name) {
        if (!exe_->has(name)) {
            ADD_FAILURE() << name << " is not linked into FLASHLDR.EXE";
            return {};
        }
        std::vector<Instruction> code = disassemble(*exe_, name);
        EXPECT_FALSE(code.empty()) << "objdump gave no code for " << name;
        return code;
    }
    static Exe* exe_;
};
Exe* FlashldrServices::exe_ = nullptr;

// Every service that contains asm: the DOS backend's whole boundary.
const char* const kServices[] = {
    "get_video_mode",
    "set_video_mode",
    "read_equipment_byte",
    "read_key",
    "key_waiting",
    "file_create",
    "file_open",
    "file_read",
    "file_write",
    "file_seek",
    "file_close",
    "file_delete",
    "file_rename",
    "memory_top",
    "read_vector",
    "write_vector",
    "put_cell",
    "port_read8",
    "port_write8",
    "port_read32",
    "port_write32",
    "io_delay",
    "code_linear_address",
    "load_flat_limits",
    "select_flat_segment",
    "phys_read8",
    "phys_write8",
    "phys_read32",
    "phys_copy32",
    "phys_compare32",
    "machine_status_word",
    "disable_interrupts",
    "enable_interrupts",
    "interrupts_enabled",
    "flush_caches",
    "entry_psp_segment",
    "load_image_end",
    "handler_address",
};

// The services the portable code will call once the flash routines and the
// image files exist; the image keeps them before that.
const char* const kRetained[] = {
    "file_create",         "file_open",        "file_read",           "file_write",
    "file_seek",           "file_close",       "file_delete",         "file_rename",
    "code_linear_address", "load_flat_limits", "select_flat_segment", "phys_read8",
    "phys_write8",         "phys_read32",      "phys_copy32",         "phys_compare32",
    "machine_status_word", "flush_caches",     "halt_processor",
};

TEST_F(FlashldrServices, EveryServiceIsInTheImage) {
    for (const char* name : kRetained)
        EXPECT_TRUE(exe_->has(name)) << name << " must be linked even before its first caller";
}

// Compiled code's string instructions and every data access rely on DS and ES
// holding the load segment, SS its stack; GS belongs to the phys_* services.
TEST_F(FlashldrServices, ServicesLeaveCompiledCodeItsSegmentRegisters) {
    for (const char* name : kServices) {
        if (!exe_->has(name)) continue;  // not linked: no caller yet
        const std::vector<Instruction> code = disassemble(*exe_, name);
        walk(code, [&](size_t i, const Machine& m) {
            const Instruction& insn = code[i];
            if (is_return(insn)) {
                EXPECT_EQ(m.get("ds"), kLoadSegment)
                    << name << " returns at " << std::hex << insn.address << " with DS "
                    << describe(m.get("ds")) << listing(code);
                EXPECT_EQ(m.get("es"), kLoadSegment)
                    << name << " returns at " << std::hex << insn.address << " with ES "
                    << describe(m.get("es")) << listing(code);
            }
            EXPECT_FALSE(writes_segment(insn, "ss")) << name << " loads SS: " << insn.text;
            const std::string sname = name;
            if (sname != "select_flat_segment" && sname != "load_flat_limits") {
                EXPECT_FALSE(writes_segment(insn, "gs"))
                    << name << " loads GS, the phys_* services' flat segment: " << insn.text;
            }
        });
    }
}

bool writes_cr0(const Instruction& insn) {
    return insn.mnemonic == "mov" && insn.operands.size() == 2 && insn.operands[1] == "%cr0";
}

TEST_F(FlashldrServices, LoadFlatLimitsLoadsTheLimitsInAProtectedModeWindow) {
    const std::vector<Instruction> code = code_of("load_flat_limits");
    ASSERT_FALSE(code.empty());
    std::vector<size_t> cr0_writes;
    std::optional<size_t> lgdt;
    for (size_t i = 0; i < code.size(); ++i) {
        if (writes_cr0(code[i])) cr0_writes.push_back(i);
        if (code[i].mnemonic.rfind("lgdt", 0) == 0) lgdt = i;
    }
    ASSERT_EQ(cr0_writes.size(), 2u) << "one write sets PE, one clears it" << listing(code);
    ASSERT_TRUE(lgdt.has_value()) << "no LGDT" << listing(code);
    EXPECT_EQ(code[*lgdt].mnemonic, "lgdtl")
        << "with a 16-bit operand LGDT loads only 24 bits of the table's base" << listing(code);
    EXPECT_LT(*lgdt, cr0_writes[0]) << "the table must be loaded before PE is set";

    const size_t on = cr0_writes[0];
    const size_t off = cr0_writes[1];
    for (size_t write : cr0_writes) {
        // A jump right behind the CR0 write discards what was fetched in the old mode.
        ASSERT_LT(write + 2, code.size());
        const Instruction& jump = code[write + 1];
        EXPECT_EQ(jump.mnemonic, "jmp") << "after " << code[write].text << listing(code);
        if (jump.mnemonic == "jmp" && jump.operands.size() == 1) {
            EXPECT_EQ(std::stoul(jump.operands[0], nullptr, 16), code[write + 2].address)
                << "the jump must go to the next instruction" << listing(code);
        }
    }

    std::map<std::string, Value> loaded;  // segment -> what it got in the window
    walk(code, [&](size_t i, const Machine& m) {
        const Instruction& insn = code[i];
        if (i == on) {
            EXPECT_EQ(m.get("ds"), kLoadSegment);
            const Value pe = m.get(family(insn.operands[0]));
            // CR0 was read and OR-ed with 1: the value is not a constant.
            EXPECT_NE(pe.kind, Value::Constant) << "CR0 must be read, not replaced";
        }
        if (i > on && i < off) {
            for (const std::string segment : {"ds", "es", "fs", "gs"}) {
                if (writes_segment(insn, segment))
                    loaded[segment] = m.get(family(insn.operands[0]));
            }
            const bool touches_memory = insn.text.find('(') != std::string::npos ||
                                        insn.mnemonic == "push" || insn.mnemonic == "pop" ||
                                        insn.mnemonic == "call" || insn.mnemonic == "calll" ||
                                        insn.mnemonic == "int";
            EXPECT_FALSE(touches_memory)
                << "between PE on and PE off nothing may reach memory: " << insn.text;
        }
    });
    for (const std::string segment : {"ds", "es", "fs", "gs"}) {
        EXPECT_EQ(loaded[segment], constant(0x08))
            << segment << " must be loaded with selector 08h while PE is set, got "
            << describe(loaded[segment]) << listing(code);
    }

    // Bit 0 set before the first write, cleared before the second.
    bool set = false;
    bool cleared = false;
    for (size_t i = 0; i < code.size(); ++i) {
        const auto imm = code[i].operands.empty() ? std::nullopt : immediate(code[i].operands[0]);
        if (!imm) continue;
        if (code[i].mnemonic == "or" && (*imm & 1) && i < on) set = true;
        if (code[i].mnemonic == "and" && !(*imm & 1) && i > on && i < off) cleared = true;
    }
    EXPECT_TRUE(set) << "PE (CR0 bit 0) is never set" << listing(code);
    EXPECT_TRUE(cleared) << "PE (CR0 bit 0) is never cleared" << listing(code);
}

// One instruction in each service that must be there, in the form the
// hardware needs.
struct InstructionCase {
    const char* service;
    const char* pattern;  // regex over "mnemonic operands"
    const char* why;
};

TEST_F(FlashldrServices, ProcessorAndPhysicalMemoryUseTheRightInstructionForms) {
    const InstructionCase cases[] = {
        {"flush_caches", "wbinvd", "the cache flush is WBINVD (0F 09)"},
        {"machine_status_word", "smsw %ax", "the machine status word comes from SMSW"},
        {"halt_processor", "hlt", "the processor stops with HLT"},
        {"phys_read8", R"(mov %gs:\(%e[a-z]{2}\),%[a-d]l)",
         "a byte read through GS with a 32-bit offset (67h prefix)"},
        {"phys_write8", R"(mov %[a-d]l,%gs:\(%e[a-z]{2}\))",
         "a byte write through GS with a 32-bit offset (67h prefix)"},
        {"phys_read32", R"(mov %gs:\(%e[a-z]{2}\),%e[a-z]{2})",
         "a dword read through GS with a 32-bit offset (67h prefix)"},
        {"phys_copy32", R"(rep movsl %ds:\(%esi\),%es:\(%edi\))",
         "REP MOVSD with 32-bit ESI, EDI and ECX (67h prefix)"},
        {"phys_compare32", R"(repz cmpsl %es:\(%edi\),%ds:\(%esi\))",
         "REPE CMPSD with 32-bit ESI, EDI and ECX (67h prefix)"},
    };
    for (const InstructionCase& c : cases) {
        const std::vector<Instruction> code = code_of(c.service);
        const std::regex pattern(c.pattern);
        bool found = false;
        for (const Instruction& insn : code)
            found = found || std::regex_match(insn.text, pattern);
        EXPECT_TRUE(found) << c.service << ": " << c.why << listing(code);
    }
}

// The 32-bit physical address must reach the instruction whole: a 16-bit
// offset would read the bottom 64 KB instead of the flash window.
TEST_F(FlashldrServices, PhysAccessUsesTheWholeAddressThroughGsZero) {
    const std::regex gs_offset(R"(%gs:\((%e[a-z]{2})\))");
    for (const char* name : {"phys_read8", "phys_write8", "phys_read32"}) {
        const std::vector<Instruction> code = code_of(name);
        bool accessed = false;
        walk(code, [&](size_t i, const Machine& m) {
            for (const std::string& operand : code[i].operands) {
                std::smatch match;
                if (!std::regex_match(operand, match, gs_offset)) continue;
                accessed = true;
                EXPECT_EQ(m.get(family(match[1])), argument(0))
                    << name << ": the offset register must hold the address argument, holds "
                    << describe(m.get(family(match[1]))) << listing(code);
            }
        });
        EXPECT_TRUE(accessed) << name << " makes no access through GS" << listing(code);
    }
    const std::vector<Instruction> code = code_of("select_flat_segment");
    walk(code, [&](size_t i, const Machine& m) {
        if (is_return(code[i])) {
            EXPECT_EQ(m.get("gs"), constant(0)) << "GS must end with base 0" << listing(code);
        }
    });
}

TEST_F(FlashldrServices, BulkMovesRunAscendingWithDsAndEsAtBaseZero) {
    for (const char* name : {"phys_copy32", "phys_compare32"}) {
        const std::vector<Instruction> code = code_of(name);
        bool moved = false;
        walk(code, [&](size_t i, const Machine& m) {
            const Instruction& insn = code[i];
            if (insn.mnemonic.rfind("rep", 0) != 0) return;
            moved = true;
            EXPECT_EQ(m.get("ds"), constant(0)) << name << ": DS at " << insn.text;
            EXPECT_EQ(m.get("es"), constant(0)) << name << ": ES at " << insn.text;
            EXPECT_TRUE(m.direction_clear) << name << ": DF must be cleared before " << insn.text;
            EXPECT_EQ(m.get("si"), argument(name == std::string("phys_copy32") ? 1 : 0))
                << name << ": ESI must hold the source (first) address";
            EXPECT_EQ(m.get("di"), argument(name == std::string("phys_copy32") ? 0 : 1))
                << name << ": EDI must hold the destination (second) address";
            EXPECT_EQ(m.get("c"), argument(2)) << name << ": ECX must hold the dword count";
        });
        EXPECT_TRUE(moved) << name << " has no repeated string instruction" << listing(code);
    }
}

// The registers at the service's INT 21h, as DOS reads them.
struct DosCallCase {
    const char* service;
    uint8_t ah;
    std::optional<uint8_t> al;
    std::optional<Value> bx, cx, dx;
    Value ds;
};

TEST_F(FlashldrServices, DosFileServicesPassDosItsRegisters) {
    // A returned DosResult's address arrives in EAX, pushing the arguments one
    // register on: the first lands in EDX, the second in ECX.
    const Value name_after_result = argument(1);
    const DosCallCase cases[] = {
        {"file_create", 0x3C, std::nullopt, std::nullopt, constant(0), name_after_result,
         kLoadSegment},
        {"file_open", 0x3D, 0x00, std::nullopt, std::nullopt, name_after_result, kLoadSegment},
        // DS:DX = buffer_segment:0000.
        {"file_read", 0x3F, std::nullopt, argument(1), std::nullopt, constant(0), argument(2, 16)},
        {"file_write", 0x40, std::nullopt, argument(1), std::nullopt, constant(0), argument(2, 16)},
        // CX:DX = offset 0 from the origin.
        {"file_seek", 0x42, std::nullopt, argument(1), constant(0), constant(0), kLoadSegment},
        {"file_close", 0x3E, std::nullopt, argument(1), std::nullopt, std::nullopt, kLoadSegment},
        {"file_delete", 0x41, std::nullopt, std::nullopt, std::nullopt, name_after_result,
         kLoadSegment},
        // ES:DI, the new name, is DS:second argument; ES is never loaded.
        {"file_rename", 0x56, std::nullopt, std::nullopt, std::nullopt, name_after_result,
         kLoadSegment},
    };
    for (const DosCallCase& c : cases) {
        const std::vector<Instruction> code = code_of(c.service);
        int calls = 0;
        walk(code, [&](size_t i, const Machine& m) {
            if (code[i].text != "int $0x21") return;
            ++calls;
            const Value ax = m.get("a");
            // file_seek builds AX from the origin argument; its AH cannot be followed.
            if (std::string(c.service) != "file_seek") {
                EXPECT_EQ(ax.kind, Value::Constant) << c.service << listing(code);
                EXPECT_EQ(ax.number >> 8 & 0xFF, c.ah) << c.service << ": AH" << listing(code);
                if (c.al) {
                    EXPECT_EQ(ax.number & 0xFF, *c.al) << c.service << ": AL";
                }
            }
            if (c.bx) {
                EXPECT_EQ(m.get("b"), *c.bx)
                    << c.service << ": BX is " << describe(m.get("b")) << listing(code);
            }
            if (c.cx) {
                EXPECT_EQ(m.get("c"), *c.cx)
                    << c.service << ": CX is " << describe(m.get("c")) << listing(code);
            }
            if (c.dx) {
                EXPECT_EQ(m.get("d"), *c.dx)
                    << c.service << ": DX is " << describe(m.get("d")) << listing(code);
            }
            EXPECT_EQ(m.get("ds"), c.ds)
                << c.service << ": DS is " << describe(m.get("ds")) << listing(code);
        });
        EXPECT_EQ(calls, 1) << c.service << " must call DOS once" << listing(code);
    }
}

}  // namespace
