/*
 * Collects trace events as text lines and writes them in large pieces; a FileError while writing
 * is held back until finish() throws it.
 */
#include "app/trace_file.h"

namespace app {
namespace {

// A long run writes millions of lines: they go out in large pieces.
constexpr size_t kTracePieceBytes = 1 << 20;

}  // namespace

TraceFile::TraceFile(const std::filesystem::path& target) : out_(target) {
    // The extra 256 bytes let a short line cross the threshold without regrowing the buffer.
    pending_.reserve(kTracePieceBytes + 256);
}

void TraceFile::take(const sim::TraceEvent& event) {
    if (!failure_.empty()) return;
    pending_ += sim::trace_line(event);
    pending_ += '\n';
    if (pending_.size() >= kTracePieceBytes) flush();
}

void TraceFile::flush() {
    try {
        out_.write(pending_.data(), pending_.size());
    } catch (const FileError& error) {
        failure_ = error.what();
    }
    pending_.clear();
}

void TraceFile::finish() {
    // Writes the last partial piece; after a failed write, commit() is never reached.
    if (failure_.empty()) flush();
    if (failure_.empty()) {
        try {
            out_.commit();
        } catch (const FileError& error) {
            failure_ = error.what();
        }
    }
    if (!failure_.empty()) throw FileError("--trace: " + failure_);
}

}  // namespace app
