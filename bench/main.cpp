// The bench's table: one line a case, its wall time (of a repeated case the
// fastest repetition only: the counters beside it are deterministic, so mean,
// median and spread would only repeat them) and its counters in full figures,
// so that a change of one instruction or one hook shows.
#include <benchmark/benchmark.h>

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

class Table : public benchmark::BenchmarkReporter {
public:
    bool ReportContext(const Context& context) override {
        std::printf("%d CPUs at %.0f MHz, load average", context.cpu_info.num_cpus,
                    context.cpu_info.cycles_per_second / 1e6);
        for (double load : context.cpu_info.load_avg)
            std::printf(" %.2f", load);
        std::printf("\n%-28s %12s  counters\n", "case", "wall");
        return true;
    }

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "min") continue;
            std::string name = run.run_name.function_name;
            if (!run.run_name.args.empty()) name += "/" + run.run_name.args;
            if (run.error_occurred) {
                std::printf("%-28s failed: %s\n", name.c_str(), run.error_message.c_str());
                continue;
            }
            std::printf("%-28s %9.1f %-2s", name.c_str(), run.GetAdjustedRealTime(),
                        benchmark::GetTimeUnitString(run.time_unit));
            for (const auto& [counter, value] : run.counters) {
                const double v = value.value;
                if (v == std::floor(v)) {
                    std::printf("  %s=%.0f", counter.c_str(), v);
                } else {
                    std::printf("  %s=%.3f", counter.c_str(), v);
                }
            }
            std::printf("\n");
            std::fflush(stdout);
        }
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    Table table;
    benchmark::RunSpecifiedBenchmarks(&table);
    benchmark::Shutdown();
    return 0;
}
