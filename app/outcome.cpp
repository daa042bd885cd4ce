#include "app/outcome.h"

#include "loader/console/texts.h"

namespace app {
namespace {

// Where a result's command comes from: its own row, or the confirmation
// still on the prompt row (the write's two failures read the same after
// Install and after Restore).
constexpr LoaderCommand kFromPrompt = LoaderCommand::None;

struct ResultRow {
    const TextGroup* group;
    const char* name;
    LoaderCommand command;
    bool failure;
};

// Every result group of the loader and every start-up refusal. A new group is
// one row here.
const ResultRow kResultRows[] = {
    {&backup_done_group, "backup-complete", LoaderCommand::Backup, false},
    {&backup_disk_error_group, "backup-failed", LoaderCommand::Backup, true},
    {&verify_match_group, "verify-ok", LoaderCommand::Verify, false},
    {&verify_mismatch_group, "verify-mismatch", LoaderCommand::Verify, true},
    {&verify_disk_error_group, "verify-failed", LoaderCommand::Verify, true},
    {&verify_not_found_group, "verify-not-found", LoaderCommand::Verify, true},
    {&install_done_restart_group, "installed", LoaderCommand::Install, false},
    {&install_done_jumper_group, "installed", LoaderCommand::Install, false},
    {&install_not_found_group, "install-not-found", LoaderCommand::Install, true},
    {&install_size_error_group, "install-size-error", LoaderCommand::Install, true},
    {&install_disk_error_group, "install-disk-error", LoaderCommand::Install, true},
    {&restore_done_group, "restored", LoaderCommand::Restore, false},
    {&restore_not_found_group, "restore-not-found", LoaderCommand::Restore, true},
    {&restore_size_error_group, "restore-size-error", LoaderCommand::Restore, true},
    {&restore_disk_error_group, "restore-disk-error", LoaderCommand::Restore, true},
    {&write_failed_group, "rolled-back", kFromPrompt, true},
    {&rollback_failed_group, "could-not-put-back", kFromPrompt, true},
};

const ResultRow kRefusalRows[] = {
    {&board_error_group, "refused:board", LoaderCommand::StartUp, true},
    {&protected_mode_error_group, "refused:protected-mode", LoaderCommand::StartUp, true},
    {&memory_error_group, "refused:memory", LoaderCommand::StartUp, true},
    {&vpp_error_group, "refused:vpp", LoaderCommand::StartUp, true},
    {&mapping_error_group, "refused:mapping", LoaderCommand::StartUp, true},
};

struct PromptRow {
    const TextGroup* group;
    LoaderCommand command;
};
const PromptRow kConfirmations[] = {
    {&backup_confirm_group, LoaderCommand::Backup},
    {&verify_confirm_group, LoaderCommand::Verify},
    {&install_confirm_group, LoaderCommand::Install},
    {&restore_confirm_group, LoaderCommand::Restore},
};

// The character the loader echoes after a question answered yes.
constexpr uint8_t kYesEcho = 'Y';

struct ItemPlace {
    int cell;             // where its text starts
    const uint8_t* text;  // counted string
};

ItemPlace place_of(uint16_t item) {
    const TextItem& t = text_items[item];
    return {(t.position >> 8) * sim::kScreenColumns + (t.position & 0xFF), counted_string(t.text)};
}

bool item_shown(const sim::Board& board, uint16_t item) {
    const ItemPlace place = place_of(item);
    const uint8_t length = place.text[0];
    if (place.cell + length > sim::kScreenCells) return false;
    for (uint8_t i = 0; i < length; ++i)
        if (uint8_t(board.screen_cell(place.cell + i)) != place.text[1 + i]) return false;
    return true;
}

bool group_shown(const sim::Board& board, const TextGroup& group) {
    for (uint8_t i = 0; i < group.count; ++i)
        if (!item_shown(board, group.members[i])) return false;
    return true;
}

// The cell right after an item's text: where the answer to a question is echoed.
bool answered_yes(const sim::Board& board, uint16_t item) {
    const ItemPlace place = place_of(item);
    const int after = place.cell + place.text[0];
    return after < sim::kScreenCells && uint8_t(board.screen_cell(after)) == kYesEcho;
}

LoaderResult result_of(const ResultRow& row, LoaderCommand command) {
    LoaderResult result{command, row.name, row.failure, {}};
    for (uint8_t i = 0; i < row.group->count; ++i) {
        if (row.group->members[i] == result_caption_item) continue;
        result.lines.push_back(loader_item_text(row.group->members[i]));
    }
    return result;
}

}  // namespace

std::string loader_item_text(uint16_t item) {
    const uint8_t* counted = counted_string(text_items[item].text);
    return std::string(reinterpret_cast<const char*>(counted + 1), counted[0]);
}

const char* loader_command_name(LoaderCommand command) {
    switch (command) {
        case LoaderCommand::None:
            return "none";
        case LoaderCommand::StartUp:
            return "start-up";
        case LoaderCommand::Backup:
            return "backup";
        case LoaderCommand::Verify:
            return "verify";
        case LoaderCommand::Install:
            return "install";
        case LoaderCommand::Restore:
            return "restore";
    }
    return "none";
}

const char* loader_state_name(LoaderState state) {
    switch (state) {
        case LoaderState::Other:
            return "other";
        case LoaderState::Menu:
            return "menu";
        case LoaderState::Asking:
            return "asking";
        case LoaderState::Working:
            return "working";
        case LoaderState::Result:
            return "result";
        case LoaderState::Refused:
            return "refused";
    }
    return "other";
}

LoaderScreen read_loader_screen(const sim::Board& board) {
    LoaderScreen screen;
    for (const ResultRow& row : kRefusalRows) {
        if (!group_shown(board, *row.group)) continue;
        screen.state = LoaderState::Refused;
        screen.command = row.command;
        screen.result = result_of(row, row.command);
        return screen;
    }
    // The prompt row: a command's confirmation (answered or not), the
    // recovery line (a Restore with no question), or the menu's hint.
    bool confirmed = false;
    for (const PromptRow& prompt : kConfirmations) {
        if (!group_shown(board, *prompt.group)) continue;
        screen.command = prompt.command;
        confirmed = answered_yes(board, prompt.group->members[prompt.group->count - 1]);
    }
    if (screen.command == LoaderCommand::None && item_shown(board, recovery_item)) {
        screen.command = LoaderCommand::Restore;
        confirmed = true;
    }
    for (const ResultRow& row : kResultRows) {
        if (!group_shown(board, *row.group)) continue;
        const LoaderCommand command = row.command == kFromPrompt ? screen.command : row.command;
        screen.state = LoaderState::Result;
        screen.command = command;
        screen.result = result_of(row, command);
        return screen;
    }
    if (screen.command == LoaderCommand::None) {
        if (item_shown(board, menu_hint_item)) screen.state = LoaderState::Menu;
        return screen;
    }
    screen.state = confirmed ? LoaderState::Working : LoaderState::Asking;
    if (screen.command == LoaderCommand::Backup && item_shown(board, overwrite_question_item))
        screen.state = answered_yes(board, overwrite_question_item) ? LoaderState::Working
                                                                    : LoaderState::Asking;
    return screen;
}

void ResultLog::observe(const sim::Board& board) {
    const LoaderScreen now = read_loader_screen(board);
    const bool shows_result = now.state == LoaderState::Result || now.state == LoaderState::Refused;
    const bool showed_result =
        previous_.state == LoaderState::Result || previous_.state == LoaderState::Refused;
    if (shows_result && !(showed_result && previous_.result == now.result)) {
        results_.push_back(now.result);
    } else if (previous_.state == LoaderState::Asking && now.state == LoaderState::Menu) {
        // The loader took the answer for no and went back to its menu.
        results_.push_back(LoaderResult{previous_.command, kDeclined, false, {}});
    }
    previous_ = now;
}

LoaderResult ResultLog::last() const {
    switch (previous_.state) {
        case LoaderState::Result:
        case LoaderState::Refused:
            return previous_.result;
        case LoaderState::Asking:
        case LoaderState::Working:
            return LoaderResult{previous_.command, kNoResult, false, {}};
        case LoaderState::Menu:
        case LoaderState::Other:
            break;
    }
    return results_.empty() ? LoaderResult{} : results_.back();
}

bool reached_defined_end(sim::RunEnd end) {
    switch (end) {
        case sim::RunEnd::WaitingForKey:
        case sim::RunEnd::Exited:
        case sim::RunEnd::Restarted:
        case sim::RunEnd::Halted:
        case sim::RunEnd::PowerCut:  // the chip keeps what the cut left: that is saved
            return true;
        case sim::RunEnd::Stuck:
        case sim::RunEnd::Failed:
            return false;
    }
    return false;
}

int graver_exit_status(int a, int b) {
    auto rank = [](int status) {
        switch (status) {
            case kExitOk:
                return 0;
            case kExitLoaderFailure:
                return 1;
            case kExitBoardFolder:
                return 2;
            case kExitRunFailed:
                return 3;
        }
        return 4;
    };
    return rank(a) >= rank(b) ? a : b;
}

int outcome_exit_status(const RunOutcome& outcome) {
    if (!reached_defined_end(outcome.end)) return kExitRunFailed;
    if (!outcome.results.empty() && outcome.results.back().failure) return kExitLoaderFailure;
    return kExitOk;
}

std::string describe_results(const RunOutcome& outcome) {
    std::vector<LoaderResult> told = outcome.results;
    const bool under_way =
        outcome.last.name == kNoResult && outcome.last.command != LoaderCommand::None;
    if (under_way) told.push_back(outcome.last);
    if (told.empty()) return "no result";
    std::string text;
    for (size_t i = 0; i < told.size(); ++i) {
        const LoaderResult& result = told[i];
        if (!text.empty()) text += ", ";
        text += std::string(loader_command_name(result.command)) + ": " +
                (result.name == kNoResult ? "no result" : result.name);
        if (i + 1 < told.size()) continue;
        for (const std::string& line : result.lines)
            text += " \"" + line + "\"";
    }
    return text;
}

}  // namespace app
