// The DOS stand-in: the program segment prefix and memory block that DOS
// hands the program, the file functions of interrupt 21h on the disk of
// dos_files.h, the critical-error (24h) and Ctrl-C (23h) protocols that call
// the program's handlers, and program termination.
//
// A file call (DosRequest, or int21 from the registers) runs as DOS runs it:
// 1. BREAK ON and a Ctrl-C or Ctrl-Break pending at the BIOS: DOS calls the
//    handler in vector 23h. It returned with RETF, leaving the flags word on
//    the stack, and carry set: the program ends (exit code 0, Termination::
//    ControlC). Any other return (IRET, RETF 2, RETF with carry clear): the
//    call goes on from the start. BREAK OFF: DOS looks only at character
//    I/O, which none of these functions are.
// 2. A disk fault (DosConfig::faults) makes DOS call the handler in vector
//    24h with AH = flags (disk error, Fail, Retry and Ignore allowed, the disk
//    area, bit 0 for a write), AL = 2 (drive C:), DI = the error (00h write
//    protect, 02h not ready, 08h sector not found, 0Ah write fault), BP:SI =
//    the disk's device header. The answer in AL: 0 Ignore, the call goes on
//    as if nothing had happened; 1 Retry, the operation again (a fault with
//    attempts left fails again and calls the handler again); 2 Abort, the
//    program ends (exit code 0, Termination::CriticalError); 3 Fail, the call
//    returns carry set with error 53h (fail on INT 24h), the extended error
//    DOS 3.3 has for it. A code above 3 is taken as Abort. Each failed attempt
//    costs kDosDiskFaultNs, so a handler that retries for ever meets the run
//    limit.
// 3. The function itself (dos_files.h), traced as a Service "int21.XX" with
//    the AX passed and the AX returned (DX:AX for 42h) once it returns; a
//    failed call adds a Note "dos: int21.XX error NNh".
//
// Faults reach only calls that get to the disk: a bad name or handle fails
// first, as DOS finds those without the drive. read-error, write-error and
// close-error count the calls of 3Fh, 40h and 3Eh on a file handle; open-error
// answers every 3Dh with a valid name; not-ready fails every create, open,
// read, write, delete and rename; write-protect every create, write, delete
// and rename.
//
// close-error: a close writes the file's directory entry (its size) only if
// the handle wrote since the open or create, so the fault meets only such a
// close (AH: the directory area, a write; DI 0Ah); the close of a file only
// read is counted and works. Fail gives carry set and error 53h, and the
// close is done all the same: DOS frees the handle, and the file keeps on
// the disk only the size its entry had at the open or create (0 for a created
// file), the host file cut to it. Ignore: the close works.
//
// The vectors as power-on leaves them hold DOS's own handlers (COMMAND.COM's,
// in a real boot). Vector 24h there asks "Abort, Retry, Fail?"; the user here
// answers Abort, so a program that installed no handler of its own ends at
// its first disk fault. Vector 23h there ends the program.
//
// Handlers are run by the backend (HandlerCaller). No DOS call is taken while
// one runs: the backends end the run Failed if a handler calls DOS.
//
// Not emulated: DOS taking a Ctrl-C's 2E03h out of the BIOS buffer when it
// acts on it (the key stays for the program to read); restoring vectors 22h-24h from the PSP and
// closing the program's files at termination happen in DOS, but are left out so that a program that
// forgets either is seen to (open_handles() tells how many the program left open); every other
// function; the extended error (59h).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sim/board_events.h"
#include "sim/dos_config.h"
#include "sim/dos_files.h"

namespace sim {

class Board;

constexpr uint32_t kPspBytes = 0x100;

// DOS's own Ctrl-Break (23h) and critical-error (24h) handlers, in the kernel
// below any program, as the vector table holds them before a program runs.
constexpr uint16_t kDosKernelSegment = 0x0290;
constexpr uint16_t kDosBreakOffset = 0x0123;
constexpr uint16_t kDosCriticalErrorOffset = 0x0456;
// Where a handler DOS calls returns to (a HLT, for the emulated CPU to stop
// at); the disk's device header (BP:SI at INT 24h); the top of the stack DOS
// calls INT 24h on. All in the kernel segment; the stack a page of its own
// away from the code, as an emulator that sees stores into a page it has
// translated code from has to track that page.
constexpr uint16_t kDosHandlerReturnOffset = 0x0789;
constexpr uint16_t kDosDiskDeviceOffset = 0x0800;
constexpr uint16_t kDosStackTop = 0x1800;

constexpr uint8_t kDosDrive = 2;                   // C:
constexpr uint64_t kDosDiskFaultNs = 500'000'000;  // the driver's own retries and time-outs

constexpr uint8_t kDosBreakVector = 0x23;
constexpr uint8_t kDosCriticalErrorVector = 0x24;

// Interrupt 24h: DI's error codes and AL's answers.
enum class CriticalError : uint8_t {
    WriteProtect = 0x00,
    NotReady = 0x02,
    SectorNotFound = 0x08,
    WriteFault = 0x0A,
};
enum class CriticalAction : uint8_t { Ignore = 0, Retry = 1, Abort = 2, Fail = 3 };

// How a program ended: 4Dh's AH.
enum class Termination : uint8_t { Normal = 0, ControlC = 1, CriticalError = 2 };

enum class DosFunction : uint8_t {
    Create = 0x3C,
    Open = 0x3D,
    Close = 0x3E,
    Read = 0x3F,
    Write = 0x40,
    Delete = 0x41,
    Seek = 0x42,
    Rename = 0x56,
    Terminate = 0x4C,
};

struct FarAddress {
    uint16_t segment = 0;
    uint16_t offset = 0;
    bool operator==(const FarAddress&) const = default;
};

// One file call, decoded.
struct DosRequest {
    DosFunction function = DosFunction::Open;
    std::string name{};      // 3Ch, 3Dh, 41h, 56h (the old name)
    std::string new_name{};  // 56h
    uint16_t handle = 0;     // 3Eh, 3Fh, 40h, 42h
    uint16_t count = 0;      // 3Fh, 40h
    uint32_t buffer = 0;     // 3Fh, 40h: linear address of DS:DX
    uint16_t attribute = 0;  // 3Ch
    uint8_t access = 0;      // 3Dh
    uint8_t origin = 0;      // 42h
    int32_t offset = 0;      // 42h
};

enum class DosCallEnd : uint8_t {
    Returned,    // the outcome is the program's
    Terminated,  // the protocol ended the program (exit_code(), termination())
    Abandoned,   // the backend could not run a handler; it ends the run its own way
};

struct DosReply {
    DosCallEnd end = DosCallEnd::Returned;
    DosOutcome outcome;
};

// The registers of an INT 21h call, in and out.
struct DosRegisters {
    uint16_t ax = 0, bx = 0, cx = 0, dx = 0, si = 0, di = 0, bp = 0, ds = 0, es = 0;
    bool carry = false;
};

// What DOS passes to the critical-error handler (see the header comment).
struct CriticalErrorCall {
    uint8_t ah = 0;
    uint8_t al = kDosDrive;
    uint16_t di = 0;
    FarAddress device{kDosKernelSegment, kDosDiskDeviceOffset};  // BP:SI
};

// How the Ctrl-C handler came back.
struct BreakReturn {
    bool carry = false;
    bool flags_left = false;  // returned with RETF: SP two bytes short of where it was
};

// The backend's part: runs the code at `handler` as DOS calls it. nullopt:
// it could not (no such handler, the handler never returned, the run limit);
// the call is abandoned and the backend ends the run.
class HandlerCaller {
public:
    virtual std::optional<BreakReturn> call_break(FarAddress handler) = 0;
    virtual std::optional<uint8_t> call_critical_error(FarAddress handler,
                                                       const CriticalErrorCall& call) = 0;

protected:
    ~HandlerCaller() = default;
};

class Dos {
public:
    explicit Dos(Board& board) : board_(board) {}

