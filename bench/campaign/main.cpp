// flashldr-campaign: the fault campaign (see campaign.h), or one of its board
// folders written for flashldr-sim (--write-board, as the printed commands use).
#include <CLI/CLI.hpp>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <thread>

#include "bench/campaign/campaign.h"
#include "bench/campaign/pool.h"

namespace {

using campaign::Backend;

struct Row {
    std::string sweep;
    Backend backend;
    size_t cases = 0;
    size_t violations = 0;
    uint64_t keys = 0;
    uint64_t writes = 0;
    double seconds = 0;
};

}  // namespace

int main(int argc, char** argv) {
    CLI::App cli("Runs the fault campaign over the loader on both backends.", "flashldr-campaign");
    std::string backend_text = "both";
    cli.add_option("--backend", backend_text, "native, exe or both")
        ->check(CLI::IsMember({"native", "exe", "both"}))
        ->capture_default_str();
    campaign::Plan plan;
    cli.add_option("--seed", plan.seed, "seed of the random offsets and key sequences")
        ->capture_default_str();
    size_t sample = 0;
    CLI::Option* sample_option =
        cli.add_option("--sample", sample, "run at most N cases of each sweep on each backend");
    unsigned jobs = std::max(1u, std::thread::hardware_concurrency());
    cli.add_option("--jobs", jobs, "worker processes")->capture_default_str();
    std::vector<std::string> only;
    cli.add_option("--sweep", only, "run only these sweeps: chip, power, disk, keys (repeatable)")
        ->check(CLI::IsMember({"chip", "power", "disk", "keys"}));
    std::vector<std::string> write_board;
    cli.add_option("--write-board", write_board,
                   "write the board folder NAME into DIR and stop (the reproducing commands use "
                   "it)")
        ->type_name("NAME DIR")
        ->expected(2);
    CLI11_PARSE(cli, argc, argv);

    if (!write_board.empty()) {
        if (!campaign::write_board(write_board[0], write_board[1])) {
            std::cerr << "flashldr-campaign: no board named " << write_board[0] << "\n";
            return 2;
        }
        return 0;
    }
    if (*sample_option) plan.sample = sample;

    std::vector<Backend> backends;
    if (backend_text != "exe") backends.push_back(Backend::Native);
    if (backend_text != "native") backends.push_back(Backend::Exe);

    struct Named {
        const char* key;
        campaign::Sweep sweep;
    };
    const std::vector<Named> sweeps = {
        // The quick sweeps first: their rows are in before the long one runs.
        {"disk", campaign::disk_sweep()},
        {"keys", campaign::key_sweep()},
        {"power", campaign::power_sweep()},
        {"chip", campaign::chip_sweep()},
    };

    const std::filesystem::path scratch =
        std::filesystem::temp_directory_path() /
        ("flashldr-campaign-" + std::to_string(::getpid()));
    std::vector<Row> rows;
    std::vector<std::string> findings;
    const auto campaign_start = std::chrono::steady_clock::now();
    for (const Named& named : sweeps) {
        if (!only.empty() && std::find(only.begin(), only.end(), named.key) == only.end()) continue;
        for (Backend backend : backends) {
            std::vector<campaign::Case> cases = named.sweep.cases(plan, backend);
            campaign::take_sample(cases, plan, uint64_t(&named - sweeps.data()));
            std::stable_partition(cases.begin(), cases.end(),
                                  [](const campaign::Case& c) { return c.slow; });
            const auto start = std::chrono::steady_clock::now();
            const std::vector<campaign::Verdict> verdicts = campaign::run_pool(cases, jobs, scratch);
            Row row{named.sweep.name, backend, cases.size()};
            row.seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            for (size_t i = 0; i < cases.size(); ++i) {
                row.keys += verdicts[i].keys;
                row.writes += verdicts[i].writes;
                if (verdicts[i].ok) continue;
                ++row.violations;
                findings.push_back(std::string(campaign::backend_name(backend)) + " " +
                                   cases[i].name + ": " + verdicts[i].why + "\n    " +
                                   verdicts[i].repro);
            }
            if (named.sweep.check_all) {
                for (const std::string& finding : named.sweep.check_all(cases, verdicts)) {
                    ++row.violations;
                    findings.push_back(std::string(campaign::backend_name(backend)) + " " +
                                       finding);
                }
            }
            rows.push_back(row);
            std::fprintf(stderr, "%-12s %-6s %7zu cases %5zu violations %8.1f s\n",
                         row.sweep.c_str(), campaign::backend_name(backend), row.cases,
                         row.violations, row.seconds);
        }
    }
    std::error_code ignored;
    std::filesystem::remove_all(scratch, ignored);
    const double total =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - campaign_start).count();

    size_t violations = 0;
    std::printf("| sweep | backend | cases | keys | flash writes | violations | time (s) |\n");
    std::printf("|---|---|---:|---:|---:|---:|---:|\n");
    for (const Row& row : rows) {
        std::printf("| %s | %s | %zu | %llu | %llu | %zu | %.1f |\n", row.sweep.c_str(),
                    campaign::backend_name(row.backend), row.cases,
                    static_cast<unsigned long long>(row.keys),
                    static_cast<unsigned long long>(row.writes), row.violations, row.seconds);
        violations += row.violations;
    }
    std::printf("\nseed %llu, %u workers, %.1f s in all, %zu violations\n",
                static_cast<unsigned long long>(plan.seed), jobs, total, violations);
    if (!findings.empty()) {
        std::printf("\nViolations (each with the command that reproduces it):\n");
        for (const std::string& finding : findings)
            std::printf("- %s\n", finding.c_str());
    }
    return violations == 0 ? 0 : 1;
}
