// The two image files in the current directory and how they move between
// the disk and image_buffer: 32 KB chunks handed to DOS as segment:0000.
#pragma once

#include <stdint.h>

#include "loader/flash/flash_image.h"
#include "loader/machine/services.h"

constexpr uint16_t kFileNotFound = 2;  // the one DOS error told apart

enum class OpenOutcome : uint8_t { Opened, NotFound, DiskError };

struct OpenedFile {
    OpenOutcome outcome;
    uint16_t handle;
};

struct FileSize {
    bool ok;  // false: the seek to the end failed
    uint32_t bytes;
};

[[nodiscard]] OpenedFile open_image_file(const char* name);
[[nodiscard]] FileSize measure_file(uint16_t handle);  // from a seek to its end
void rewind_file(uint16_t handle);                     // the outcome shows up as a short first read

[[nodiscard]] bool compare_size_ok(uint32_t size);  // exactly one FlashImage
[[nodiscard]] bool write_size_ok(uint32_t size);    // whole KB, at most one FlashImage, not empty

[[nodiscard]] bool read_chunks(uint16_t handle,
                               uint32_t count);    // into image_buffer from its start
[[nodiscard]] bool write_chunks(uint16_t handle);  // all of image_buffer
