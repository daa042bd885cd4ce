/*
 * Answers port accesses at 0CF8h-0CFFh out of two 256-byte register arrays, one for each PCI
 * function. A dword written to 0CF8h is kept in the latch, and a later data port access takes the
 * function and register from it, so the address has to be written first. Register 4Eh lives in its
 * array, and decodes() reads it there, so a configuration write changes at once which X-Bus ports
 * respond. A reset asked for at 0CF9h is only remembered: registers and latch keep their contents
 * until reset() or configure() runs.
 */
#include "sim/piix.h"

#include "sim/bus.h"
#include "sim/kbc.h"

namespace sim {

namespace {

constexpr uint8_t kPciDataPorts = 4;
constexpr uint8_t kFirstDeviceRegister = 0x40;  // below: the header, read-only here
constexpr uint8_t kResetControlBits = kResetControlHard | kResetControlResetCpu;

// The RTC chip select's range (4Eh bit 0); the 8042's (bit 1) is its two ports.
constexpr uint16_t kRtcFirstPort = 0x70;
constexpr uint16_t kRtcLastPort = 0x77;

// Header values of the two functions, register by register.
constexpr uint32_t kHostBridgeId = 0x122D8086;
constexpr uint8_t kRevision = 0x02;
constexpr uint8_t kClassBridge = 0x06;
constexpr uint8_t kSubclassHost = 0x00;
constexpr uint8_t kSubclassIsa = 0x01;
constexpr uint8_t kHeaderMultiFunction = 0x80;

constexpr uint8_t kRegCommand = 0x04;
constexpr uint8_t kRegStatus = 0x06;
constexpr uint8_t kRegRevision = 0x08;
constexpr uint8_t kRegSubclass = 0x0A;
constexpr uint8_t kRegClass = 0x0B;
constexpr uint8_t kRegHeaderType = 0x0E;
constexpr uint8_t kRegIsaRecovery = 0x4C;

void put32(Piix::ConfigSpace& space, uint8_t reg, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        space[reg + i] = uint8_t(value >> (8 * i));
}

void put16(Piix::ConfigSpace& space, uint8_t reg, uint16_t value) {
    space[reg] = uint8_t(value);
    space[reg + 1] = uint8_t(value >> 8);
}

}  // namespace

Piix::Piix(Trace& trace, const Clock& clock, PiixConfig config)
    : trace_(trace), clock_(clock), config_(config) {
    reset();
}

void Piix::configure(PiixConfig config) {
    config_ = config;
    reset();
}

void Piix::reset() {
    // The start value passes the same mask as a written one, so 80003803h is kept as 80003800h.
    latch_ = config_.config_address & kPciAddressWritable;
    reset_control_ = 0;
    reset_request_ = ResetRequest::None;

    piix_.fill(0);
    put32(piix_, 0x00, config_.vendor_device);
    put16(piix_, kRegCommand, 0x0007);  // I/O, memory, bus master
    put16(piix_, kRegStatus, 0x0280);   // fast back-to-back, medium DEVSEL
    piix_[kRegRevision] = kRevision;
    piix_[kRegSubclass] = kSubclassIsa;
    piix_[kRegClass] = kClassBridge;
    piix_[kRegHeaderType] = kHeaderMultiFunction;
    piix_[kRegIsaRecovery] = 0x4D;
    // Goes through set_xbcs() so that the reserved bit is dropped here too: a configured 0Fh is
    // kept as 07h. It has to follow the fill, which would zero it.
    set_xbcs(config_.xbcs);

    host_bridge_.fill(0);
    put32(host_bridge_, 0x00, kHostBridgeId);
    put16(host_bridge_, kRegCommand, 0x0006);
    put16(host_bridge_, kRegStatus, 0x0200);
    host_bridge_[kRegRevision] = kRevision;
    host_bridge_[kRegSubclass] = kSubclassHost;
    host_bridge_[kRegClass] = kClassBridge;
}

bool Piix::handles(uint16_t port) {
    return port >= kPciConfigAddress && port < kPciConfigData + kPciDataPorts;
}

bool Piix::decodes(uint16_t port) const {
    if (Kbc::handles(port)) return xbcs() & kXbcsKbcDecode;
    if (port >= kRtcFirstPort && port <= kRtcLastPort) return xbcs() & kXbcsRtcDecode;
    return true;
}

// Null means that no function answers, which callers turn into all ones or a lost write. An
// address of 8000384Ch gives bus 0, device 7, function 0, and so the PIIX if it is configured as
// present.
Piix::ConfigSpace* Piix::target(uint32_t address) {
    uint32_t bus = (address >> 16) & 0xFF;
    uint32_t device = (address >> 11) & 0x1F;
    uint32_t function = (address >> 8) & 0x07;
    if (bus != 0 || function != 0) return nullptr;
    if (device == kPiixDevice) return config_.present ? &piix_ : nullptr;
    if (device == kHostBridgeDevice) return &host_bridge_;
    return nullptr;
}

uint32_t Piix::read(uint16_t port, uint8_t width) {
    if (port == kPciConfigAddress && width == 4) return latch_;
    if (port == kPiixResetControl && width == 1) return reset_control_;
    if (port >= kPciConfigData && port < kPciConfigData + kPciDataPorts) {
        return data_read(port, width);
    }
    return bus_all_ones(width);  // a byte or word at 0CF8h/0CFAh/0CFBh goes to the ISA bus
}

void Piix::write(uint16_t port, uint32_t value, uint8_t width) {
    if (port == kPciConfigAddress && width == 4) {
        latch_ = value & kPciAddressWritable;
        return;
    }
    if (port == kPiixResetControl && width == 1) {
        uint8_t next = uint8_t(value) & kResetControlBits;
        // Needs the old register value, so it comes before the assignment. Writing 02h and then
        // 06h requests a hard reset; 06h once more requests nothing, as bit 2 must go back to 0
        // first.
        bool starts = !(reset_control_ & kResetControlResetCpu) && (next & kResetControlResetCpu);
        reset_control_ = next;
        if (starts) {
            reset_request_ = (next & kResetControlHard) ? ResetRequest::Hard : ResetRequest::Soft;
        }
        return;
    }
    if (port >= kPciConfigData && port < kPciConfigData + kPciDataPorts) {
        data_write(port, value, width);
    }
}

uint32_t Piix::data_read(uint16_t port, uint8_t width) {
    uint8_t lane = uint8_t(port - kPciConfigData);
    if (!(latch_ & kPciEnable)) {
        note(kPciNoteDisabled, port);
        return bus_all_ones(width);
    }
    // A word at 0CFEh just fits (2 + 2 = 4), one at 0CFFh doesn't (3 + 2 = 5). The check also
    // keeps the index inside the array, whose last byte is FCh + 3 = FFh.
    if (lane + width > kPciDataPorts) {
        note(kPciNoteMisaligned, port);
        return bus_all_ones(width);
    }
    ConfigSpace* space = target(latch_);
    if (!space) return bus_all_ones(width);
    // With 8000384Ch in the latch, port 0CFEh reaches register 4Ch + 2 = 4Eh.
    uint8_t reg = uint8_t((latch_ & 0xFC) + lane);
    uint32_t value = 0;
    for (uint8_t i = 0; i < width; ++i)
        value |= uint32_t((*space)[reg + i]) << (8 * i);
    return value;
}

void Piix::data_write(uint16_t port, uint32_t value, uint8_t width) {
    uint8_t lane = uint8_t(port - kPciConfigData);
    if (!(latch_ & kPciEnable)) {
        note(kPciNoteDisabled, port);
        return;
    }
    if (lane + width > kPciDataPorts) {
        note(kPciNoteMisaligned, port);
        return;
    }
    // Writes to the host bridge or to an absent function are dropped here without a trace note.
    if (target(latch_) != &piix_) return;
    uint8_t reg = uint8_t((latch_ & 0xFC) + lane);
    // Goes byte by byte because 4Eh can arrive inside a wider access: in a dword written at 4Ch it
    // is the third byte, and it still has to lose its reserved bit.
    for (uint8_t i = 0; i < width; ++i) {
        if (reg + i < kFirstDeviceRegister) continue;
        if (reg + i == kPiixXbcs) {
            set_xbcs(uint8_t(value >> (8 * i)));
        } else {
            piix_[reg + i] = uint8_t(value >> (8 * i));
        }
    }
}

void Piix::note(const char* what, uint16_t port) {
    trace_.record({clock_.now_ns(), TraceKind::Note, 0, port, latch_, what});
}

}  // namespace sim
