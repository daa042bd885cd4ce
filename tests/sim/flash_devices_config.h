// Device settings shared by the tests that drive the flash window without a
// Board: the PIIX decoding the whole BIOS range with writes let through, and
// A20 open.
#pragma once

#include "sim/kbc.h"
#include "sim/piix.h"

namespace flash_test {

inline sim::PiixConfig write_enabled() {
    sim::PiixConfig config;
    config.xbcs = 0x47;
    return config;
}

inline sim::KbcConfig a20_open() {
    sim::KbcConfig config;
    config.output_port = 0xDF;
    return config;
}

}  // namespace flash_test
