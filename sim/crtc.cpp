#include "sim/crtc.h"

namespace sim {

namespace {

constexpr uint16_t kDataOffset = 1;   // data register: the port after the index
constexpr uint8_t kIndexMask = 0x1F;  // the 6845 address register has five bits

}  // namespace

bool Crtc::handles(uint16_t port) const {
    return port == kCrtcMonoIndex || port == kCrtcMonoIndex + kDataOffset ||
           port == kCrtcColourIndex || port == kCrtcColourIndex + kDataOffset;
}

uint8_t Crtc::read(uint16_t port) const {
    if (port == kCrtcMonoIndex || port == kCrtcColourIndex) return index_;
    return registers_[index_];
}

void Crtc::write(uint16_t port, uint8_t value) {
    if (port == kCrtcMonoIndex || port == kCrtcColourIndex) {
        index_ = value & kIndexMask;
        return;
    }
    registers_[index_] = value;
}

}  // namespace sim
