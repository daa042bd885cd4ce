// The host side: board folders at their edges and the files a run writes
// (--report, --trace, --png), each case a shell script run from a folder of
// its own, the way a user types it. flashldr-sim must use a folder only when
// it is whole, leave one it refuses as it was, write each output whole or
// not at all, and refuse a folder another flashldr-sim holds.
//
// The cases below are those flashldr-sim handles soundly today. To add once
// the host-file work lands (each is wrong today, see the truth issue): an
// output onto a symlink (its target written), a device node or a FIFO
// (written in place, never replaced), "-" (standard output), a full device
// (an error, printed once); in a folder that holds a board file a missing
// flash.bin or cmos.bin, or a dangling symlink (an error, never a demo chip);
// a symlinked flash.bin (written through); --board a/b/c (one folder made,
// not its parents); --from-backup --force over a folder whose only extra is
// an unheld .lock; disk/ holding two names DOS folds into one; --readonly
// TORVANEX.$$$ (the created file takes its create call's attributes);
// truncate@ (the host file left whole); a --trace that cannot be written
// after the board was saved; and the exit status 4 for every folder or
// output refused.
#include <sys/wait.h>

#include <fstream>
#include <sstream>

#include "app/board_folder.h"
#include "bench/campaign/campaign.h"

#ifndef FLASHLDR_SIM_PATH
#define FLASHLDR_SIM_PATH "flashldr-sim"
#endif

