// Peak memory of whole flashldr-sim runs, each its own process measured as
// it ends (wait4's maximum resident set): a whole Install, and an Install on
// a chip that never finishes a program (--fault stuck@100), where the loader
// waits out every bound it has (some 1,000 s of board time) before it says
// the flash could not be put back; on each backend. Wall time per run, the
// process's start included, beside what its report says must not change with
// speed work: the board time and the events the trace counted. The goal for
// both: well under 64 MB. One iteration each: the stuck run on exe takes a
// minute.
//
//   build/bench/flashldr-bench --benchmark_filter=peak_memory
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

constexpr double kKbPerMb = 1024.0;

struct RunCase {
    bool native;
    bool stuck;
};

// What the run's report says of it.
struct Reported {
    double simulated_ns = 0;
    double trace_events = 0;
};

// Runs flashldr-sim on a fresh board folder; false (with `why`) when it could
// not be started or was killed.
bool measure(const RunCase& c, double& seconds, long& peak_kb, int& status, Reported& reported,
             std::string& why) {
    const std::filesystem::path board = std::filesystem::temp_directory_path() /
                                        ("flashldr-memory-bench-" + std::to_string(::getpid()));
    const std::filesystem::path report = board.string() + ".json";
    std::filesystem::remove_all(board);
    std::vector<std::string> arguments = {FLASHLDR_SIM_PATH, "--board",  board.string(), "--keys",
                                          "3 enter y",       "--report", report.string()};
    if (c.native) arguments.push_back("--native");
    if (c.stuck) {
        arguments.push_back("--fault");
        arguments.push_back("stuck@100");
    }
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    const auto start = std::chrono::steady_clock::now();
    const pid_t child = ::fork();
    if (child < 0) {
        why = "fork failed";
        return false;
    }
    if (child == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, STDIN_FILENO);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int wait_status = 0;
    struct rusage usage {};
    if (::wait4(child, &wait_status, 0, &usage) != child) {
        why = "wait failed";
        return false;
    }
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::filesystem::remove_all(board);
    peak_kb = usage.ru_maxrss;
    if (!WIFEXITED(wait_status)) {
        why = "flashldr-sim killed by signal " + std::to_string(WTERMSIG(wait_status));
        return false;
    }
    status = WEXITSTATUS(wait_status);
    if (status == 127) {
        why = std::string("cannot run ") + FLASHLDR_SIM_PATH;
        return false;
    }
    std::ifstream in(report);
    const nlohmann::json json = nlohmann::json::parse(in, nullptr, false);
    std::filesystem::remove(report);
    if (json.is_discarded() || !json.contains("sim_time_ns")) {
        why = "no report from flashldr-sim";
        return false;
    }
    reported.simulated_ns = json["sim_time_ns"].get<double>();
    for (const auto& [kind, count] : json["trace_counts"].items())
        reported.trace_events += count.get<double>();
    return true;
}

void peak_memory(benchmark::State& state, RunCase c) {
    for (auto _ : state) {
        double seconds = 0;
        long peak_kb = 0;
        int status = 0;
        Reported reported;
        std::string why;
        if (!measure(c, seconds, peak_kb, status, reported, why)) {
            state.SkipWithError(why.c_str());
            break;
        }
        state.SetIterationTime(seconds);
        state.counters["peak_rss_MB"] = double(peak_kb) / kKbPerMb;
        // 0 installed; 1 the loader's failure (the stuck chip: could not be put back);
        // 3 the run failed or got stuck.
        state.counters["exit_status"] = status;
        state.counters["simulated_ns"] = reported.simulated_ns;
        state.counters["trace_events"] = reported.trace_events;
    }
}

BENCHMARK_CAPTURE(peak_memory, install_native, RunCase{true, false})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(peak_memory, install_exe, RunCase{false, false})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(peak_memory, stuck_chip_native, RunCase{true, true})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(peak_memory, stuck_chip_exe, RunCase{false, true})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
