// Runs cases on a pool of worker processes, one case at a time each, as many
// workers as asked. Processes rather than threads: the host build of the
// loader keeps its state in one global, so a process runs one native session
// at a time; and a case that crashes takes only its worker down, which the
// pool reports as that case's violation and replaces.
#pragma once

#include <filesystem>
#include <vector>

#include "bench/campaign/campaign.h"

namespace campaign {

// One verdict per case, in the cases' order. Each worker builds its boards in
// a folder of its own under `scratch`; every case gets `board_options`.
std::vector<Verdict> run_pool(const std::vector<Case>& cases, unsigned workers,
                              const std::filesystem::path& scratch,
                              const std::vector<std::string>& board_options);

}  // namespace campaign
