// The digital output register (DOR) of a floppy disk controller: the primary
// controller's at 3F2h, the secondary's at 372h. The board has both; the
// program only ever writes them, to stop the drives before a restart.
//
// DOR bits (82077AA, AT mode): 7-4 motor enable of drives 3-0, 3 DMA and
// interrupt enable, 2 controller out of reset (0 holds it in reset), 1-0 the
// selected drive. The register reads back what was last written, as the
// 82077AA's does. Power-on: 0Ch, the controller running with DMA on, every
// motor off, drive 0 selected.
//
// Not emulated: the drives, the main status and data registers, the digital
// input register, commands, DMA, IRQ 6, and the reset's effect on anything
// but the register itself.
#pragma once

#include <cstdint>

namespace sim {

constexpr uint16_t kFloppyPrimaryDor = 0x3F2;
constexpr uint16_t kFloppySecondaryDor = 0x372;

constexpr uint8_t kDorMotors = 0xF0;  // bits 7-4: motors of drives 3-0
constexpr uint8_t kDorDmaEnable = 0x08;
constexpr uint8_t kDorNotReset = 0x04;  // 0 holds the controller in reset
constexpr uint8_t kDorDriveSelect = 0x03;
constexpr uint8_t kDorPowerOn = kDorDmaEnable | kDorNotReset;

class FloppyDor {
public:
    explicit FloppyDor(uint16_t port) : port_(port) {}

    bool handles(uint16_t port) const { return port == port_; }
    uint8_t read() const { return value_; }
    void write(uint8_t value) { value_ = value; }
    void reset() { value_ = kDorPowerOn; }

    uint16_t port() const { return port_; }
    uint8_t value() const { return value_; }
    uint8_t motors() const { return uint8_t((value_ & kDorMotors) >> 4); }  // bit n: drive n
    bool in_reset() const { return !(value_ & kDorNotReset); }

private:
    uint16_t port_;
    uint8_t value_ = kDorPowerOn;
};

}  // namespace sim
