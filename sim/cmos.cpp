#include "sim/cmos.h"

namespace sim {

namespace {

constexpr uint8_t kWriteOnlyRead = 0xFF;  // nothing drives the bus on a read of 70h

}  // namespace

uint8_t Cmos::read(uint16_t port) const {
    if (port == kCmosData) return bytes_[index_];
    return kWriteOnlyRead;
}

void Cmos::write(uint16_t port, uint8_t value) {
    if (port == kCmosData) {
        bytes_[index_] = value;
        return;
    }
    index_ = value & kCmosIndexMask;
    nmi_masked_ = value & kCmosNmiMask;
}

void Cmos::reset() {
    index_ = 0;
    nmi_masked_ = false;
}

}  // namespace sim
