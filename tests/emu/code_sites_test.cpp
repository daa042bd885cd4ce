// Where the emulator hooks a program's code: decoded from known instruction
// starts, only real instructions are sites; scanned byte by byte, every byte
// that could begin one is.
#include "emu/code_sites.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/common/case_name.h"

namespace emu_test {
namespace {

using emu::kAfterCr0Write;
using emu::kAfterPortAccess;
using emu::kSmsw;
using emu::kWbinvd;
using Sites = std::map<uint32_t, uint8_t>;

struct SitesCase {
    std::string name;
    std::vector<uint8_t> code;
    std::vector<uint32_t> starts;
    Sites expected;
};

std::ostream& operator<<(std::ostream& out, const SitesCase& c) {
    return out << c.name;
}

class CodeSitesTest : public ::testing::TestWithParam<SitesCase> {};

TEST_P(CodeSitesTest, AreWhereTheInstructionsAre) {
    const SitesCase& c = GetParam();
    EXPECT_EQ(emu::find_code_sites(c.code, c.starts), c.expected);
}

const std::vector<uint8_t> kImmediateOfInOpcodes = {
    0xB8, 0xEC, 0xEC,  // mov ax, 0ECECh: two IN AL,DX opcodes as data
    0x39, 0xC8,        // cmp ax, cx: a loop head behind them
    0x75, 0xF9,        // jne back to the mov
};

INSTANTIATE_TEST_SUITE_P(
    Decoded, CodeSitesTest,
    ::testing::Values(
        SitesCase{"in_al_dx", {0xEC, 0xC3}, {0}, {{1, kAfterPortAccess}}},
        SitesCase{"in_eax_dx", {0x66, 0xED, 0xC3}, {0}, {{2, kAfterPortAccess}}},
        SitesCase{"in_al_imm", {0xE4, 0x64, 0xC3}, {0}, {{2, kAfterPortAccess}}},
        SitesCase{"out_dx_eax", {0x66, 0xEF, 0xC3}, {0}, {{2, kAfterPortAccess}}},
        SitesCase{"out_imm_al", {0xE6, 0x80, 0xC3}, {0}, {{2, kAfterPortAccess}}},
        SitesCase{"out_delay_port_al", {0xE6, 0xEB, 0xC3}, {0}, {}},
        SitesCase{"out_delay_port_ax", {0xE7, 0xEB, 0xC3}, {0}, {}},
        SitesCase{"mov_cr0_ecx", {0x0F, 0x22, 0xC1, 0xC3}, {0}, {{3, kAfterCr0Write}}},
        SitesCase{"mov_ecx_cr0_reads_only", {0x0F, 0x20, 0xC1, 0xC3}, {0}, {}},
        SitesCase{"mov_cr3_eax", {0x0F, 0x22, 0xD8, 0xC3}, {0}, {}},
        SitesCase{"lmsw_ax", {0x0F, 0x01, 0xF0, 0xC3}, {0}, {{3, kAfterCr0Write}}},
        SitesCase{"lmsw_bx_disp8", {0x0F, 0x01, 0x77, 0x04, 0xC3}, {0}, {{4, kAfterCr0Write}}},
        SitesCase{"smsw_eax_at_its_prefix", {0x90, 0x66, 0x0F, 0x01, 0xE0}, {0}, {{1, kSmsw}}},
        SitesCase{"smsw_to_memory", {0x0F, 0x01, 0x27, 0xC3}, {0}, {}},
        SitesCase{"wbinvd", {0x90, 0x0F, 0x09}, {0}, {{1, kWbinvd}}},
        SitesCase{"port_opcodes_in_an_immediate", kImmediateOfInOpcodes, {0}, {}},
        // The first start's instruction runs into the second: each is decoded.
        SitesCase{"each_start_decoded_on_its_own",
                  {0xB8, 0x00, 0xEC, 0xC3},
                  {0, 2},
                  {{3, kAfterPortAccess}}},
        SitesCase{"bytes_before_the_first_start_scanned",
                  {0xEC, 0xEC, 0xC3},
                  {2},
                  {{1, kAfterPortAccess}, {2, kAfterPortAccess}}},
        // 0F 04 is no instruction: from there on the symbol is scanned (decoded
        // on, 04 ECh would be one instruction), the next one decoded again.
        SitesCase{"rest_of_a_symbol_scanned_from_no_instruction",
                  {0x0F, 0x04, 0xEC, 0xC3, 0xB0, 0xEC, 0xC3},
                  {0, 4},
                  {{3, kAfterPortAccess}}},
        SitesCase{"start_past_the_code_ignored", {0xEC}, {0, 5}, {{1, kAfterPortAccess}}}),
    [](const auto& info) { return test_support::case_name(info.param.name); });

// Without a map every candidate is hooked, the loop head behind the
// immediate as well: the scan misses nothing but pays at every pass.
INSTANTIATE_TEST_SUITE_P(
    Scanned, CodeSitesTest,
    ::testing::Values(SitesCase{"port_opcodes_in_an_immediate",
                                kImmediateOfInOpcodes,
                                {},
                                {{2, kAfterPortAccess}, {3, kAfterPortAccess}}},
                      SitesCase{"out_delay_port_al", {0xE6, 0xEB, 0xC3}, {}, {}},
                      SitesCase{"smsw_eax_at_each_possible_start",
                                {0x90, 0x66, 0x0F, 0x01, 0xE0},
                                {},
                                {{1, kSmsw}, {2, kSmsw}}},
                      SitesCase{"mov_cr0_ecx", {0x0F, 0x22, 0xC1}, {}, {{3, kAfterCr0Write}}}),
    [](const auto& info) { return test_support::case_name(info.param.name); });

}  // namespace
}  // namespace emu_test
