// Chip faults: every fault kind of the flash chip under each of the four
// commands, at every block's first and last byte, at both bytes the mapping
// test can reach (chip 0E000h and 1E000h) and at seeded random offsets; seeded
// pairs of faults; both mappings; every image size the write size rule takes
// that places an image differently; each command under the chip's slowest and
// spread timing. The oracle judges each command.
#include <algorithm>
#include <cstdio>

#include "bench/campaign/campaign.h"

namespace campaign {
namespace {

constexpr uint32_t kFlashBytes = 0x20000;
constexpr uint32_t kBootBlock = 0x1E000;

// The first and last byte of every block, the halves' seam, and the main
// block's byte the mapping test programs under the direct mapping (1E000h,
// the other, is the boot block's first).
constexpr uint32_t kEdges[] = {0x00000, 0x0FFFF, 0x10000, 0x1BFFF, 0x1C000, 0x1CFFF,
                               0x1D000, 0x1DFFF, 0x1E000, 0x1FFFF, 0x0E000};

struct FaultKind {
    const char* name;
    bool stuck;  // a program of the byte leaves the write state machine busy for good
    // Acts on the block that holds the offset, wherever in it: a random
    // offset picks a block, so a tenth of the random offsets, each with its
    // own chip seed where the seed decides where the failing erase stops.
    bool block;
    bool seeded;  // the chip's seed draws where the erase stops
    bool slow;    // fires in a write only after an erase wait of 110 s (1 s native, 1.5 s exe)
};
constexpr FaultKind kFaultKinds[] = {
    {"program-error", false, false, false, false}, {"bad-byte", false, false, false, false},
    {"slow", false, false, false, false},          {"slow-erase", false, true, false, true},
    {"stuck", true, false, false, true},           {"erase-error", false, true, true, false},
    {"bad-block", false, true, true, false},       {"verify", false, false, false, false},
    {"silent", false, false, false, false},
};
constexpr size_t kBlockKindShare = 10;
// A slow erase is the same run wherever in its block it falls: past the
// edges, one random offset for each command and mapping.
constexpr size_t kSlowEraseRandom = 1;

constexpr const char* kMappings[] = {"direct", "exchanged"};

// A command on the board it runs on.
struct Target {
    std::string name;
    std::string board;
    std::vector<std::string> keys;
    bool writes;      // Install or Restore: a fault can fire anywhere in the chip
    bool stuck_size;  // one of the sizes the stuck kind runs on (each such case takes ~30 s)
};

std::vector<Target> targets() {
    std::vector<Target> list = {
        {"backup", "old-backup", {"1", "enter", "y", "y"}, false, true},
        {"verify", "backed-up", {"2", "enter", "y"}, false, true},
    };
    for (const char* size : {"128k", "127k", "65k", "64k", "33k", "1k"}) {
        const bool stuck_size = std::string_view(size) == "128k" ||
                                std::string_view(size) == "64k" || std::string_view(size) == "1k";
        list.push_back({std::string("install image-") + size,
                        std::string("image-") + size,
                        {"3", "enter", "y"},
                        true,
                        stuck_size});
        list.push_back({std::string("restore image-") + size,
                        std::string("image-") + size,
                        {"4", "enter", "y"},
                        true,
                        stuck_size});
    }
    return list;
}

std::string hex_offset(uint32_t offset) {
    char text[8];
    std::snprintf(text, sizeof text, "%05X", offset);
    return text;
}

struct ChipCase {
    std::vector<std::string> faults;  // "kind@OFFSET"
    const char* mapping;
    Target target;
    std::string timing = {};  // a --chip-timing mode, or the typical figures
};

Step chip_step(const ChipCase& c) {
    Step step{{"--mapping", c.mapping}, c.target.keys};
    if (!c.timing.empty()) {
        step.options.push_back("--chip-timing");
        step.options.push_back(c.timing);
    }
    for (const std::string& fault : c.faults) {
        step.options.push_back("--fault");
        step.options.push_back(fault);
    }
    return step;
}

Verdict run_chip_case(const ChipCase& c, Backend backend, const CaseEnv& env) {
    Trial trial(env, backend, c.target.board);
    trial.power_on(chip_step(c));
    return trial.finish();
}

Case make_case(const ChipCase& c, Backend backend, const Plan& plan, bool slow) {
    std::string faults;  // "a+b", a fault given N times over "axN"
    for (size_t i = 0; i < c.faults.size();) {
        size_t same = 1;
        while (i + same < c.faults.size() && c.faults[i + same] == c.faults[i])
            ++same;
        faults += (faults.empty() ? "" : "+") + c.faults[i] +
                  (same > 1 ? "x" + std::to_string(same) : "");
        i += same;
    }
    if (!c.timing.empty()) faults += (faults.empty() ? "" : " ") + ("chip-timing " + c.timing);
    Case one{c.target.name + " " + c.mapping + " " + faults, backend,
             [c, backend](const CaseEnv& env) { return run_chip_case(c, backend, env); },
             repro_command(c.target.board, backend,
                           {with_board_options(plan.board_options, chip_step(c))})};
    one.slow = slow;
    // The probe's mapping test at its main-block byte on the direct mapping,
    // where a weak byte would otherwise pass for the boot block's lock (a
    // program error) or for a clean program (a wrong read): each is one
    // Backup that ends in the start-up refusal.
    one.in_every_sample = c.target.name == "backup" && c.mapping == std::string_view("direct") &&
                          (c.faults == std::vector<std::string>{"program-error@0E000"} ||
                           c.faults == std::vector<std::string>{"verify@0E000"});
    return one;
}

}  // namespace

Sweep chip_sweep() {
    Sweep sweep;
    sweep.key = "chip";
    sweep.name = "chip faults";
    sweep.cases = [](const Plan& plan, Backend backend) {
        const bool native = backend == Backend::Native;
        std::mt19937_64 random(plan.seed);
        auto anywhere = [&] { return uint32_t(draw(random, kFlashBytes)); };
        std::mt19937_64 seeds(plan.seed ^ 0x5EEDu);  // its own draws: the offsets stay as they were
        const bool timing_given =
            std::find(plan.board_options.begin(), plan.board_options.end(), "--chip-timing") !=
            plan.board_options.end();
        std::vector<Case> cases;
        for (const FaultKind& kind : kFaultKinds)
            for (const char* mapping : kMappings)
                for (const Target& target : targets()) {
                    // A stuck write state machine makes the loader poll to every
                    // bound it has (the rollback's six erase waits and four
                    // passes, some 800 million status reads): at the edges only,
                    // on three image sizes, and on exe at the main block's first
                    // byte (direct, 128 KB), the mapping test's byte and the boot
                    // block's edges.
                    std::vector<uint32_t> offsets(std::begin(kEdges), std::end(kEdges));
                    if (kind.stuck) {
                        if (!target.stuck_size) continue;
                        if (!native) offsets = {0x00000, 0x0E000, 0x1E000, 0x1FFFF};
                    } else {
                        size_t random_offsets = !target.writes ? 1 + (native ? 1 : 0)
                                                : native       ? plan.chip_random_native
                                                               : plan.chip_random_exe;
                        if (kind.block && target.writes) random_offsets /= kBlockKindShare;
                        if (kind.block && kind.slow)
                            random_offsets = std::min(random_offsets, kSlowEraseRandom);
                        for (size_t i = 0; i < random_offsets; ++i)
                            offsets.push_back(anywhere());
                    }
                    for (size_t i = 0; i < offsets.size(); ++i) {
                        const uint32_t offset = offsets[i];
                        // Only an Install or Restore programs past the probe.
                        const bool slow = kind.slow && target.writes && offset < kBootBlock;
                        if (slow && kind.stuck && !native &&
                            (std::string_view(mapping) != "direct" ||
                             target.board != "image-128k" || offset != 0))
                            continue;
                        ChipCase one{{std::string(kind.name) + "@" + hex_offset(offset)}, mapping,
                                     target};
                        if (kind.seeded && i >= std::size(kEdges) && !timing_given)
                            one.timing = "typical:" + std::to_string(1 + draw(seeds, 1000000));
                        cases.push_back(make_case(one, backend, plan, slow));
                    }
                }
        // A weak byte: the same program error again and again, so that the
        // rollback needs its second, third and fourth pass.
        for (const char* mapping : kMappings)
            for (const Target& target : targets()) {
                if (!target.writes) continue;
                std::vector<uint32_t> offsets;
                for (uint32_t edge : kEdges)
                    if (edge < kBootBlock && (native || edge == 0x0FFFF)) offsets.push_back(edge);
                for (size_t i = 0; i < (native ? 2u : 1u); ++i)
                    offsets.push_back(uint32_t(draw(random, kBootBlock)));
                for (int times = native ? 2 : 4; times <= 4; ++times)
                    for (uint32_t offset : offsets)
                        cases.push_back(
                            make_case({std::vector<std::string>(
                                           size_t(times), "program-error@" + hex_offset(offset)),
                                       mapping, target},
                                      backend, plan, false));
            }
        // Pairs: two faults of any kind but stuck, each at an edge or anywhere.
        for (const char* mapping : kMappings)
            for (const Target& target : targets()) {
                const size_t pairs = native ? plan.chip_pairs_native : plan.chip_pairs_exe;
                for (size_t i = 0; i < pairs; ++i) {
                    std::vector<std::string> faults;
                    bool slow = false;
                    while (faults.size() < 2) {
                        const FaultKind& kind = kFaultKinds[draw(random, std::size(kFaultKinds))];
                        if (kind.stuck) continue;
                        const uint32_t offset =
                            draw(random, 2) ? kEdges[draw(random, std::size(kEdges))] : anywhere();
                        faults.push_back(std::string(kind.name) + "@" + hex_offset(offset));
                        slow = slow || (kind.slow && target.writes && offset < kBootBlock);
                    }
                    cases.push_back(make_case({faults, mapping, target}, backend, plan, slow));
                }
            }
        // The chip at its data sheet's slowest and spread between its figures,
        // no fault: every wait of the loader must outlast the chip's longest
        // time. Two native cases under the slowest figures run in every sample.
        // (A run given its own --chip-timing has these already.)
        if (!timing_given) {
            const uint64_t spread_seed = draw(random, 1000000);
            for (const char* mapping : kMappings)
                for (const Target& target : targets()) {
                    if (target.writes && target.board != "image-128k") continue;
                    for (const std::string& timing :
                         {std::string("max"), "spread:" + std::to_string(spread_seed)}) {
                        // The native Install on the direct mapping and Backup on the
                        // exchanged one, whose copy must undo the swap.
                        const bool every_sample = native && timing == "max" &&
                                                  ((target.keys.front() == "3" &&
                                                    mapping == std::string_view("direct")) ||
                                                   (target.keys.front() == "1" &&
                                                    mapping == std::string_view("exchanged")));
                        // A sample leaves out the slow cases: this one it keeps.
                        Case one = make_case({{}, mapping, target, timing}, backend, plan,
                                             target.writes && !every_sample);
                        one.in_every_sample = every_sample;
                        cases.push_back(std::move(one));
                    }
                }
        }
        return cases;
    };
    return sweep;
}

}  // namespace campaign
