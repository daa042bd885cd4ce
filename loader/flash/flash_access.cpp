#include "loader/flash/flash_access.h"

ReadyPoll poll_ready(uint32_t address, uint32_t reads) {
    ReadyPoll poll{false, 0};
    for (uint32_t i = 0; i < reads && !poll.ready; ++i) {
        poll.status = flash_read(address);
        poll.ready = (poll.status & kStatusReady) != 0;
    }
    return poll;
}
