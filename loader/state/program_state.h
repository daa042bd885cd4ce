// The one record of the program's run-time state. Zero when the program is
// loaded: in FLASHLDR.EXE it is the last part of the load image, and the two
// 128 KB buffers at image_buffer and saved_buffer lie directly behind it.
// Every layer of the program reads it through this header, which stands
// below them all and includes nothing of theirs.
#pragma once

#include <stdint.h>

#include "loader/machine/services.h"

constexpr uint16_t kNameBytes = 80;

// The menu's entries, in order: the values of menu_index.
enum MenuEntry : uint8_t {
    kBackupEntry,
    kVerifyEntry,
    kInstallEntry,
    kRestoreEntry,
    kExitEntry,
    kMenuEntries
};

struct alignas(16) ProgramState {
    uint8_t saved_video_mode;
    uint16_t video_segment;  // B000h mono, B800h colour
    uint16_t crtc_port;      // CRT controller index port; data is the next port up
    uint8_t attr_normal;
    uint8_t attr_highlight;
    uint8_t menu_index;  // a MenuEntry
    uint16_t psp_segment;
    FarPointer saved_break_vector;     // interrupt 23h at start
    FarPointer saved_critical_vector;  // interrupt 24h at start
    uint8_t recovery_flag;             // 0FFh: automatic recovery mode
    uint32_t swap_mask;                // 0 or 10000h, XORed into flash addresses
    char backup_name[kNameBytes];
    char image_name[kNameBytes];
    uint32_t image_size;
    uint32_t image_buffer;  // linear address of the first byte behind ProgramState
    uint32_t saved_buffer;  // image_buffer + one FlashImage
};

static_assert(sizeof(ProgramState) % 16 == 0, "ProgramState must end on a paragraph boundary");

extern ProgramState state;
