// flashldr-campaign: the fault campaign (see campaign.h), one deterministic
// slice of it (--shard K/N, --json), the slices' JSON merged into one table
// (--merge), or one of its board folders written for flashldr-sim
// (--write-board, as the printed commands use).
#include <CLI/CLI.hpp>

#include <sys/statvfs.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <thread>

#include "bench/campaign/campaign.h"
#include "bench/campaign/pool.h"

namespace {

using campaign::Backend;
using Json = nlohmann::ordered_json;

constexpr int kFormat = 1;  // of the --json files

struct Row {
    std::string sweep;
    std::string backend;
    uint64_t cases = 0;
    uint64_t keys = 0;
    uint64_t writes = 0;
    uint64_t violations = 0;
    double seconds = 0;
};

struct Finding {
    std::string sweep;
    std::string backend;
    std::string name;  // the case's; empty for a finding about the sweep as a whole
    std::string why;
    std::string repro;
};

// A stable salt for a sweep's sample.
uint64_t salt_of(const std::string& key) {
    uint64_t hash = 0xCBF29CE484222325ull;
    for (char c : key)
        hash = (hash ^ uint8_t(c)) * 0x100000001B3ull;
    return hash;
}

void print_table(const std::vector<Row>& rows, const std::vector<Finding>& findings,
                 const std::string& footer) {
    std::printf("| sweep | backend | cases | keys | flash writes | violations | time (s) |\n");
    std::printf("|---|---|---:|---:|---:|---:|---:|\n");
    for (const Row& row : rows)
        std::printf("| %s | %s | %llu | %llu | %llu | %llu | %.1f |\n", row.sweep.c_str(),
                    row.backend.c_str(), static_cast<unsigned long long>(row.cases),
                    static_cast<unsigned long long>(row.keys),
                    static_cast<unsigned long long>(row.writes),
                    static_cast<unsigned long long>(row.violations), row.seconds);
    std::printf("\n%s, %zu violations\n", footer.c_str(), findings.size());
    if (findings.empty()) return;
    std::printf("\nViolations (each with the command that reproduces it):\n");
    for (const Finding& f : findings) {
        std::printf("- %s %s%s%s: %s\n", f.backend.c_str(), f.sweep.c_str(),
                    f.name.empty() ? "" : ", ", f.name.c_str(), f.why.c_str());
        if (!f.repro.empty()) std::printf("    %s\n", f.repro.c_str());
    }
}

Json to_json(const Row& r) {
    return Json{{"sweep", r.sweep},    {"backend", r.backend}, {"cases", r.cases},
                {"keys", r.keys},      {"writes", r.writes},   {"violations", r.violations},
                {"seconds", r.seconds}};
}

Json to_json(const Finding& f) {
    return Json{{"sweep", f.sweep},
                {"backend", f.backend},
                {"case", f.name},
                {"why", f.why},
                {"repro", f.repro}};
}

// The slices of one campaign (same seed, sample, sweeps, board options and
// N), all of them, each once, into one table. Returns the exit status.
int merge(const std::vector<std::string>& files) {
    std::vector<Row> rows;
    std::vector<Finding> findings;
    std::optional<Json> campaign;  // what every slice must share
    std::set<uint64_t> slices;
    uint64_t count = 0;
    for (const std::string& file : files) {
        Json slice;
        try {
            std::ifstream in(file);
            if (!in) throw std::runtime_error("cannot read it");
            slice = Json::parse(in);
        } catch (const std::exception& error) {
            std::cerr << "flashldr-campaign: " << file << ": " << error.what() << "\n";
            return 2;
        }
        if (slice.value("format", 0) != kFormat) {
            std::cerr << "flashldr-campaign: " << file << " is no slice of this campaign\n";
            return 2;
        }
        const Json shared = slice["campaign"];
        if (campaign && shared != *campaign) {
            std::cerr << "flashldr-campaign: " << file
                      << " is a slice of another campaign (seed, sample, sweeps, options or N)\n";
            return 2;
        }
        campaign = shared;
        count = shared["shards"];
        const uint64_t k = slice["shard"];
        if (!slices.insert(k).second) {
            std::cerr << "flashldr-campaign: slice " << k << "/" << count << " given twice\n";
            return 2;
        }
        for (const Json& r : slice["rows"]) {
            Row row{r["sweep"], r["backend"]};
            auto at = std::find_if(rows.begin(), rows.end(), [&](const Row& x) {
                return x.sweep == row.sweep && x.backend == row.backend;
            });
            if (at == rows.end()) at = rows.insert(rows.end(), row);
            at->cases += r["cases"].get<uint64_t>();
            at->keys += r["keys"].get<uint64_t>();
            at->writes += r["writes"].get<uint64_t>();
            at->violations += r["violations"].get<uint64_t>();
            at->seconds += r["seconds"].get<double>();
        }
        for (const Json& f : slice["violations"])
            findings.push_back({f["sweep"], f["backend"], f["case"], f["why"], f["repro"]});
    }
    for (uint64_t k = 1; k <= count; ++k)
        if (!slices.contains(k)) {
            std::cerr << "flashldr-campaign: slice " << k << "/" << count << " is missing\n";
            return 2;
        }
    print_table(rows, findings,
                "seed " + std::to_string((*campaign)["seed"].get<uint64_t>()) + ", " +
                    std::to_string(count) + " slices (time: the sum of the slices' times)");
    return findings.empty() ? 0 : 1;
}

// The cases' board folders are scratch that each case saves as a user's
// folder is saved, file by file to the disk: on a memory file system those
// saves stay off the disk. /dev/shm when the host has one with room to
// spare and TMPDIR names no other place, else the temporary folder.
std::filesystem::path scratch_root() {
    constexpr unsigned long long kRoomBytes = 1ull << 30;
    const char* shm = "/dev/shm";
    struct statvfs room {};
    if (!std::getenv("TMPDIR") && ::statvfs(shm, &room) == 0 &&
        static_cast<unsigned long long>(room.f_bavail) * room.f_frsize >= kRoomBytes &&
        ::access(shm, W_OK | X_OK) == 0)
        return shm;
    return std::filesystem::temp_directory_path();
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App cli("Runs the fault campaign over the loader on both backends.", "flashldr-campaign");
    std::string backend_text = "both";
    cli.add_option("--backend", backend_text, "native, exe or both")
        ->check(CLI::IsMember({"native", "exe", "both"}))
        ->capture_default_str();
    campaign::Plan plan;
    cli.add_option("--seed", plan.seed, "seed of the random offsets, moments and key sequences")
        ->capture_default_str();
    size_t sample = 0;
    CLI::Option* sample_option =
        cli.add_option("--sample", sample, "run at most N cases of each sweep on each backend");
    unsigned jobs = std::max(1u, std::thread::hardware_concurrency());
    cli.add_option("--jobs", jobs, "worker processes")->capture_default_str();
    const std::vector<campaign::Sweep> sweeps = campaign::all_sweeps();
    std::vector<std::string> sweep_keys;
    for (const campaign::Sweep& s : sweeps)
        sweep_keys.push_back(s.key);
    std::vector<std::string> only;
    cli.add_option("--sweep", only,
                   "run only these sweeps (repeatable): chip, power, disk, files, keys, host, "
                   "and "
                   "every-cut, which runs only when named")
        ->check(CLI::IsMember(sweep_keys));
    std::string shard_text;
    cli.add_option("--shard", shard_text,
                   "run the K-th of N deterministic slices of the cases (the same slices on any "
                   "host, with any --jobs)")
        ->type_name("K/N");
    std::string json_file;
    cli.add_option("--json", json_file, "write the table and the violating cases as JSON")
        ->type_name("FILE");
    std::vector<std::string> merge_files;
    cli.add_option("--merge", merge_files,
                   "print the one table of the slices' --json files and stop")
        ->type_name("FILES");
    std::vector<std::string> matches;
    cli.add_option("--match", matches,
                   "run only the cases whose name holds this text (repeatable: any of them)")
        ->type_name("TEXT");
    std::string board_options;
    cli.add_option("--board-options", board_options,
                   "flashldr-sim board options for every power-on of every case, ahead of its "
                   "own (e.g. '--display mono')")
        ->type_name("'OPTIONS'");
    cli.add_option("--chip-random", plan.chip_random_native,
                   "chip faults: random offsets for each kind, mapping, command and size, native")
        ->capture_default_str();
    cli.add_option("--chip-random-exe", plan.chip_random_exe, "the same on exe")
        ->capture_default_str();
    cli.add_option("--chip-pairs", plan.chip_pairs_native,
                   "chip faults: random pairs of faults for each mapping, command and size, native")
        ->capture_default_str();
    cli.add_option("--chip-pairs-exe", plan.chip_pairs_exe, "the same on exe")
        ->capture_default_str();
    bool list = false;
    cli.add_flag("--list", list, "print the cases that would run (sweep, backend, name) and stop");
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
    if (!merge_files.empty()) return merge(merge_files);
    if (*sample_option) plan.sample = sample;
    uint64_t shard = 1, shards = 1;
    if (!shard_text.empty()) {
        char slash = 0;
        std::istringstream in(shard_text);
        if (!(in >> shard >> slash >> shards) || slash != '/' || !in.eof() || shard == 0 ||
            shards == 0 || shard > shards) {
            std::cerr << "flashldr-campaign: --shard " << shard_text
                      << " is not K/N, 1 <= K <= N\n";
            return 2;
        }
    }
    {
        std::istringstream words(board_options);
        for (std::string word; words >> word;)
            plan.board_options.push_back(word);
    }

    std::vector<Backend> backends;
    if (backend_text != "exe") backends.push_back(Backend::Native);
    if (backend_text != "native") backends.push_back(Backend::Exe);

    const std::filesystem::path scratch =
        scratch_root() / ("flashldr-campaign-" + std::to_string(::getpid()));
    std::vector<Row> rows;
    std::vector<Finding> findings;
    std::vector<std::string> ran;
    const auto campaign_start = std::chrono::steady_clock::now();
    for (const campaign::Sweep& sweep : sweeps) {
        const bool named = std::find(only.begin(), only.end(), sweep.key) != only.end();
        if (only.empty() ? !sweep.in_default_run : !named) continue;
        ran.push_back(sweep.key);
        for (Backend backend : backends) {
            if (sweep.native_only && backend != Backend::Native) continue;
            std::vector<campaign::Case> all = sweep.cases(plan, backend);
            if (!matches.empty())
                std::erase_if(all, [&](const campaign::Case& c) {
                    return std::none_of(matches.begin(), matches.end(), [&](const std::string& m) {
                        return c.name.find(m) != std::string::npos;
                    });
                });
            campaign::take_sample(all, plan, salt_of(sweep.key));
            // Every N-th case from the K-th: a slice holds its share of every
            // kind, and the slow ones spread over the slices.
            std::vector<campaign::Case> cases;
            for (size_t i = shard - 1; i < all.size(); i += shards)
                cases.push_back(std::move(all[i]));
            if (list) {
                for (const campaign::Case& c : cases)
                    std::printf("%s\t%s\t%s\n", sweep.key, campaign::backend_name(backend),
                                c.name.c_str());
                continue;
            }
            std::stable_partition(cases.begin(), cases.end(),
                                  [](const campaign::Case& c) { return c.slow; });
            const auto start = std::chrono::steady_clock::now();
            const std::vector<campaign::Verdict> verdicts =
                campaign::run_pool(cases, jobs, scratch, plan.board_options);
            Row row{sweep.name, campaign::backend_name(backend), cases.size()};
            row.seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            for (size_t i = 0; i < cases.size(); ++i) {
                row.keys += verdicts[i].keys;
                row.writes += verdicts[i].writes;
                if (verdicts[i].ok) continue;
                ++row.violations;
                findings.push_back(
                    {sweep.name, row.backend, cases[i].name, verdicts[i].why, verdicts[i].repro});
            }
            if (sweep.check_all) {
                for (const std::string& finding : sweep.check_all(cases, verdicts)) {
                    ++row.violations;
                    findings.push_back({sweep.name, row.backend, "", finding, ""});
                }
            }
            rows.push_back(row);
            std::fprintf(stderr, "%-12s %-6s %7llu cases %5llu violations %8.1f s\n",
                         row.sweep.c_str(), row.backend.c_str(),
                         static_cast<unsigned long long>(row.cases),
                         static_cast<unsigned long long>(row.violations), row.seconds);
        }
    }
    if (list) return 0;
    std::error_code ignored;
    std::filesystem::remove_all(scratch, ignored);
    const double total =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - campaign_start).count();

