// Host files written whole, as the user named them.
//
// ReplacingFile: the new contents go to a temporary file in the target's
// folder, reach the disk (fsync), and are renamed over the target, so that a
// crash, a full disk or a failed write leaves the old file whole and nothing
// half-written under either name. A target that is a symbolic link is
// followed to the file it names: the link stays and that file is replaced in
// its own folder (when that folder takes no new file, the write is an error;
// it never falls back to overwriting in place). An existing file keeps its
// permission bits.
//
// OutputFile: what --report, --png and --trace write to. A regular file or a
// new name is replaced as above; a device node, FIFO or socket is written in
// place (opened when the first bytes go out, never created, replaced or
// removed); "-" is standard output, and a name for one of the process's own
// descriptors (/dev/stdout, /dev/fd/N, /proc/self/fd/N) is that descriptor,
// written as it stands. A write that fails, a full device included, is a
// FileError.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

namespace app {

// A file can't be written; what() names it and says why.
class FileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The file `path` names once its symbolic links are followed (relative ones
// from their own folder); `path` itself when it is none. A dangling link
// gives the name it points to.
std::filesystem::path final_target(const std::filesystem::path& path);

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

    // As given; the file replaced is final_target() of it.
    const std::filesystem::path& target() const { return target_; }

    // Throws FileError; the target is untouched.
    void write(const void* bytes, size_t size);
    // Flushes the contents to the disk and renames them over the target.
    // Throws FileError; the target is untouched then.
    void commit();

private:
    void discard();

    std::filesystem::path target_;
    std::filesystem::path replaced_;  // final_target(target_)
    std::filesystem::path temporary_;
    int fd_ = -1;
};

// The three steps at once. Throws FileError.
void replace_file(const std::filesystem::path& target, const void* bytes, size_t size);

class OutputFile {
public:
    // Decides how the target is written and checks that it can be: a
    // replaced file's temporary is made now, a device or FIFO must exist and
    // be writable. Throws FileError.
    explicit OutputFile(std::filesystem::path target);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // "standard output" for "-", else the name as given.
    std::string name() const;

    // Throws FileError; a replaced target is untouched then.
    void write(const void* bytes, size_t size);
    // Throws FileError.
    void commit();

private:
    enum class Way : uint8_t { Replace, InPlace, Descriptor };

    [[noreturn]] void fail(int error);

    std::filesystem::path target_;
    Way way_ = Way::Replace;
    std::unique_ptr<ReplacingFile> replacing_;
    int fd_ = -1;  // InPlace: open once the first bytes go out; Descriptor: not ours
    bool done_ = false;
};

// An output written at once (OutputFile). Throws FileError.
void write_output(const std::filesystem::path& target, const void* bytes, size_t size);

}  // namespace app