    // Builds a PSP at `psp_segment`: INT 20h at offset 0, and at offset 2 the
    // first paragraph beyond the memory block, which reaches `memory_top`.
    void create_psp(uint16_t psp_segment, uint16_t memory_top);
    // The PSP of the program a backend loads: at the board's psp_segment, its
    // memory block up to memory_kb (at most paragraph FFFFh).
    void create_program_psp();
    uint16_t psp_segment() const { return psp_segment_; }
    uint16_t memory_top() const { return memory_top_; }

    // The session that runs the program sets this; without one every handler
    // counts as DOS's own.
    void set_handler_caller(HandlerCaller* caller) { caller_ = caller; }
    HandlerCaller* handler_caller() const { return caller_; }

    // A file call with the protocols above. Not re-entrant: a call made while
    // one is in progress is abandoned.
    DosReply call(const DosRequest& request);
    // For tests that look at the machine in the middle of the program's work:
    // `action` runs once, when the program next makes a call of `function`,
    // before DOS acts on it.
    void when_called(DosFunction function, std::function<void()> action);
    // The same from INT 21h's registers (names from DS:DX and ES:DI, the
    // buffer at DS:DX); sets AX (DX), carry. Only for provides().
    DosCallEnd int21(DosRegisters& registers);
    static bool provides(uint8_t function);  // the file functions; 4Ch is terminate()

    // Function 4Ch.
    void terminate(uint8_t return_code);
    std::optional<uint8_t> exit_code() const { return exit_code_; }
    Termination termination() const { return termination_; }

    // The disk, for reports and tests.
    std::optional<std::vector<uint8_t>> file(const std::string& name) const {
        return files_.file(name);
    }
    std::vector<std::string> files() const { return files_.files(); }
    // File handles open now (the standard devices not counted).
    size_t open_handles() const { return files_.open_handles(); }
    uint64_t free_bytes() const { return files_.free_bytes(); }

    // At power-on, after the BIOS's: vectors 23h and 24h at DOS's own
    // handlers, the disk as the config has it, no program.
    void reset();

private:
    struct Fault {
        CriticalError error;
        uint8_t ah;
    };

    DosReply run(const DosRequest& request);
    std::optional<Fault> disk_fault(const DosRequest& request, uint32_t attempt) const;
    std::optional<Fault> close_fault(uint16_t handle, uint32_t attempt) const;
    void close_entry_lost(uint16_t handle);
    bool reaches_disk(const DosRequest& request) const;
    DosOutcome perform(const DosRequest& request);
    void after(const DosRequest& request, const DosOutcome& outcome);
    std::optional<bool> break_protocol();  // true: go on; false: terminated
    std::optional<CriticalAction> critical_error_protocol(const Fault& fault);
    void end_program(Termination how, const char* note);
    FarAddress vector(uint8_t entry) const;
    void note(const std::string& text);
    void publish(const BoardEvent& event);  // to the board's events (the Dos kinds)

    Board& board_;
    DosFiles files_;
    HandlerCaller* caller_ = nullptr;
    bool in_call_ = false;
    uint32_t read_calls_ = 0;
    uint32_t write_calls_ = 0;
    uint32_t close_calls_ = 0;
    std::vector<bool> truncated_;  // per fault: a Truncate fault acts once
    std::vector<std::pair<DosFunction, std::function<void()>>> pending_actions_;
    uint16_t psp_segment_ = 0;
    uint16_t memory_top_ = 0;
    std::optional<uint8_t> exit_code_;
    Termination termination_ = Termination::Normal;
};

}  // namespace sim
