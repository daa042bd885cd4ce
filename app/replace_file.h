// Files replaced whole: the new contents go to a temporary file in the
// target's folder, reach the disk (fsync), and are renamed over the target,
// so that a crash, a full disk or a failed write leaves the old file whole
// and nothing half-written under either name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace app {

// A file can't be written; what() names it and says why.
class FileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class ReplacingFile {
public:
    // Creates the temporary file now, so that a target whose folder is
    // missing or can't be written, or that is a folder, is found before
    // anything else happens. Throws FileError.
    explicit ReplacingFile(std::filesystem::path target);
    // Removes the temporary file unless commit() renamed it.
    ~ReplacingFile();
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;

    const std::filesystem::path& target() const { return target_; }

    // Throws FileError; the target is untouched.
    void write(const void* bytes, size_t size);
    // Flushes the contents to the disk and renames them over the target.
    // Throws FileError; the target is untouched then.
    void commit();

private:
    void discard();

    std::filesystem::path target_;
    std::filesystem::path temporary_;
    int fd_ = -1;
};

// The three steps at once. Throws FileError.
void replace_file(const std::filesystem::path& target, const void* bytes, size_t size);

}  // namespace app
