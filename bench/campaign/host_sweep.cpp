// The host side: board folders at their edges and the files a run writes
// (--report, --trace, --png), each case a shell script run from a folder of
// its own, the way a user types it. flashldr-sim must use a folder only when
// it is whole, leave one it refuses as it was (exit status 4, the file
// named), write each output whole or not at all (through a symbolic link
// into the file it names, in place into a device), refuse a folder another
// flashldr-sim holds, and leave every host file in disk/ as DOS faults
// found it.
//
// A case that writes to a device never risks the host's own: as root it
// writes to a node of the same device made in the case's folder, so that a
// fault which replaced the output rather than writing into it replaces only
// that node; where no node can be made there (a nodev mount) it runs
// flashldr-sim as nobody, whom /dev refuses. Not as root, /dev refuses it
// anyway.
#include <sys/wait.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "app/board_folder.h"
#include "app/outcome.h"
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
    int status;        // flashldr-sim's exit status
    std::string said;  // what it wrote to standard error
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
    std::function<std::string(const Left& left)> check;
};

std::string board_made(const Left& l) {
    if (l.status != 0) return "exit status " + std::to_string(l.status) + " for a usable board";
    if (!l.exists("B/flash.bin") || !l.exists("B/cmos.bin") || !l.exists("B/disk"))
        return "the board folder is not whole";
    return {};
}

// A folder refused is left exactly as it was: the script wrote `was.txt`
// (the folder's listing and checksums) before the run.
// flashldr-sim's own .lock is left out, and so is a folder's size, which is
// the file system's bookkeeping (a memory file system counts the entries the
// lock came and went among).
constexpr const char* kSnapshot =
    "snapshot() { ( if [ -d \"$1\" ]; then cd \"$1\" && "
    "find . ! -name .lock -print0 | sort -z | xargs -0 ls -ld --time-style=+ | "
    "awk '{print $1, (substr($1, 1, 1) == \"d\" ? \"-\" : $5), $NF}' && "
    "find . -type f ! -name .lock -print0 | sort -z | "
    "xargs -0 -r sha256sum; else sha256sum \"$1\"; fi ) 2>/dev/null; true; }; ";

std::string refused_unchanged(const Left& l) {
    if (l.status == 0) return "a folder it cannot use is taken (exit status 0)";
    if (l.status != app::kExitBoardFolder)
        return "exit status " + std::to_string(l.status) + " for a folder refused, not 4";
    if (l.text("was.txt") != l.text("now.txt")) return "the refused folder changed";
    return {};
}

// Refused as above, with each of the names in the message.
std::function<std::string(const Left&)> refused_naming(std::vector<std::string> names) {
    return [names](const Left& l) -> std::string {
        if (std::string why = refused_unchanged(l); !why.empty()) return why;
        for (const std::string& name : names)
            if (l.said.find(name) == std::string::npos)
                return "the refusal does not name " + name + ": " + l.said;
        return {};
    };
}

// The shell lines that leave a whole board in B, with a backup on its disk,
// and copies of its files in base/ to compare with.
constexpr const char* kBoard =
    "$SIM --board B --native --keys '1 enter y' --quiet >/dev/null 2>&1 && rm -f B/.lock && "
    "cp -r B base";

// $DEV: the folder of the null and full devices the case writes to (see the
// top of the file), $AS what runs flashldr-sim there.
constexpr const char* kDevices =
    "AS=; DEV=/dev; if [ \"$(id -u)\" = 0 ]; then "
    "if mknod full c 1 7 && mknod null c 1 3 && printf x > null; then DEV=$PWD; "
    "else rm -f full null; chmod 777 .; "
    "AS='setpriv --reuid=65534 --regid=65534 --clear-groups'; fi; fi";

std::string chip_unchanged(const Left& l) {
    if (l.text("B/flash.bin") != l.text("base/flash.bin")) return "the chip changed";
    return {};
}

