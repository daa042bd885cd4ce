// The two image files in the current directory and how they move between
// the disk and image_buffer: 32 KB windows handed to DOS as segment:0000.
#pragma once

#include <stdint.h>

#include "loader/machine/services.h"

constexpr uint16_t kFileNotFound = 2;  // the one DOS error told apart
constexpr uint32_t kFlashImageBytes = 0x20000;

enum class OpenOutcome : uint8_t { Opened, NotFound, DiskError };

struct OpenedFile {
    OpenOutcome outcome;
    uint16_t handle;
};

OpenedFile open_image_file(const char* name);
// The file's size, from a seek to its end; false when the seek failed.
bool measure_file(uint16_t handle, uint32_t* size);
void rewind_file(uint16_t handle);  // the outcome shows up as a short first read

bool compare_size_ok(uint32_t size);  // exactly one FlashImage
bool write_size_ok(uint32_t size);    // whole KB, at most one FlashImage, not empty

bool read_chunks(uint16_t handle, uint32_t count);  // into image_buffer from its start
bool write_chunks(uint16_t handle);                 // all of image_buffer
