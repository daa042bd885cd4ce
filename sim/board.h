// The simulated R86Tk PC: every device, the clock and the trace, behind the
// two buses the program uses (I/O ports and physical memory). Both ways of
// running the loader, the host build and FLASHLDR.EXE on the emulated CPU,
// talk to the same Board.
#pragma once

#include <cstdint>
#include <string>

#include "sim/bios.h"
#include "sim/clock.h"
#include "sim/cmos.h"
#include "sim/cpu.h"
#include "sim/crtc.h"
#include "sim/dos.h"
#include "sim/flash_chip.h"
#include "sim/memory.h"
#include "sim/trace.h"

namespace sim {

constexpr uint16_t kDelayPort = 0xEB;
constexpr int kScreenColumns = 80;
constexpr int kScreenRows = 25;
constexpr int kScreenCells = kScreenColumns * kScreenRows;

// Equipment byte bits 4-5: initial video mode. 10b is 80 x 25 colour, 11b monochrome.
constexpr uint8_t kEquipmentColour = 0x20;
constexpr uint8_t kEquipmentMono = 0x30;

// Power-on vector table: every entry at an IRET in the BIOS ROM, except the two
// that DOS owns (see dos.h).
constexpr uint16_t kBiosRomSegment = 0xF000;
constexpr uint16_t kBiosIretOffset = 0xFF53;

// The screen DOS leaves behind: the command line that started the program, the
// cursor at the start of the next row.
constexpr int kDosPromptRow = 0;
constexpr uint16_t kDosPromptCursor = (kDosPromptRow + 1) * kScreenColumns;

struct BoardConfig {
    uint8_t equipment = kEquipmentColour;
    uint8_t video_mode = 0x03;                // mode in use when the program starts
    uint32_t memory_kb = 640;                 // the program's memory block ends here
    uint16_t psp_segment = 0x0800;            // where DOS builds the program's PSP
    uint64_t run_limit_ns = 600'000'000'000;  // one run without an idle state is stuck
    CostModel costs;
};

class Board {
public:
    explicit Board(BoardConfig config = {});
    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;

    // Power-on: memory cleared, BIOS data area and vector table set up, the
    // start-up video mode set, devices reset.
    void power_on();

    const BoardConfig& config() const { return config_; }
    Clock& clock() { return clock_; }
    Trace& trace() { return trace_; }
    Memory& memory() { return memory_; }
    const Memory& memory() const { return memory_; }
    Cpu& cpu() { return cpu_; }
    const Cpu& cpu() const { return cpu_; }
    Crtc& crtc() { return crtc_; }
    const Crtc& crtc() const { return crtc_; }
    Bios& bios() { return bios_; }
    Dos& dos() { return dos_; }
    const Dos& dos() const { return dos_; }
    FlashChip& flash() { return flash_; }
    Cmos& cmos() { return cmos_; }

    // The I/O bus; width is 1, 2 or 4 bytes. Every access is traced and costs time.
    uint32_t port_read(uint16_t port, uint8_t width);
    void port_write(uint16_t port, uint32_t value, uint8_t width);

    // Physical memory beyond what the CPU maps as plain RAM (the flash window
    // FFFE0000h-FFFFFFFFh, anything above 1 MB), routed through the chipset's
    // decode; width 1, 2 or 4. Nothing there yet reads all ones.
    uint32_t phys_read(uint32_t address, uint8_t width);
    void phys_write(uint32_t address, uint32_t value, uint8_t width);

    // A BIOS or DOS call as the trace shows it; costs the service's time.
    void record_service(const std::string& name, uint32_t ax, uint32_t result = 0);

    // A keystroke from the keyboard: scan code high, character low.
    void type_key(uint16_t code);

    // The screen as the current video mode shows it.
    uint32_t text_base() const;
    uint16_t screen_cell(int cell) const;
    uint8_t video_mode() const { return memory_.read8(kBdaVideoMode); }
    uint16_t cursor_cell() const { return crtc_.cursor_cell(); }

private:
    BoardConfig config_;
    Clock clock_;
    Trace trace_;
    Memory memory_;
    Cpu cpu_;
    Crtc crtc_;
    Bios bios_;
    Dos dos_;
    FlashChip flash_;
    Cmos cmos_;
};

}  // namespace sim