// The device the case wrote to is still a device, and the run's Backup saved.
std::string device_kept(const Left& l, const char* name) {
    const fs::path own = l.folder / name;
    const fs::path path = fs::exists(fs::symlink_status(own)) ? own : fs::path("/dev") / name;
    if (!fs::is_character_file(path)) return path.string() + " is no longer a device";
    if (l.text("B/disk/TORVANEX.BAK").size() != sim::kFlashBytes)
        return "the board was not saved: no whole TORVANEX.BAK";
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
         "flock B/.lock $SIM --board B --native --keys '1 enter y'", refused_unchanged},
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
        {"flash.bin missing beside the other board files",
         std::string(kBoard) + " && rm B/flash.bin", "$SIM --board B --native --keys '3 enter y'",
         refused_naming({"flash.bin"})},
        {"cmos.bin missing beside the other board files", std::string(kBoard) + " && rm B/cmos.bin",
         "$SIM --board B --native --keys '3 enter y'", refused_naming({"cmos.bin"})},
        {"flash.bin a symbolic link to nothing",
         std::string(kBoard) + " && rm B/flash.bin && ln -s gone.bin B/flash.bin",
         "$SIM --board B --native --keys '3 enter y'", refused_naming({"flash.bin"})},
        {"cmos.bin a symbolic link to nothing",
         std::string(kBoard) + " && rm B/cmos.bin && ln -s gone.bin B/cmos.bin",
         "$SIM --board B --native --keys '3 enter y'", refused_naming({"cmos.bin"})},
        {"flash.bin a symbolic link, written through",
         std::string(kBoard) + " && mv B/flash.bin chip.bin && ln -s ../chip.bin B/flash.bin",
         "$SIM --board B --native --keys '3 enter y'",
         [](const Left& l) -> std::string {
             if (l.status != app::kExitOk) return "exit status " + std::to_string(l.status);
             if (!fs::is_symlink(l.folder / "B/flash.bin") ||
                 fs::read_symlink(l.folder / "B/flash.bin") != "../chip.bin")
                 return "B/flash.bin is no longer the link to ../chip.bin";
             const std::string chip = l.text("chip.bin");
             if (chip.size() != sim::kFlashBytes || chip == l.text("base/flash.bin"))
                 return "chip.bin does not hold the installed chip";
             for (const auto& entry : fs::directory_iterator(l.folder))
                 if (entry.path().filename().string().starts_with("chip.bin."))
                     return "a work file is left beside chip.bin: " + entry.path().string();
             return {};
         }},
        {"a board whose parent is missing", "", "$SIM --board a/b/c --native --keys ''",
         [](const Left& l) -> std::string {
             if (l.status != app::kExitBoardFolder)
                 return "exit status " + std::to_string(l.status) + ", not 4";
             if (l.exists("a")) return "a folder above the board's own was made";
             if (l.said.find("a/b") == std::string::npos)
                 return "the message does not name the missing parent: " + l.said;
             return {};
         }},
        {"a backup over a folder holding only its unheld .lock",
         "head -c 131072 /dev/zero | tr '\\0' '\\125' > backup.bin && mkdir B && : > B/.lock",
         "$SIM --board B --from-backup backup.bin --force",
         [](const Left& l) -> std::string {
             if (std::string made = board_made(l); !made.empty()) return made;
             const std::string backup = l.text("backup.bin");
             const std::vector<uint8_t> chip =
                 app::to_flash_image(std::vector<uint8_t>(backup.begin(), backup.end()));
             if (l.text("B/flash.bin") != std::string(chip.begin(), chip.end()))
                 return "flash.bin is not the backup in chip order";
             return {};
         }},
        {"a forced backup over a board another flashldr-sim holds",
         std::string(kBoard) + " && head -c 131072 /dev/zero | tr '\\0' '\\125' > backup.bin",
         "flock B/.lock $SIM --board B --from-backup backup.bin --force", refused_unchanged},
        {"a report onto a symbolic link", "printf old > target.json && ln -s target.json out.json",
         "$SIM --board B --native --keys '' --report out.json",
         [](const Left& l) -> std::string {
             if (std::string made = board_made(l); !made.empty()) return made;
             if (!fs::is_symlink(l.folder / "out.json")) return "out.json is no longer a link";
             if (!l.text("target.json").starts_with("{")) return "target.json is not the report";
             return {};
         }},
        {"a picture onto a symbolic link", "printf old > target.png && ln -s target.png out.png",
         "$SIM --board B --native --keys '' --png out.png",
         [](const Left& l) -> std::string {
             if (std::string made = board_made(l); !made.empty()) return made;
             if (!fs::is_symlink(l.folder / "out.png")) return "out.png is no longer a link";
             if (l.text("target.png").substr(0, kPngSignatureBytes) != "\x89PNG\r\n\x1a\n")
                 return "target.png is no PNG";
             return {};
         }},
        {"a report to a full device", kDevices,
         "$AS $SIM --board B --native --keys '1 enter y' --report $DEV/full",
         [](const Left& l) -> std::string {
             if (l.status == app::kExitOk) return "exit status 0 with the report unwritten";
             if (l.said.find("full: ") == std::string::npos)
                 return "the failed write is not named: " + l.said;
             return device_kept(l, "full");
         }},
        {"a trace to the null device", kDevices,
         "$AS $SIM --board B --native --keys '1 enter y' --trace $DEV/null",
         [](const Left& l) -> std::string {
             if (l.status != app::kExitOk) return "exit status " + std::to_string(l.status);
             return device_kept(l, "null");
         }},
        {"a report to standard output", "",
         "$SIM --board B --native --keys '1 enter y' --quiet --report -",
         [](const Left& l) -> std::string {
             if (std::string made = board_made(l); !made.empty()) return made;
             if (l.exists("-")) return "a file named - was written";
             if (!l.text("out.txt").starts_with("{") ||
                 l.text("out.txt").find("\"end\": \"waiting-for-key\"") == std::string::npos)
                 return "standard output does not hold the run's report";
             return {};
         }},
        // The reader is there before the run opens the FIFO; the case waits
        // for it to take all the run wrote, a minute at most (a run that
        // never opens the FIFO leaves the reader waiting).
        {"a report into a FIFO", "mkfifo out.json && { timeout 60 cat out.json > got.json & }",
         "$SIM --board B --native --keys '1 enter y' --report out.json; s=$?; wait; (exit $s)",
         [](const Left& l) -> std::string {
             if (std::string made = board_made(l); !made.empty()) return made;
             if (!fs::is_fifo(l.folder / "out.json")) return "out.json is no longer a FIFO";
             if (l.text("got.json").find("\"end\": \"waiting-for-key\"") == std::string::npos)
                 return "the FIFO's reader did not get the run's report";
             return {};
         }},
        {"a trace to a full device", kDevices,
         "$AS $SIM --board B --native --keys '1 enter y' --trace $DEV/full",
         [](const Left& l) -> std::string {
             if (l.status != app::kExitBoardFolder)
                 return "exit status " + std::to_string(l.status) + " with the trace unwritten";
             if (l.said.find("full: ") == std::string::npos)
                 return "the failed write is not named: " + l.said;
             return device_kept(l, "full");
         }},
        {"a report over the board's CMOS", kBoard,
         "$SIM --board B --native --keys '' --report B/cmos.bin", refused_naming({"cmos.bin"})},
        {"a trace over a file of the board's disk", kBoard,
         "$SIM --board B --native --keys '' --trace B/disk/TORVANEX.BAK",
         refused_naming({"TORVANEX.BAK"})},
        {"disk/ holding two names DOS folds into one",
         std::string(kBoard) + " && printf x > B/disk/torvanex.bak",
         "$SIM --board B --native --keys '2 enter'",
         refused_naming({"TORVANEX.BAK", "torvanex.bak"})},
        {"--readonly on the work file Backup creates", kBoard,
         "$SIM --board B --native --keys '1 enter y' --readonly 'TORVANEX.$$$'",
         [](const Left& l) -> std::string {
             if (l.status != app::kExitOk) return "exit status " + std::to_string(l.status);
             const std::string chip = l.text("B/flash.bin");
             const std::vector<uint8_t> image =
                 app::to_flash_image(std::vector<uint8_t>(chip.begin(), chip.end()));
             if (chip.size() != sim::kFlashBytes ||
                 l.text("B/disk/TORVANEX.BAK") != std::string(image.begin(), image.end()))
                 return "TORVANEX.BAK is not the chip";
             if (l.exists("B/disk/TORVANEX.$$$")) return "TORVANEX.$$$ is left";
             return {};
         }},
        {"a file cut short as DOS sees it", kBoard,
         "$SIM --board B --native --keys '3 enter y' --fault truncate@ZL_TRVNX.BIO:1000",
         [](const Left& l) -> std::string {
             if (l.status != app::kExitLoaderFailure)
                 return "exit status " + std::to_string(l.status) + " for a failed Install";
             if (l.text("B/disk/ZL_TRVNX.BIO") != l.text("base/disk/ZL_TRVNX.BIO"))
                 return "the host's ZL_TRVNX.BIO lost bytes";
             return chip_unchanged(l);
         }},
    };
    return cases;
}

// The script: the case's folder made and entered, the setup, a snapshot of
// it, flashldr-sim, the exit status and a snapshot again.
std::string script(const HostCase& c, const std::string& folder) {
    std::string s = std::string(kSnapshot) + "SIM=" + shell_quoted(FLASHLDR_SIM_PATH) +
                    "; mkdir -p " + shell_quoted(folder) + " && cd " + shell_quoted(folder);
    if (!c.setup.empty()) s += " && " + c.setup;
    s += " && snapshot B > was.txt; { " + c.run +
         "; } > out.txt 2> err.txt; echo $? > status.txt; snapshot B > now.txt";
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
    const Left left{env.folder, exit_status, Left{env.folder, 0, {}}.text("err.txt")};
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
