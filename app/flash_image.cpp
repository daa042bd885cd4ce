/*
 * Copies a whole chip with its two 64 KB halves exchanged, in either direction.
 */
#include "app/flash_image.h"

namespace app {

std::vector<uint8_t> to_flash_image(const std::vector<uint8_t>& chip) {
    std::vector<uint8_t> image(chip.size());
    for (size_t i = 0; i < chip.size(); ++i)
        image[i] = chip[chip_offset_of_image(uint32_t(i))];
    return image;
}

}  // namespace app