    char footer[160];
    std::snprintf(footer, sizeof footer, "seed %llu%s, %u workers, %.1f s in all",
                  static_cast<unsigned long long>(plan.seed),
                  shards > 1 ? (", slice " + shard_text).c_str() : "", jobs, total);
    print_table(rows, findings, footer);
    if (!json_file.empty()) {
        Json slice{{"format", kFormat},
                   {"campaign",
                    {{"seed", plan.seed},
                     {"match", matches},
                     {"sample", plan.sample ? Json(*plan.sample) : Json()},
                     {"sweeps", ran},
                     {"backend", backend_text},
                     {"board_options", plan.board_options},
                     {"chip",
                      {plan.chip_random_native, plan.chip_random_exe, plan.chip_pairs_native,
                       plan.chip_pairs_exe}},
                     {"shards", shards}}},
                   {"shard", shard},
                   {"seconds", total},
                   {"rows", Json::array()},
                   {"violations", Json::array()}};
        for (const Row& row : rows)
            slice["rows"].push_back(to_json(row));
        for (const Finding& f : findings)
            slice["violations"].push_back(to_json(f));
        std::ofstream out(json_file, std::ios::trunc);
        out << slice.dump(1) << "\n";
        out.close();
        if (!out) {
            std::cerr << "flashldr-campaign: cannot write " << json_file << "\n";
            return 2;
        }
    }
    return findings.empty() ? 0 : 1;
}
