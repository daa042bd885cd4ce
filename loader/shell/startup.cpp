#include "loader/shell/startup.h"

#include "loader/console/prompts.h"
#include "loader/console/screen.h"
#include "loader/console/texts.h"
#include "loader/flash/flash_image.h"
#include "loader/machine/services.h"
#include "loader/shell/display.h"
#include "loader/shell/environment.h"
#include "loader/shell/menu.h"
#include "loader/state/program_state.h"

namespace {

// Equipment byte bits 4-5 both set: the initial video mode is 80 x 25 monochrome.
constexpr uint8_t kEquipmentVideoMask = 0x30;

// The banner box: dark grey on light grey, one column wider than the frame on each side.
constexpr uint8_t kBannerAttribute = 0x78;
constexpr uint8_t kBannerTop = 2;
constexpr uint8_t kBannerBottom = 8;
constexpr uint8_t kShadeLeft = 17;
constexpr uint8_t kShadeWidth = 46;
constexpr uint8_t kFrameLeft = 18;
constexpr uint8_t kFrameRight = 61;

const char kBackupFileName[] = "TORVANEX.BAK";
const char kImageFileName[] = "ZL_TRVNX.BIO";

void copy_name(char* to, const char* from) {
    uint8_t i = 0;
    do {
        to[i] = from[i];
    } while (from[i++] != '\0');
}

void apply_display(const DisplaySetup& setup) {
    state.crtc_port = setup.crtc_port;
    state.video_segment = setup.video_segment;
    state.attr_normal = setup.attr_normal;
    state.attr_highlight = setup.attr_highlight;
}

void draw_banner() {
    const uint8_t normal = state.attr_normal;
    const uint8_t highlight = state.attr_highlight;
    if (colour_display()) {
        state.attr_normal = kBannerAttribute;
        Position p{kBannerTop, kShadeLeft};
        for (uint8_t row = kBannerTop; row <= kBannerBottom; ++row) {
            p = fill_cells(p, kShadeWidth, kBlank, AttrMode::Normal);
            // Back from the position after by the run's length, then down a row.
            p = position_of(uint16_t(cell_index(p) - kShadeWidth + kScreenColumns));
        }
    }
    draw_frame(Position{kBannerTop, kFrameLeft}, Position{kBannerBottom, kFrameRight});
    show_group(banner_group);
    state.attr_normal = normal;
    state.attr_highlight = highlight;
}

}  // namespace

void program_start() {
    disable_interrupts();
    state.psp_segment = entry_psp_segment();
    state.image_buffer = load_image_end();
    state.saved_buffer = state.image_buffer + kFlashImageBytes;
    copy_name(state.backup_name, kBackupFileName);
    copy_name(state.image_name, kImageFileName);
    state.recovery_flag = 0;

    state.saved_break_vector = read_vector(kBreakVector);
    state.saved_critical_vector = read_vector(kCriticalErrorVector);
    write_vector(kBreakVector, handler_address(Handler::IgnoreBreak));
    write_vector(kCriticalErrorVector, handler_address(Handler::FailCriticalError));
    enable_interrupts();

    state.saved_video_mode = get_video_mode();
    DisplaySetup setup = kMono;
    if ((read_equipment_byte() & kEquipmentVideoMask) != kEquipmentVideoMask) setup = kColour;
    apply_display(setup);
    set_video_mode(setup.mode);
    hide_cursor();
    clear_screen();
    draw_banner();
    show_group(menu_group);

    const TextGroup* refusal = check_environment();
    if (refusal == nullptr) {
        menu_start();
        program_exit();
    }
    show_group(*refusal);
    state.menu_index = kExitEntry;
    draw_menu_item(AttrMode::Highlight);
    static_cast<void>(wait_key());  // the key only ends the program
    program_exit();
}

void program_exit() {
    set_video_mode(state.saved_video_mode);
    disable_interrupts();
    write_vector(kBreakVector, state.saved_break_vector);
    write_vector(kCriticalErrorVector, state.saved_critical_vector);
    enable_interrupts();
    terminate_program(0);
}
