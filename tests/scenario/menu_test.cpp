// The main menu and the confirmation prompts, as a user drives them.
#include <gtest/gtest.h>

#include "tests/scenario/scenario.h"

namespace scenario {
namespace {

using sim::RunEnd;

// Row e, text e and digit key e + 1 belong to the same entry, so the tests below pass one
// zero-based index around.
const int kEntryRow[5] = {11, 12, 13, 14, 15};
// The blanks at both ends are part of the highlighted bar: " 1. Backup " is 11 cells, which puts
// its bar on columns 19 to 29.
const char* const kEntryText[5] = {" 1. Backup ", " 2. Verify ", " 3. Install ", " 4. Restore ",
                                   " 5. Exit "};
// An array, not a pointer, so that sizeof yields the length plus the terminator; sizeof kHint - 1
// is the 53 cells to compare.
const char kHint[] = "Press <Enter> when the cursor is on the desired entry";

class MenuTest : public Scenario {
protected:
    // The one entry drawn in the highlight attribute, or -1.
    int highlighted(uint8_t highlight = 0x20) const {
        // A second match turns the result into -2 and it stays there, so two lit entries fail a
        // comparison with an entry number just as none does.
        int found = -1;
        for (int e = 0; e < 5; ++e)
            if (attr(kEntryRow[e], 19) == highlight) found = found == -1 ? e : -2;
        return found;
    }
    // The confirmation prompt is drawn on the same row, so finding the hint also shows that no
    // prompt is open.
    bool hint_shown() const { return text(18, 13, int(sizeof kHint - 1)) == kHint; }
};

TEST_P(MenuTest, KeysMoveTheHighlight) {
    struct Case {
        const char* name;
        std::vector<uint16_t> keys;
        int entry;
    };
    // Expected entries count from 0 and each case starts on Backup. Up from 0 therefore gives 4,
    // and five Downs go 1, 2, 3, 4 and back to 0.
    const Case cases[] = {
        {"keypad_down", {key::kDown}, 1},
        {"separate_down", {key::kGreyDown}, 1},
        {"keypad_up_wraps_to_exit", {key::kUp}, 4},
        {"separate_up_wraps_to_exit", {key::kGreyUp}, 4},
        {"down_from_exit_wraps_to_backup",
         {key::kDown, key::kDown, key::kDown, key::kDown, key::kDown},
         0},
        {"up_then_down", {key::kUp, key::kDown}, 0},
        {"digit_3", {key::digit(3)}, 2},
        {"digit_5", {key::digit(5)}, 4},
        {"digit_1_after_moves", {key::kDown, key::kDown, key::digit(1)}, 0},
        {"keypad_digit_4_numlock", {0x4B34}, 3},    // keypad 4 with Num Lock: scan 4Bh, "4"
        {"digit_with_any_scan_code", {0x0032}, 1},  // "2" whatever its scan code
        {"digit_0_does_nothing", {0x0B30}, 0},
        {"digit_6_does_nothing", {0x0736}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        boot();
        EXPECT_EQ(press(c.keys), RunEnd::WaitingForKey);
        EXPECT_EQ(highlighted(), c.entry);
        EXPECT_TRUE(hint_shown()) << "a move runs nothing";
    }
}

TEST_P(MenuTest, KeysTheMenuDoesNotKnowChangeNothing) {
    boot();
    // The menu has to be drawn before the snapshot is taken, so the run goes to its first key wait
    // without a key.
    ASSERT_EQ(session_->run(), RunEnd::WaitingForKey);
    const std::vector<uint16_t> before = screen();
    const uint16_t ignored[] = {key::kEsc,
                                key::kLetterA,
                                key::kF1,
                                0x4400 /* F10 */,
                                0x0E08 /* backspace */,
                                0x320D /* Enter's character, other scan */,
                                0x1C0A /* Ctrl-Enter */,
                                0x4B00 /* left */,
                                0x4DE0 /* right */,
                                key::digit(1) /* the entry already highlighted */};
    // All the keys go into one session and are compared with one snapshot, attributes included, so
    // a key that moved the highlight could not pass unnoticed.
    for (uint16_t k : ignored) {
        SCOPED_TRACE(testing::Message() << std::hex << k);
        EXPECT_EQ(press({k}), RunEnd::WaitingForKey);
        EXPECT_EQ(screen(), before);
        // The 80 by 25 screen has cells 0 to 1999; 2000 is the first position past it, where the
        // cursor cannot be seen.
        EXPECT_EQ(board_->cursor_cell(), 2000);
    }
}

TEST_P(MenuTest, HighlightCoversExactlyTheEntryText) {
    for (bool mono : {false, true}) {
        sim::BoardConfig config;
        // Bits 4 and 5 of the equipment value choose the display: 30h sets both for mono, 20h is
        // 80-column colour.
        config.equipment = mono ? 0x30 : 0x20;
        const uint8_t normal = mono ? 0x07 : 0x1B;
        const uint8_t highlight = mono ? 0x70 : 0x20;
        for (int e = 0; e < 5; ++e) {
            SCOPED_TRACE(testing::Message() << (mono ? "mono " : "colour ") << kEntryText[e]);
            boot(config);
            // A digit selects its entry without running it, so the bar can be examined with the
            // menu still up.
            EXPECT_EQ(press({key::digit(e + 1)}), RunEnd::WaitingForKey);
            const int row = kEntryRow[e];
            const int width = int(std::string(kEntryText[e]).size());
            EXPECT_EQ(text(row, 19, width), kEntryText[e]);
            EXPECT_EQ(attr(row, 18), normal) << "the cell before the entry";
            for (int c = 19; c < 19 + width; ++c)
                EXPECT_EQ(attr(row, c), highlight) << c;
            EXPECT_EQ(attr(row, 19 + width), normal) << "the cell after the entry";
            EXPECT_EQ(attr(row, 33), normal) << "descriptions are never highlighted";
            for (int other = 0; other < 5; ++other) {
                // The selected entry was checked cell by cell above; here the first cell of the
                // other four must have lost the highlight.
                if (other == e) continue;
                EXPECT_EQ(attr(kEntryRow[other], 19), normal) << "entry " << other;
            }
        }
    }
}

TEST_P(MenuTest, EnterOnExitEndsTheProgram) {
    for (uint16_t enter : {key::kEnter, key::kKeypadEnter}) {
        boot();
        EXPECT_EQ(press({key::kUp, enter}), RunEnd::Exited);
        EXPECT_EQ(session_->exit_code(), 0);
    }
}

// answer_column is the cell right after the prompt: the cursor waits there and the Y is echoed
// there. It depends on the caption's length.
struct Command {
    const char* name;
    int entry;
    std::string caption;
    int answer_column;
};
// "Backup:" fills columns 13 to 19, two blanks follow, and the 44-character prompt runs from 22 to
// 65, leaving 66 for the answer. "Install:" and "Restore:" are one character longer, hence 67.
const Command kCommands[] = {
    {"backup", 0, "Backup:", 66},
    {"verify", 1, "Verify:", 66},
    {"install", 2, "Install:", 67},
    {"restore", 3, "Restore:", 67},
};
const char kPrompt[] = "Press Y to commence, any other key to abort ";

TEST_P(MenuTest, ConfirmationWaitsWithTheCursorAfterThePrompt) {
    for (bool mono : {false, true}) {
        for (const Command& c : kCommands) {
            SCOPED_TRACE(testing::Message() << c.name << (mono ? " mono" : " colour"));
            sim::BoardConfig config;
            config.equipment = mono ? 0x30 : 0x20;
            boot(config);
            EXPECT_EQ(press({key::digit(c.entry + 1), key::kEnter}), RunEnd::WaitingForKey);
            EXPECT_EQ(text(18, 13, int(c.caption.size())), c.caption);
            // Worked back from the answer column, so a prompt that is shifted by one cell fails
            // here or at the cursor check.
            const int prompt_column = c.answer_column - int(sizeof kPrompt - 1);
            EXPECT_EQ(text(18, prompt_column, int(sizeof kPrompt - 1)), kPrompt);
            EXPECT_EQ(text(18, 13 + int(c.caption.size()), 2), "  ");
            EXPECT_EQ(board_->cursor_cell(), 18 * 80 + c.answer_column);
            EXPECT_EQ(character(18, c.answer_column), ' ');
            // The running entry is marked in 71h on colour; mono keeps 70h.
            EXPECT_EQ(attr(kEntryRow[c.entry], 19), mono ? 0x70 : 0x71);
        }
    }
}

TEST_P(MenuTest, YesEchoesACapitalYAndHidesTheCursor) {
    for (const Command& c : kCommands) {
        // The last two codes pair y and Y with scan codes 00h and 2Ch, so the answer must be
        // judged by its character alone.
        for (uint16_t yes : {key::kYLower, key::kYUpper, uint16_t(0x0079), uint16_t(0x2C59)}) {
            SCOPED_TRACE(testing::Message() << c.name << " key " << std::hex << yes);
            boot();
            // Only the echo and the cursor matter here; whether the command itself succeeded is
            // not looked at.
            EXPECT_EQ(press({key::digit(c.entry + 1), key::kEnter, yes}), RunEnd::WaitingForKey);
            EXPECT_EQ(character(18, c.answer_column), 'Y');
            EXPECT_EQ(attr(18, c.answer_column), 0x1B);
            EXPECT_EQ(board_->cursor_cell(), 2000);
        }
    }
}

TEST_P(MenuTest, AnyOtherAnswerBringsTheMenuBack) {
    // Alt-Y has the same scan code, 15h, as a plain y, so a loader that looked at the scan code
    // would take it for a yes.
    const uint16_t no_keys[] = {key::kEnter,   key::kEsc, key::kDown, key::kGreyUp,
                                key::kLetterN, key::kF1,  0x1500 /* Alt-Y: character 00h */};
    for (const Command& c : kCommands) {
        for (uint16_t no : no_keys) {
            SCOPED_TRACE(testing::Message() << c.name << " key " << std::hex << no);
            boot();
            EXPECT_EQ(press({key::digit(c.entry + 1), key::kEnter, no}), RunEnd::WaitingForKey);
            EXPECT_NE(character(18, c.answer_column), 'Y') << "no echo";
            EXPECT_TRUE(hint_shown());
            // The hint ends at column 65, so it cannot cover 66 and 67; leftovers of either prompt
            // width would still show there.
            EXPECT_EQ(text(18, 66, 2), "  ") << "the prompt is gone";
            EXPECT_EQ(highlighted(), c.entry) << "the same entry, back in 20h";
            EXPECT_EQ(board_->cursor_cell(), 2000);
        }
    }
}

TEST_P(MenuTest, KeysTypedBeforeThePromptAreDiscarded) {
    boot();
    // Verify is selected first; its answer column is 66, the one used below.
    ASSERT_EQ(press({key::digit(2)}), RunEnd::WaitingForKey);
    // "y" typed together with Enter, before the prompt reads: it must not answer.
    EXPECT_EQ(press_ahead(key::kEnter, key::kYLower), RunEnd::WaitingForKey);
    EXPECT_EQ(character(18, 66), ' ');
    EXPECT_EQ(board_->cursor_cell(), 18 * 80 + 66) << "still waiting for the answer";
    EXPECT_EQ(press({key::kYLower}), RunEnd::WaitingForKey);
    EXPECT_EQ(character(18, 66), 'Y');
}

TEST_P(MenuTest, ClearingTheStatusRowLeavesItsEdgesAlone) {
    boot();
    ASSERT_EQ(session_->run(), RunEnd::WaitingForKey);
    // A text cell takes two bytes, character low and attribute high, so a row is 160 bytes and
    // column n lies at n * 2.
    const uint32_t row18 = board_->text_base() + 18 * 160;
    board_->memory().write16(row18, 0x4E41);           // column 0
    board_->memory().write16(row18 + 79 * 2, 0x4E42);  // column 79
    board_->memory().write16(row18 + 78 * 2, 0x4E43);  // column 78: inside the row
    // Enter on Backup opens its confirmation, which clears the status row first. The marks were
    // written straight to video memory, so only that clearing can remove them.
    EXPECT_EQ(press({key::kEnter}), RunEnd::WaitingForKey);
    EXPECT_EQ(board_->screen_cell(18 * 80 + 0), 0x4E41);
    EXPECT_EQ(board_->screen_cell(18 * 80 + 79), 0x4E42);
    // A blank in the normal colour attribute 1Bh: column 78 is the last one cleared.
    EXPECT_EQ(board_->screen_cell(18 * 80 + 78), 0x1B20);
}

TEST_P(MenuTest, ASessionOfMovesEndingInExit) {
    boot();
    // Two Downs reach entry 2 and digit 3 stays on it. Enter opens the Install prompt, N returns
    // to entry 2, two more Downs reach Exit, and the last Enter runs it.
    EXPECT_EQ(press({key::kDown, key::kDown, key::digit(3), key::kEnter, key::kLetterN,
                     key::kGreyDown, key::kDown, key::kEnter}),
              RunEnd::Exited);
    EXPECT_EQ(session_->exit_code(), 0);
    EXPECT_EQ(board_->video_mode(), 0x03);
}

INSTANTIATE_TEST_SUITE_P(Backends, MenuTest, testing::ValuesIn(backends()), backend_name);

}  // namespace
}  // namespace scenario
