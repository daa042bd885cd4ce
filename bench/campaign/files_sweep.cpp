// The files the commands read, at every shape that matters: a backup that
// differs from the chip in one bit at the edges of each half, of the boot
// block's range and of a dword, or nowhere; backups and images of each size
// the size rules take or refuse. Verify, Restore and Install on each, both
// mappings; the oracle judges each (Verify "compared OK" exactly when the
// chip equals the backup, a write only of a file the rule takes, and then
// the chip equals it).
#include <cstdio>

#include "bench/campaign/campaign.h"

namespace campaign {
namespace {

// Image offsets: the first byte and dword; each half's first and last, the
// boot block's range (E000h-FFFFh) at both ends; the last dword and byte.
constexpr uint32_t kFlips[] = {0x00000, 0x00003, 0x0DFFF, 0x0E000,
                               0x0FFFF, 0x10000, 0x1FFFC, 0x1FFFF};
constexpr size_t kRandomFlips = 4;
// A backup of each size: the compare size rule takes only 131,072; the
// write size rule whole KBs up to it but 0.
constexpr uint64_t kBackupSizes[] = {0, 1024, 65536, 131071, 131073, 132096};
constexpr uint64_t kImageSizes[] = {0,      1,      1023,   1024,   1025,   33792,
                                    100000, 130048, 131071, 131072, 131073, 132096};

constexpr const char* kMappings[] = {"direct", "exchanged"};

struct FileCase {
    std::string board;
    std::vector<std::string> keys;
    const char* mapping;
};

Verdict run_file_case(const FileCase& c, Backend backend, const CaseEnv& env) {
    Trial trial(env, backend, c.board);
    trial.power_on(Step{{"--mapping", c.mapping}, c.keys});
    return trial.finish();
}

}  // namespace

Sweep files_sweep() {
    Sweep sweep;
    sweep.key = "files";
    sweep.name = "files";
    sweep.cases = [](const Plan& plan, Backend backend) {
        const std::vector<std::string> verify = {"2", "enter", "y"};
        const std::vector<std::string> install = {"3", "enter", "y"};
        const std::vector<std::string> restore = {"4", "enter", "y"};
        std::vector<std::pair<std::string, std::vector<std::string>>> list = {
            {"backed-up", verify}};
        std::mt19937_64 random(plan.seed * 11);
        std::vector<uint32_t> flips(std::begin(kFlips), std::end(kFlips));
        for (size_t i = 0; i < kRandomFlips; ++i)
            flips.push_back(uint32_t(draw(random, 0x20000)));
        for (uint32_t flip : flips) {
            char name[24];
            std::snprintf(name, sizeof name, "backup-flip-%05X", flip);
            list.push_back({name, verify});
            list.push_back({name, restore});
        }
        for (uint64_t bytes : kBackupSizes) {
            list.push_back({"backup-bytes-" + std::to_string(bytes), verify});
            list.push_back({"backup-bytes-" + std::to_string(bytes), restore});
        }
        for (uint64_t bytes : kImageSizes)
            list.push_back({"image-bytes-" + std::to_string(bytes), install});
        std::vector<Case> cases;
        for (const char* mapping : kMappings)
            for (const auto& [board, keys] : list) {
                const FileCase c{board, keys, mapping};
                const char* command = keys[0] == "2"   ? "verify"
                                      : keys[0] == "3" ? "install"
                                                       : "restore";
                cases.push_back(
                    {std::string(command) + " " + board + " " + mapping, backend,
                     [c, backend](const CaseEnv& env) { return run_file_case(c, backend, env); },
                     repro_command(board, backend,
                                   {with_board_options(plan.board_options,
                                                       Step{{"--mapping", mapping}, keys})})});
            }
        return cases;
    };
    return sweep;
}

}  // namespace campaign