namespace campaign {
namespace fs = std::filesystem;
namespace {

constexpr size_t kPngSignatureBytes = 8;

// What a case's script left: its folder and how flashldr-sim exited.
struct Left {
    const fs::path& folder;
    int status;  // flashldr-sim's exit status
    bool exists(const std::string& name) const { return fs::exists(folder / name); }
    std::string text(const std::string& name) const {
        std::ifstream in(folder / name, std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        return bytes.str();
    }
};

struct HostCase {
    const char* name;
    // Shell lines run in the case's folder before flashldr-sim; "$SIM" is it.
    std::string setup;
    std::string run;  // the flashldr-sim line, "$SIM" for the program
    // The violation, or empty.
    std::string (*check)(const Left& left);
};

std::string board_made(const Left& l) {
    if (l.status != 0) return "exit status " + std::to_string(l.status) + " for a usable board";
    if (!l.exists("B/flash.bin") || !l.exists("B/cmos.bin") || !l.exists("B/disk"))
        return "the board folder is not whole";
    return {};
}

// A folder refused is left exactly as it was: the script wrote `was.txt`
// (the folder's listing and checksums) before the run.
// flashldr-sim's own .lock is left out.
constexpr const char* kSnapshot =
    "snapshot() { ( if [ -d \"$1\" ]; then cd \"$1\" && "
    "find . ! -name .lock -print0 | sort -z | xargs -0 ls -ld --time-style=+ | "
    "awk '{print $1, $5, $NF}' && find . -type f ! -name .lock -print0 | sort -z | "
    "xargs -0 -r sha256sum; else sha256sum \"$1\"; fi ) 2>/dev/null; true; }; ";

std::string refused_unchanged(const Left& l) {
    if (l.status == 0) return "a folder it cannot use is taken (exit status 0)";
    if (l.text("was.txt") != l.text("now.txt")) return "the refused folder changed";
    return {};
}

const std::vector<HostCase>& host_cases() {
    static const std::vector<HostCase> cases = {
        {"a new board folder", "", "$SIM --board B --native --keys ''", board_made},
        {"a report to a new file", "",
         "$SIM --board B --native --keys '1 enter y' --report out.json",
         [](const Left& l) -> std::string {
             if (std::string made = board_made(l); !made.empty()) return made;
             if (l.text("out.json").find("\"end\": \"waiting-for-key\"") == std::string::npos)
                 return "out.json is not the run's report";
             return {};
         }},
        {"a report over an existing file", "printf 'old contents' > out.json",
         "$SIM --board B --native --keys '' --report out.json",
         [](const Left& l) -> std::string {
             if (std::string made = board_made(l); !made.empty()) return made;
             const std::string report = l.text("out.json");
             if (!report.starts_with("{") || report.find("old contents") != std::string::npos)
                 return "out.json was not replaced whole by the report";
             return {};
         }},
        {"a report into a missing folder", "",
         "$SIM --board B --native --keys '1 enter y' --report nodir/out.json",
         [](const Left& l) -> std::string {
             if (l.status == 0) return "exit status 0 with no report written";
             if (l.exists("B")) return "the board was made though the run was refused";
             return {};
         }},
        {"a trace to a new file", "", "$SIM --board B --native --keys '' --trace trace.txt",
         [](const Left& l) -> std::string {
             if (std::string made = board_made(l); !made.empty()) return made;
             if (l.text("trace.txt").find("port-write") == std::string::npos)
                 return "trace.txt holds no trace";
             return {};
         }},
        {"a picture to a new file", "", "$SIM --board B --native --keys '' --png screen.png",
         [](const Left& l) -> std::string {
             if (std::string made = board_made(l); !made.empty()) return made;
             if (l.text("screen.png").substr(0, kPngSignatureBytes) != "\x89PNG\r\n\x1a\n")
                 return "screen.png is no PNG";
             return {};
         }},
        {"flash.bin of the wrong size",
         "mkdir -p B/disk && head -c 100 /dev/zero > B/flash.bin && "
         "head -c 128 /dev/zero > B/cmos.bin",
         "$SIM --board B --native --keys '1 enter y'", refused_unchanged},
        {"cmos.bin of the wrong size",
         "mkdir -p B/disk && head -c 131072 /dev/zero > B/flash.bin && printf x > B/cmos.bin",
         "$SIM --board B --native --keys '1 enter y'", refused_unchanged},
        {"a board that is a file", "printf 'not a board' > B", "$SIM --board B --native --keys ''",
         refused_unchanged},
        {"disk/ that is a file",
         "mkdir -p B && head -c 131072 /dev/zero > B/flash.bin && "
         "head -c 128 /dev/zero > B/cmos.bin && printf x > B/disk",
         "$SIM --board B --native --keys '1 enter y'", refused_unchanged},
        {"a board another flashldr-sim holds", "mkdir -p B",
         "(flock 9 && $SIM --board B --native --keys '1 enter y') 9>B/.lock", refused_unchanged},
        {"a board from a backup", "head -c 131072 /dev/zero | tr '\\0' '\\125' > backup.bin",
         "$SIM --board B --from-backup backup.bin",
         [](const Left& l) -> std::string {
             if (std::string made = board_made(l); !made.empty()) return made;
             const std::string backup = l.text("backup.bin");
             const std::vector<uint8_t> image(backup.begin(), backup.end());
             const std::vector<uint8_t> chip = app::to_flash_image(image);
             if (l.text("B/flash.bin") != std::string(chip.begin(), chip.end()))
                 return "flash.bin is not the backup in chip order";
             return {};
         }},
        {"a backup of the wrong size", "head -c 131071 /dev/zero | tr '\\0' '\\125' > backup.bin",
         "$SIM --board B --from-backup backup.bin", refused_unchanged},
        {"a backup over an existing board",
         "head -c 131072 /dev/zero | tr '\\0' '\\125' > backup.bin && $SIM --board B --native "
         "--keys '' "
         "--quiet",
         "$SIM --board B --from-backup backup.bin", refused_unchanged},
    };
    return cases;
}

// The script: the case's folder made and entered, the setup, a snapshot of
// it, flashldr-sim, the exit status and a snapshot again.
std::string script(const HostCase& c, const std::string& folder) {
    std::string s = std::string(kSnapshot) + "SIM=" + shell_quoted(FLASHLDR_SIM_PATH) +
                    "; mkdir -p " + shell_quoted(folder) + " && cd " + shell_quoted(folder);
    if (!c.setup.empty()) s += " && " + c.setup;
    s += " && snapshot B > was.txt; " + c.run + "; echo $? > status.txt; snapshot B > now.txt";
    return s;
}

Verdict run_host_case(const HostCase& c, const CaseEnv& env) {
    Verdict verdict;
    fs::remove_all(env.folder);
    const std::string text = script(c, env.folder.string());
    verdict.repro = "sh -c " + shell_quoted(script(c, kReproFolder));
    const int status = std::system(("sh -c " + shell_quoted(text) + " >/dev/null 2>&1").c_str());
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        verdict.fail("the script did not run");
        return verdict;
    }
    std::ifstream in(env.folder / "status.txt");
    int exit_status = -1;
    in >> exit_status;
    const Left left{env.folder, exit_status};
    if (std::string why = c.check(left); !why.empty()) verdict.fail(why);
    return verdict;
}

}  // namespace

Sweep host_sweep() {
    Sweep sweep;
    sweep.key = "host";
    sweep.name = "host files";
    sweep.native_only = true;
    sweep.cases = [](const Plan&, Backend) {
        std::vector<Case> cases;
        for (const HostCase& c : host_cases())
            cases.push_back({c.name, Backend::Native,
                             [&c](const CaseEnv& env) { return run_host_case(c, env); },
                             "sh -c " + shell_quoted(script(c, kReproFolder))});
        return cases;
    };
    return sweep;
}

}  // namespace campaign
