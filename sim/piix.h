// The PCI side of the board as the program sees it: configuration mechanism 1
// (address latch at 0CF8h, data window at 0CFCh-0CFFh), an 82371FB (PIIX)
// PCI-to-ISA bridge at bus 0, device 7, function 0, a host bridge at device 0,
// and the PIIX's reset control register at 0CF9h.
//
// Mechanism 1: only a dword access at 0CF8h reaches the address latch. It
// keeps bit 31 (enable) and bits 23-2 (bus, device, function, register) as
// written; bits 30-24 and 1-0 are reserved, read-only and read 0 whatever was
// written (the PCI Local Bus standard, Rev. 2.1, 3.7.4.1, Configuration
// Mechanism #1; Intel's host bridge sheets lay out CONFADD at 0CF8h the same
// way, e.g. 82454KX/GX PCI Bridge, 2.2.1: 31 enable, 30:24 reserved, 23:16
// bus, 15:11 device, 10:8 function, 7:2 register, default 00000000h; on an
// 82371FB board the latch sits in the host bridge, this model keeps it here
// with the configuration space it opens). A data-port access runs a
// configuration cycle only with latch bit 31 set; the register is latch bits
// 7-2 times four plus (port - 0CFCh), and the access may not run past the
// dword. Everything else (bit 31 clear, a function that isn't there, a bus
// other than 0) reads all ones and drops writes.
//
// PIIX register 4Eh is the X-Bus chip select register (03h after reset):
//   bit 0  RTC address decode: 70h-77h reach the CMOS (its index at the even,
//          data at the odd ports);
//   bit 1  keyboard controller address decode: 60h and 64h reach the 8042;
//   bit 2  BIOS write protect off: writes to the BIOS range reach the chip;
//   bit 3  reserved, reads 0;
//   bit 4  IRQ12 as the mouse interrupt, bit 5 FERR# as IRQ13 (stored only);
//   bit 6  lower BIOS: FFFE0000h-FFFEFFFFh reach the chip too;
//   bit 7  extended BIOS: FFF80000h-FFFDFFFFh reach the chip (stored only).
// With bit 0 or 1 clear nothing answers at those ports: reads float to FFh,
// writes are lost (the board asks decodes()). FlashWindow reads bits 6 and 2
// through xbcs().
//
// Reset control (0CF9h, byte access): a 0-to-1 change of bit 2 requests a
// reset, hard when bit 1 is set; the board ends the run when it sees one.
//
// Not emulated: PCI mechanism 2, the PIIX's IDE function 1 (reads all ones,
// although the header type marks the device multi-function), every register's
// effect except 4Eh, 4Eh's interrupt routing (bits 4 and 5: the board has no
// interrupt controller) and the extended BIOS range (bit 7: the window is the
// top 128 KB only), the host bridge's registers (read-only), header writes
// (00h-3Fh are read-only), bus numbers other than 0, special cycles.
#pragma once

#include <array>
#include <cstdint>

#include "sim/clock.h"
#include "sim/trace.h"

namespace sim {

constexpr uint16_t kPciConfigAddress = 0xCF8;
constexpr uint16_t kPciConfigData = 0xCFC;
constexpr uint16_t kPiixResetControl = 0xCF9;

constexpr uint32_t kPciEnable = 0x80000000;
constexpr uint32_t kPciAddressWritable = 0x80FFFFFC;  // the rest of the latch reads 0
constexpr uint8_t kPiixDevice = 7;
constexpr uint8_t kHostBridgeDevice = 0;

constexpr uint8_t kPiixXbcs = 0x4E;              // X-Bus chip select register
constexpr uint8_t kXbcsRtcDecode = 0x01;         // 70h-77h decoded to the CMOS
constexpr uint8_t kXbcsKbcDecode = 0x02;         // 60h and 64h decoded to the 8042
constexpr uint8_t kXbcsBiosWriteEnable = 0x04;   // writes to the BIOS range reach the chip
constexpr uint8_t kXbcsReserved = 0x08;          // reads 0 whatever is written
constexpr uint8_t kXbcsLowerBiosEnable = 0x40;   // FFFE0000h-FFFEFFFFh reach the chip
constexpr uint8_t kResetControlHard = 0x02;      // SRST: full reset rather than INIT
constexpr uint8_t kResetControlResetCpu = 0x04;  // RCPU: 0 -> 1 starts the reset

enum class ResetRequest : uint8_t { None, Soft, Hard };

struct PiixConfig {
    bool present = true;                  // false: bus 0 device 7 function 0 reads all ones
    uint32_t vendor_device = 0x122E8086;  // register 00h as a dword
    uint8_t xbcs = 0x03;                  // register 4Eh at reset (bit 3 reads 0)
    uint32_t config_address = 0;          // the latch at reset, as a write would leave it
};

// Trace notes (TraceKind::Note; address = port, value = the latch).
constexpr const char* kPciNoteDisabled = "pci: data port without the enable bit";
constexpr const char* kPciNoteMisaligned = "pci: data access runs past the dword";

class Piix {
public:
    using ConfigSpace = std::array<uint8_t, 256>;

    Piix(Trace& trace, const Clock& clock, PiixConfig config = {});

    static bool handles(uint16_t port);
    // Whether the X-Bus decode (4Eh bits 1 and 0) lets an access at `port`
    // through to the 8042 or the CMOS; true for every other port.
    bool decodes(uint16_t port) const;
    uint32_t read(uint16_t port, uint8_t width);
    void write(uint16_t port, uint32_t value, uint8_t width);

    void reset();  // config spaces, latch and reset control as configured
    void configure(PiixConfig config);
    const PiixConfig& config() const { return config_; }

    uint32_t config_address() const { return latch_; }
    uint8_t xbcs() const { return piix_[kPiixXbcs]; }
    void set_xbcs(uint8_t value) { piix_[kPiixXbcs] = uint8_t(value & ~kXbcsReserved); }
    ResetRequest reset_requested() const { return reset_request_; }
    uint8_t reset_control() const { return reset_control_; }
    const ConfigSpace& piix_space() const { return piix_; }

private:
    ConfigSpace* target(uint32_t address);
    uint32_t data_read(uint16_t port, uint8_t width);
    void data_write(uint16_t port, uint32_t value, uint8_t width);
    void note(const char* what, uint16_t port);

    Trace& trace_;
    const Clock& clock_;
    PiixConfig config_;
    uint32_t latch_ = 0;
    uint8_t reset_control_ = 0;
    ResetRequest reset_request_ = ResetRequest::None;
    ConfigSpace piix_{};
    ConfigSpace host_bridge_{};
};

}  // namespace sim
