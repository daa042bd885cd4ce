/*
 * Moves a BIOS image between a DOS file and image_buffer in pieces whose size fits a 16-bit byte
 * count. A load opens the file, seeks to its end to learn the size, rewinds and then reads.
 * Without the rewind the first read would start at the end and come back short.
 */
#include "loader/commands/image_files.h"

#include "loader/state/program_state.h"

namespace {

constexpr uint16_t kChunkBytes = 0x8000;
constexpr uint32_t kChunkParagraphs = kChunkBytes / 16;
constexpr uint32_t kKilobyteMask = 0x3FF;

// In 32 bits like the memory check that admitted the buffer below 1 MB.
uint16_t chunk_segment(uint8_t chunk) {
    // With the buffer at 0x20000, chunk 0 gives segment 0x2000 and chunk 1 gives 0x2800.
    return uint16_t(state.image_buffer / 16 + uint32_t(chunk) * kChunkParagraphs);
}

}  // namespace

OpenedFile open_image_file(const char* name) {
    const DosResult r = file_open(name);
    if (r.ok) return OpenedFile{OpenOutcome::Opened, r.value};
    return OpenedFile{r.value == kFileNotFound ? OpenOutcome::NotFound : OpenOutcome::DiskError, 0};
}

FileSize measure_file(uint16_t handle) {
    const DosSeekResult r = file_seek(handle, SeekOrigin::End);
    return FileSize{r.ok, r.position};
}

void rewind_file(uint16_t handle) {
    static_cast<void>(file_seek(handle, SeekOrigin::Start));
}

bool compare_size_ok(uint32_t size) {
    return size == kFlashImageBytes;
}

// An empty file would pass the KB rule and erase the whole BIOS for nothing.
bool write_size_ok(uint32_t size) {
    return size != 0 && (size & kKilobyteMask) == 0 && size <= kFlashImageBytes;
}

bool read_chunks(uint16_t handle, uint32_t count) {
    uint32_t remaining = count;
    uint8_t chunk = 0;
    do {
        // A count of 0xC400 is read as 0x8000 and then 0x4400 bytes.
        const uint16_t piece = remaining < kChunkBytes ? uint16_t(remaining) : kChunkBytes;
        remaining -= piece;
        const DosResult r = file_read(handle, chunk_segment(chunk), piece);
        // DOS reports success even when the file ends early, so the byte count is checked too.
        if (!r.ok || r.value != piece) return false;
        ++chunk;
    } while (remaining != 0);
    return true;
}

bool write_chunks(uint16_t handle) {
    for (uint8_t chunk = 0; chunk < kFlashImageBytes / kChunkBytes; ++chunk) {
        const DosResult r = file_write(handle, chunk_segment(chunk), kChunkBytes);
        if (!r.ok || r.value != kChunkBytes) return false;
    }
    return true;
}
