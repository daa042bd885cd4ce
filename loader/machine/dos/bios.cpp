// BIOS video and keyboard services. The BIOS may return with interrupts
// masked; every call here enables them again at once.
#include "loader/machine/dos/x86.h"
#include "loader/machine/services.h"

namespace {

constexpr uint16_t kBiosDataSegment = 0x0040;
constexpr uint16_t kEquipmentWord = 0x0010;

constexpr uint8_t kVideoSetMode = 0x00;
constexpr uint8_t kVideoGetMode = 0x0F;
constexpr uint8_t kKeyboardRead = 0x10;    // enhanced keyboard: extended keys too
constexpr uint8_t kKeyboardStatus = 0x11;  // enhanced keyboard: ZF set when none waits

uint16_t function(uint8_t number, uint8_t al = 0) {
    return uint16_t(number << 8 | al);
}

// Some BIOSes use 32-bit registers without saving their upper halves, which
// compiled code keeps live: every register but AX counts as lost, EBP is saved.
#define BIOS_CALL(vector) "pushl %%ebp\n\tint $" vector "\n\tsti\n\tpopl %%ebp"
#define BIOS_CLOBBERS "ebx", "ecx", "edx", "esi", "edi", "memory"

}  // namespace

uint8_t get_video_mode() {
    uint16_t ax = function(kVideoGetMode);
    // AH returns the column count, BH the active page.
    asm volatile(BIOS_CALL("0x10") : "+a"(ax) : : "cc", BIOS_CLOBBERS);
    return uint8_t(ax);
}

void set_video_mode(uint8_t mode) {
    uint16_t ax = function(kVideoSetMode, mode);
    asm volatile(BIOS_CALL("0x10") : "+a"(ax) : : "cc", BIOS_CLOBBERS);
}

uint8_t read_equipment_byte() {
    return x86::far_read8(kBiosDataSegment, kEquipmentWord);
}

Key read_key() {
    uint16_t ax = function(kKeyboardRead);
    asm volatile(BIOS_CALL("0x16") : "+a"(ax) : : "cc", BIOS_CLOBBERS);
    return ax;
}

bool key_waiting() {
    uint16_t ax = function(kKeyboardStatus);
    bool none;
    // AX returns the waiting key, which stays in the buffer.
    asm volatile(BIOS_CALL("0x16") : "+a"(ax), "=@ccz"(none) : : BIOS_CLOBBERS);
    return !none;
}
