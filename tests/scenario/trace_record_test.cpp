// The board's trace of an Install cut short by a power cut (the backup of the
// chip, the erases, 2,000 programs and their status polls, the cut) on either
// backend: the whole trace as a sink takes it, line for line the one this
// tree has always written (its FNV-1a hash and its length, taken from the
// build before the trace's ring held plain data), and the ring and the counts
// as that whole trace has them.
#include <gtest/gtest.h>

#include <array>
#include <deque>
#include <fstream>
#include <string>
#include <vector>

#include "sim/trace.h"
#include "tests/common/temp_folder.h"
#include "tests/scenario/scenario.h"

namespace scenario {
namespace {

using sim::RunEnd;

constexpr uint32_t kChipBytes = 0x20000;
constexpr uint64_t kCutAtProgram = 2000;

// The record: the same on both backends, since they meet the same board; taken
// from the build whose every trace the access path was checked against (the
// probe with its two mapping tests, the latch as the part reads it back).
constexpr uint64_t kTraceLines = 73199;
constexpr uint64_t kTraceHash = 0x764908775AC1EDBD;

constexpr uint64_t kFnvOffset = 0xCBF29CE484222325;
constexpr uint64_t kFnvPrime = 0x100000001B3;

uint8_t chip_pattern(uint32_t c) {
    return uint8_t(0xA5 ^ (c * 7) ^ (c >> 8));
}
uint8_t file_pattern(uint32_t i) {
    return uint8_t(0x3C ^ (i * 11) ^ (i >> 7));
}

// Every line the trace streams, hashed as a file of them would be; the last
// lines and the events of each kind kept beside.
class RecordingSink : public sim::TraceSink {
public:
    void take(const sim::TraceEvent& event) override {
        const std::string line = sim::trace_line(event) + "\n";
        for (char c : line)
            hash = (hash ^ uint8_t(c)) * kFnvPrime;
        ++lines;
        ++counts[size_t(event.kind)];
        last.push_back(line);
        if (last.size() > sim::Trace::kRecentEvents) last.pop_front();
    }

    uint64_t hash = kFnvOffset;
    uint64_t lines = 0;
    std::array<uint64_t, sim::kTraceKinds> counts{};
    std::deque<std::string> last;
};

class TraceRecordTest : public Scenario {
protected:
    // The Install on a fresh board, the whole trace to `sink` if given.
    void install(RecordingSink* sink) {
        sim::BoardConfig config;
        config.dos.disk_dir = disk_.path().string();
        config.flash.timing.main_erase_ns = 40'000;
        config.flash.timing.parameter_erase_ns = 20'000;
        config.power_cut = sim::PowerCut{sim::PowerCutAt::Program, kCutAtProgram, 0.5};
        boot(config);
        for (uint32_t c = 0; c < kChipBytes; ++c)
            board_->flash().array()[c] = chip_pattern(c);
        board_->trace().stream_to(sink);
        ASSERT_EQ(press({key::digit(3), key::kEnter, key::kYLower}), RunEnd::PowerCut)
            << session_->failure();
        board_->trace().stream_to(nullptr);
    }

    void SetUp() override {
        std::ofstream image(disk_.path() / "ZL_TRVNX.BIO", std::ios::binary);
        for (uint32_t i = 0; i < kChipBytes; ++i)
            image.put(char(file_pattern(i)));
    }

    test_support::TempFolder disk_{"trace-disk"};
};

TEST_P(TraceRecordTest, AnInstallCutShortIsRecordedAsItAlwaysWas) {
    RecordingSink sink;
    install(&sink);
    EXPECT_EQ(sink.lines, kTraceLines);
    EXPECT_EQ(sink.hash, kTraceHash) << std::hex << "hash " << sink.hash;

    // The same run again with nobody taking the whole trace: the ring and
    // the counts as a run keeps them by default.
    install(nullptr);
    const sim::Trace& trace = board_->trace();
    for (size_t k = 0; k < sim::kTraceKinds; ++k)
        EXPECT_EQ(trace.count(sim::TraceKind(k)), sink.counts[k])
            << sim::trace_kind_name(sim::TraceKind(k));
    const std::vector<sim::TraceEvent> recent = trace.recent();
    ASSERT_EQ(recent.size(), sink.last.size());
    for (size_t i = 0; i < recent.size(); ++i)
        ASSERT_EQ(sim::trace_line(recent[i]) + "\n", sink.last[i]) << "recent event " << i;
}

INSTANTIATE_TEST_SUITE_P(Backends, TraceRecordTest, testing::ValuesIn(backends()), backend_name);

}  // namespace
}  // namespace scenario
