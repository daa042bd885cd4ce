#include "app/report.h"

#include <cstdio>
#include <utility>

#include "app/run_signals.h"
#include "app/screen_text.h"

namespace app {

using json = nlohmann::ordered_json;

std::string vector_text(const sim::Board& board, uint8_t entry) {
    uint32_t slot = uint32_t(entry) * 4;  // offset word, then segment word
    char text[10];
    std::snprintf(text, sizeof text, "%04X:%04X", board.memory().read16(slot + 2),
                  board.memory().read16(slot));
    return text;
}

std::string hex_text(uint32_t value, int digits) {
    char text[9];
    std::snprintf(text, sizeof text, "%0*X", digits, unsigned(value));
    return text;
}

std::string hex_bytes(const uint8_t* bytes, size_t count) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(count * 2);
    for (size_t i = 0; i < count; ++i) {
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 0xF];
    }
    return text;
}

const std::vector<ReportField>& report_fields() {
    using Value = std::optional<json>;
    static const std::vector<ReportField> fields = {
        {"end", [](sim::Session&, const RunOutcome& o) -> Value { return run_end_name(o.end); }},
        {"outcome",
         [](sim::Session&, const RunOutcome& o) -> Value {
             return json{{"command", loader_command_name(o.last.command)},
                         {"result", o.last.name},
                         {"end", run_end_name(o.end)}};
         }},
        {"results",
         [](sim::Session&, const RunOutcome& o) -> Value {
             json results = json::array();
             for (const LoaderResult& r : o.results)
                 results.push_back(
                     json{{"command", loader_command_name(r.command)}, {"result", r.name}});
             return results;
         }},
        {"exit_code",
         [](sim::Session& s, const RunOutcome&) -> Value {
             auto code = s.exit_code();
             return code ? json(*code) : json(nullptr);
         }},
        {"failure",
         [](sim::Session&, const RunOutcome& o) -> Value {
             if (o.end != sim::RunEnd::Failed) return std::nullopt;
             return o.failure;
         }},
        {"signal",
         [](sim::Session&, const RunOutcome& o) -> Value {
             if (!o.signal) return std::nullopt;
             return run_signals::signal_name(o.signal);
         }},
        {"interrupted_write",
         [](sim::Session&, const RunOutcome& o) -> Value {
             if (!o.interrupted_write) return std::nullopt;
             const CutNotice& notice = *o.interrupted_write;
             auto names = [](const std::vector<sim::FlashBlock>& blocks) {
                 json list = json::array();
                 for (sim::FlashBlock block : blocks)
                     list.push_back(flash_block_name(block));
                 return list;
             };
             return json{{"command", notice.record.command},
                         {"cut_at_ns", notice.record.cut_at_ns},
                         {"differ_from_before", names(notice.unlike_before)},
                         {"differ_from_backup",
                          notice.backup_read ? names(notice.unlike_backup) : json(nullptr)}};
         }},
        {"backend", [](sim::Session& s, const RunOutcome&) -> Value { return s.backend(); }},
        {"video_mode",
         [](sim::Session& s, const RunOutcome&) -> Value { return s.board().video_mode(); }},
        {"screen",
         [](sim::Session& s, const RunOutcome&) -> Value { return screen_rows(s.board()); }},
        {"attributes",
         [](sim::Session& s, const RunOutcome&) -> Value { return attribute_rows(s.board()); }},
        {"cursor",
         [](sim::Session& s, const RunOutcome&) -> Value { return s.board().cursor_cell(); }},
        {"interrupts_enabled",
         [](sim::Session& s, const RunOutcome&) -> Value {
             return s.board().cpu().interrupt_flag;
         }},
        {"vectors",
         [](sim::Session& s, const RunOutcome&) -> Value {
             return json{{"23", vector_text(s.board(), 0x23)},
                         {"24", vector_text(s.board(), 0x24)}};
         }},
        {"keys_unused", [](sim::Session&, const RunOutcome& o) -> Value { return o.keys_unused; }},
        {"sim_time_ns",
         [](sim::Session& s, const RunOutcome&) -> Value { return s.board().clock().now_ns(); }},
        {"piix_4e",
         [](sim::Session& s, const RunOutcome&) -> Value {
             return hex_text(s.board().piix_register(sim::kPiixXbcs), 2);
         }},
        {"config_address",
         [](sim::Session& s, const RunOutcome&) -> Value {
             return hex_text(s.board().config_address(), 8);
         }},
        {"a20",
         [](sim::Session& s, const RunOutcome&) -> Value { return s.board().a20_enabled(); }},
        {"flash_mode",
         [](sim::Session& s, const RunOutcome&) -> Value {
             return sim::flash_mode_name(s.board().flash().mode());
         }},
        {"chip_timing",
         [](sim::Session& s, const RunOutcome&) -> Value {
             return sim::flash_timing_text(s.board().config().flash);
         }},
        {"cmos",
         [](sim::Session& s, const RunOutcome&) -> Value {
             const auto& bytes = std::as_const(s.board()).cmos().bytes();
             return hex_bytes(bytes.data(), bytes.size());
         }},
        {"floppy_dor",
         [](sim::Session& s, const RunOutcome&) -> Value {
             const sim::Board& board = s.board();
             return json{{"3F2", hex_text(board.floppy_dor(0), 2)},
                         {"372", hex_text(board.floppy_dor(1), 2)}};
         }},
        {"open_files",
         [](sim::Session& s, const RunOutcome&) -> Value {
             return std::as_const(s.board()).dos().open_handles();
         }},
        {"trace_counts",
         [](sim::Session& s, const RunOutcome&) -> Value {
             json counts = json::object();
             for (size_t kind = 0; kind < sim::kTraceKinds; ++kind) {
                 const auto k = sim::TraceKind(kind);
                 counts[sim::trace_kind_name(k)] = s.board().trace().count(k);
             }
             return counts;
         }},
        {"reset",
         [](sim::Session& s, const RunOutcome& o) -> Value {
             const auto& snapshot = s.board().reset_snapshot();
             if (o.end != sim::RunEnd::Restarted || !snapshot) return std::nullopt;
             return json{{"cmos", hex_bytes(snapshot->cmos.data(), snapshot->cmos.size())},
                         {"flash", hex_bytes(snapshot->flash.data(), snapshot->flash.size())}};
         }},
    };
    return fields;
}

json make_report(sim::Session& session, const RunOutcome& outcome) {
    json report = json::object();
    for (const ReportField& field : report_fields()) {
        if (auto value = field.value(session, outcome)) report[field.name] = std::move(*value);
    }
    return report;
}

}  // namespace app
