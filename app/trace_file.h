// --trace FILE: the whole trace of a run, streamed to an output (replace_file.h:
// a file is replaced at the end of the run, a FIFO or device written as the
// run goes, "-" is standard output). A write that fails does not stop the
// run: the rest of the trace is dropped and finish() says why.
#pragma once

#include <filesystem>
#include <string>

#include "app/replace_file.h"
#include "sim/trace.h"

namespace app {

class TraceFile : public sim::TraceSink {
public:
    // Throws FileError when the output can't be written (OutputFile).
    explicit TraceFile(const std::filesystem::path& target);

    void take(const sim::TraceEvent& event) override;
    // Writes what is left and puts the file in place. Throws FileError,
    // naming the trace, when any of it could not be written.
    void finish();

private:
    void flush();

    OutputFile out_;
    std::string pending_;
    std::string failure_;  // the first write that failed
};

}  // namespace app
