/*
 * Answers a program's DOS file calls and keeps the DOS structures in the board's memory that the
 * program can see. A call arrives as registers in int21() or as a request in call(), which lets
 * one run at a time; run() then takes it through the pending Ctrl-Break, the configured disk
 * faults with the critical error handler's answers, the file operation itself, and the trace and
 * event. Handlers are looked up in the interrupt table at the moment they are needed. reset() has
 * to come before the first call and before the program's prefix is built, since it clears the
 * prefix's fields and sizes the fault state.
 */
#include "sim/dos.h"

#include <algorithm>
#include <cstdio>

#include "sim/board.h"

namespace sim {

namespace {

// Program segment prefix layout.
constexpr uint32_t kPspInt20 = 0x00;
constexpr uint32_t kPspMemoryTop = 0x02;
constexpr uint32_t kPspTerminateVector = 0x0A;  // 22h, 23h, 24h as found at load
constexpr uint32_t kPspDispatch = 0x50;         // INT 21h; RETF
constexpr uint32_t kPspTailLength = 0x80;
constexpr uint32_t kPspTail = 0x81;
constexpr uint8_t kFirstSavedVector = 0x22;
// Four bytes each: 22h goes to 0Ah, 23h to 0Eh, 24h to 12h.
constexpr int kSavedVectors = 3;

constexpr uint8_t kOpInt = 0xCD;
constexpr uint8_t kOpRetf = 0xCB;
constexpr uint8_t kOpHlt = 0xF4;
constexpr uint8_t kOpIret = 0xCF;

// The vectors DOS points at its own handlers, in the kernel segment.
struct OwnVector {
    uint8_t entry;
    uint16_t offset;
};
constexpr OwnVector kOwnVectors[] = {{kDosBreakVector, kDosBreakOffset},
                                     {kDosCriticalErrorVector, kDosCriticalErrorOffset}};
constexpr uint8_t kCarriageReturn = 0x0D;

// AH 4Ch with AL free for the return code.
constexpr uint16_t kFnTerminate = 0x4C00;

// Interrupt 24h's AH: Fail, Retry and Ignore allowed; the disk area in bits
// 1-2 (10b directory, 11b data); bit 0 a write.
constexpr uint8_t kAllActionsAllowed = 0x38;
constexpr uint8_t kAreaDirectory = 0x04;
constexpr uint8_t kAreaData = 0x06;
constexpr uint8_t kWriteAccess = 0x01;

// A block device header: next driver FFFF:FFFFh, attribute (bit 15 clear:
// block device), strategy and interrupt entries, one unit.
constexpr uint32_t kDeviceNextNone = 0xFFFFFFFF;
constexpr uint8_t kDeviceUnits = 1;
// After the next-driver pointer (4 bytes), the attribute word and the two entry words: 4 + 2 + 2 +
// 2.
constexpr uint32_t kDeviceUnitsAt = 10;

constexpr uint32_t kMaxPathBytes = 128;

// Not wrapped at 1 MB: FFFF:FFFFh gives 10FFEFh.
uint32_t linear(uint16_t segment, uint16_t offset) {
    return uint32_t(segment) * 16 + offset;
}

std::string service_name(DosFunction function) {
    char text[16];
    // Two hex digits of AH: 3Dh gives "int21.3D", nine bytes with the zero.
    std::snprintf(text, sizeof text, "int21.%02X", unsigned(function));
    return text;
}

// An ASCIIZ name in memory; one without its zero within DOS's path length
// comes back with a character no name may hold.
std::string read_name(const Memory& memory, uint32_t at) {
    std::string name;
    // The zero has to be among these 128 bytes, so the longest name accepted is 127 characters.
    for (uint32_t i = 0; i < kMaxPathBytes; ++i) {
        const char c = char(memory.read8(at + i));
        if (c == 0) return name;
        name += c;
    }
    return name + '\\';
}

// Decides both the write bit of interrupt 24h's AH and whether a write-protected disk stops the
// call. Close is left out because close_fault() handles it on its own.
bool is_write(DosFunction f) {
    return f == DosFunction::Create || f == DosFunction::Write || f == DosFunction::Delete ||
           f == DosFunction::Rename;
}

}  // namespace

// Copies the vectors as they stand now, so whatever should appear in the prefix must already be in
// the interrupt table. After reset() entries 23h and 24h are DOS's own handlers.
void Dos::create_psp(uint16_t psp_segment, uint16_t memory_top) {
    Memory& memory = board_.memory();
    const uint32_t base = uint32_t(psp_segment) * 16;
    // Cleared first, so that the fields not filled in below read as zero.
    for (uint32_t i = 0; i < kPspBytes; ++i)
        memory.write8(base + i, 0);
    memory.write8(base + kPspInt20, kOpInt);
    memory.write8(base + kPspInt20 + 1, 0x20);
    memory.write16(base + kPspMemoryTop, memory_top);
    // Entry n of the interrupt table is at 4 * n: 22h is read from 88h, 23h from 8Ch, 24h from
    // 90h.
    for (int v = 0; v < kSavedVectors; ++v)
        memory.write32(base + kPspTerminateVector + 4 * uint32_t(v),
                       memory.read32(4 * uint32_t(kFirstSavedVector + v)));
    memory.write8(base + kPspDispatch, kOpInt);
    memory.write8(base + kPspDispatch + 1, 0x21);
    memory.write8(base + kPspDispatch + 2, kOpRetf);
    // An empty command tail: length 0, then the carriage return that ends it and is not counted.
    memory.write8(base + kPspTailLength, 0);
    memory.write8(base + kPspTail, kCarriageReturn);
    psp_segment_ = psp_segment;
    memory_top_ = memory_top;
}

void Dos::create_program_psp() {
    constexpr uint32_t kParagraphsPerKb = 64;
    constexpr uint32_t kLastParagraph = 0xFFFF;
    const BoardConfig& config = board_.config();
    // The top as a paragraph number: 640 KB gives A000h. From 1024 KB on the product no longer
    // fits 16 bits (65536 would become 0), hence the limit of FFFFh.
    create_psp(config.psp_segment,
               uint16_t(std::min(config.memory_kb * kParagraphsPerKb, kLastParagraph)));
}

// The same functions that perform() has a case for; one added there has to be added here too.
bool Dos::provides(uint8_t function) {
    switch (DosFunction(function)) {
        case DosFunction::Create:
        case DosFunction::Open:
        case DosFunction::Close:
        case DosFunction::Read:
        case DosFunction::Write:
        case DosFunction::Delete:
        case DosFunction::Seek:
        case DosFunction::Rename:
            return true;
        default:
            return false;
    }
}

// Turns registers into a request and the reply back into registers. They are written only when the
// call returns to the program; after a terminated or abandoned call they stay as they were.
DosCallEnd Dos::int21(DosRegisters& r) {
    const Memory& memory = board_.memory();
    DosRequest q;
    q.function = DosFunction(r.ax >> 8);
    q.handle = r.bx;
    q.count = r.cx;
    q.buffer = linear(r.ds, r.dx);
    // CX is the byte count or the attribute and AL the access mode or the seek origin, depending
    // on the function. All are filled in here, and perform() takes those its function uses.
    q.attribute = r.cx;
    q.access = uint8_t(r.ax);
    q.origin = uint8_t(r.ax);
    // CX is the high word and the result is signed: CX FFFFh with DX FFF0h is -16.
    q.offset = int32_t(uint32_t(r.cx) << 16 | r.dx);
    // Names are read just for the functions that take one; for a read or write DS:DX is the data
    // buffer.
    switch (q.function) {
        case DosFunction::Create:
        case DosFunction::Open:
        case DosFunction::Delete:
            q.name = read_name(memory, linear(r.ds, r.dx));
            break;
        case DosFunction::Rename:
            q.name = read_name(memory, linear(r.ds, r.dx));
            q.new_name = read_name(memory, linear(r.es, r.di));
            break;
        default:
            break;
    }
    const DosReply reply = call(q);
    if (reply.end != DosCallEnd::Returned) return reply.end;
    r.carry = !reply.outcome.ok();
    if (r.carry) {
        // On failure AX takes the error code and DX stays untouched, also for a seek.
        r.ax = uint16_t(reply.outcome.error);
        return reply.end;
    }
    switch (q.function) {
        case DosFunction::Create:
        case DosFunction::Open:
        case DosFunction::Read:
        case DosFunction::Write:
            r.ax = uint16_t(reply.outcome.value);
            break;
        case DosFunction::Seek:
            r.ax = uint16_t(reply.outcome.value);
            // The new position comes back in DX:AX: 12345h gives DX 1 and AX 2345h.
            r.dx = uint16_t(reply.outcome.value >> 16);
            break;
        default:
            // Close, delete and rename report success by the clear carry alone; AX keeps the
            // caller's value.
            break;
    }
    return reply.end;
}

DosReply Dos::call(const DosRequest& request) {
    // The flag stays set while a break or critical error handler runs, so a file call made from
    // inside one is abandoned here before it touches any state.
    if (in_call_) {
        note("dos: " + service_name(request.function) + " while a DOS call is in progress");
        return {DosCallEnd::Abandoned, {}};
    }
    in_call_ = true;
    for (auto it = pending_actions_.begin(); it != pending_actions_.end(); ++it) {
        if (it->first != request.function) continue;
        const std::function<void()> action = std::move(it->second);
        // Taken off the list before it runs, since the action may itself call when_called() and so
        // move the list. The loop ends right after and uses no iterator again.
        pending_actions_.erase(it);
        action();
        break;
    }
    DosReply reply;
    try {
        reply = run(request);
    } catch (...) {
        in_call_ = false;  // the backend unwinds the run from inside a handler
        throw;
    }
    in_call_ = false;
    return reply;
}

// Each action runs once, before the call it waited for. Two queued for the same function go to two
// successive calls, in the order queued; reset() drops those left.
void Dos::when_called(DosFunction function, std::function<void()> action) {
    pending_actions_.emplace_back(function, std::move(action));
}

DosReply Dos::run(const DosRequest& request) {
    // With break_on off the board is not asked for a pending break. One found is dealt with before
    // the call is counted or does any work.
    if (board_.config().dos.break_on && board_.take_break_pending()) {
        const std::optional<bool> go_on = break_protocol();
        // No value means the handler never came back, so the call is abandoned; false means the
        // program has ended.
        if (!go_on) return {DosCallEnd::Abandoned, {}};
        if (!*go_on) return {DosCallEnd::Terminated, {}};
    }

    // Calls are counted once; the fault's attempts are counted within the call.
    if (reaches_disk(request)) {
        // Counted before the fault loop, which compares these numbers with the configured call: a
        // fault with call 2 hits the second read that reaches the disk. Retries do not count
        // again.
        if (request.function == DosFunction::Read) ++read_calls_;
        if (request.function == DosFunction::Write) ++write_calls_;
        if (request.function == DosFunction::Close) ++close_calls_;
    }

    DosOutcome outcome;
    bool failed = false;
    // Retry comes round with the next attempt number: a read error with attempts 2 fails attempts
    // 1 and 2 and lets the third through. Not-ready and write-protect have no such limit and
    // return for as long as the handler answers Retry.
    for (uint32_t attempt = 1;; ++attempt) {
        const std::optional<Fault> fault = disk_fault(request, attempt);
        if (!fault) break;
        board_.clock().advance(kDosDiskFaultNs);
        const std::optional<CriticalAction> action = critical_error_protocol(*fault);
        if (!action) return {DosCallEnd::Abandoned, {}};
        if (*action == CriticalAction::Retry) continue;
        // Leaves failed unset, so the request is performed as if no fault had been met.
        if (*action == CriticalAction::Ignore) break;
        if (*action == CriticalAction::Fail) {
            outcome.error = DosError::FailOnInt24;
            failed = true;
            break;
        }
        // Abort is the one answer left. The request is not performed, and no file call is recorded
        // for it.
        end_program(Termination::CriticalError, "dos: program aborted at a critical error");
        return {DosCallEnd::Terminated, {}};
    }
    if (!failed) {
        outcome = perform(request);
        after(request, outcome);
    } else if (request.function == DosFunction::Close) {
        // Fail skips perform(), but a close must still give up its handle.
        close_entry_lost(request.handle);
    }

    // The trace shows AH, and AL for the two functions whose AL is an argument: an open with
    // access 2 is 3D02h, while a read has AL 0 whatever the caller left there.
    const uint16_t ax = uint16_t(uint8_t(request.function) << 8 |
                                 (request.function == DosFunction::Open   ? request.access
                                  : request.function == DosFunction::Seek ? request.origin
                                                                          : 0));
    // Read before the service is recorded, so the event has the time at which the work ended.
    const uint64_t at = board_.clock().now_ns();
    board_.record_service(service_name(request.function), ax,
                          outcome.ok() ? outcome.value : uint32_t(outcome.error));
    publish(BoardEvent{BoardEventKind::DosFileCall, at, uint32_t(request.function),
                       outcome.ok() ? outcome.value : uint32_t(outcome.error), 0, !outcome.ok()});
    if (!outcome.ok()) {
        char text[48];
        std::snprintf(text, sizeof text, "dos: %s error %02Xh",
                      service_name(request.function).c_str(), unsigned(outcome.error));
        note(text);
    }
    return {DosCallEnd::Returned, outcome};
}

// Only a call DOS takes to the drive can meet a disk fault.
bool Dos::reaches_disk(const DosRequest& request) const {
    switch (request.function) {
        case DosFunction::Create:
        case DosFunction::Open:
        case DosFunction::Delete:
            return DosFiles::canonical_name(request.name).has_value() &&
                   !board_.config().dos.disk_dir.empty();
        case DosFunction::Rename:
            return DosFiles::canonical_name(request.name) &&
                   DosFiles::canonical_name(request.new_name) &&
                   !board_.config().dos.disk_dir.empty();
        case DosFunction::Read:
        case DosFunction::Write:
        case DosFunction::Close:
            return files_.handle_name(request.handle).has_value();
        default:
            return false;
    }
}

std::optional<Dos::Fault> Dos::disk_fault(const DosRequest& request, uint32_t attempt) const {
    if (!reaches_disk(request)) return std::nullopt;
    const DosFunction f = request.function;
    if (f == DosFunction::Close) return close_fault(request.handle, attempt);
    const bool write = is_write(f);
    const uint8_t area =
        f == DosFunction::Read || f == DosFunction::Write ? kAreaData : kAreaDirectory;
    // A write gives 38h + 06h + 01h = 3Fh, an open 38h + 04h = 3Ch.
    const uint8_t ah = uint8_t(kAllActionsAllowed | area | (write ? kWriteAccess : 0));
    // The first fault that applies wins, in the order configured. Those for open, close and
    // truncation fall to the default here: perform(), close_fault() and after() apply them.
    for (const DosFault& fault : board_.config().dos.faults) {
        switch (fault.kind) {
            case DosFaultKind::NotReady:
                return Fault{CriticalError::NotReady, ah};
            case DosFaultKind::WriteProtected:
                if (write) return Fault{CriticalError::WriteProtect, ah};
                break;
            case DosFaultKind::ReadError:
                // The counter already includes the present call, so calls are numbered from 1, as
                // attempts are.
                if (f == DosFunction::Read && read_calls_ == fault.call &&
                    attempt <= fault.attempts)
                    return Fault{CriticalError::SectorNotFound, ah};
                break;
            case DosFaultKind::WriteError:
                if (f == DosFunction::Write && write_calls_ == fault.call &&
                    attempt <= fault.attempts)
                    return Fault{CriticalError::WriteFault, ah};
                break;
            default:
                break;
        }
    }
    return std::nullopt;
}

// Only a close with a directory entry to write meets the close fault, and
// only that one: not-ready and write-protect are the other calls'.
std::optional<Dos::Fault> Dos::close_fault(uint16_t handle, uint32_t attempt) const {
    if (!files_.written(handle)) return std::nullopt;
    // close_calls_ also counts closes of files not written to, so the fault's call number has to
    // count those too. AH comes to 38h + 04h + 01h = 3Dh.
    for (const DosFault& fault : board_.config().dos.faults)
        if (fault.kind == DosFaultKind::CloseError && close_calls_ == fault.call &&
            attempt <= fault.attempts)
            return Fault{CriticalError::WriteFault,
                         uint8_t(kAllActionsAllowed | kAreaDirectory | kWriteAccess)};
    return std::nullopt;
}

// The failed close: the handle is gone, and with it what the entry never recorded.
void Dos::close_entry_lost(uint16_t handle) {
    // The name is fetched first, as the note needs it after the handle is gone.
    const std::optional<std::string> name = files_.handle_name(handle);
    files_.close_entry_lost(handle);
    if (name) note("dos: " + *name + "'s directory entry not written at its close");
}

DosOutcome Dos::perform(const DosRequest& q) {
    switch (q.function) {
        case DosFunction::Create:
            return files_.create(q.name, q.attribute);
        case DosFunction::Open:
            // This fault is a plain error return, with no critical error handler involved, and it
            // meets each open whose name is valid. A name that is not valid goes on to
            // files_.open().
            if (DosFiles::canonical_name(q.name))
                for (const DosFault& fault : board_.config().dos.faults)
                    if (fault.kind == DosFaultKind::OpenError) return {DosError(fault.code)};
            return files_.open(q.name, q.access);
        case DosFunction::Close:
            return files_.close(q.handle);
        case DosFunction::Read:
            return files_.read(q.handle, board_.memory(), q.buffer, q.count);
        case DosFunction::Write:
            return files_.write(q.handle, board_.memory(), q.buffer, q.count);
        case DosFunction::Delete:
            return files_.remove(q.name);
        case DosFunction::Seek:
            return files_.seek(q.handle, q.origin, q.offset);
        case DosFunction::Rename:
            return files_.rename(q.name, q.new_name);
        default:
            return {DosError::InvalidFunction};
    }
}

// The truncate fault: the file shrinks right after the program measured it.
void Dos::after(const DosRequest& q, const DosOutcome& outcome) {
    constexpr uint8_t kOriginEnd = 2;
    // A successful seek from the end is how a program learns a file's size. The outcome is already
    // fixed, so it still gets the size from before the cut.
    if (q.function != DosFunction::Seek || q.origin != kOriginEnd || !outcome.ok()) return;
    const std::optional<std::string> name = files_.handle_name(q.handle);
    if (!name) return;
    const std::vector<DosFault>& faults = board_.config().dos.faults;
    // The index serves both lists: truncated_ has one flag for each configured fault, as reset()
    // laid it out.
    for (size_t i = 0; i < faults.size(); ++i) {
        // The flag makes each cut happen once until the next reset(), however often the program
        // measures the file.
        if (faults[i].kind != DosFaultKind::Truncate || truncated_[i]) continue;
        // A configured name that has no canonical form compares as empty and so matches no open
        // file.
        if (DosFiles::canonical_name(faults[i].name) != name) continue;
        truncated_[i] = true;
        files_.truncate(q.handle, faults[i].size);
        note("dos: " + *name + " cut to " + std::to_string(faults[i].size) + " bytes");
    }
}

// True lets the call go on, false means the program has been ended here, and no value means the
// handler did not return; in that last case nothing is recorded.
std::optional<bool> Dos::break_protocol() {
    const FarAddress handler = vector(kDosBreakVector);
    bool go_on = false;
    // With DOS's own handler still in place, or nobody to call the program's, go_on stays false
    // and the program ends.
    if (handler != FarAddress{kDosKernelSegment, kDosBreakOffset} && caller_) {
        const std::optional<BreakReturn> back = caller_->call_break(handler);
        if (!back) return std::nullopt;
        // MS-DOS 2.1+ looks at the carry only when the flags word is still on the stack.
        go_on = !(back->flags_left && back->carry);
    }
    const uint64_t at = board_.clock().now_ns();
    board_.record_service("int23", 0, go_on ? 0 : 1);
    publish(BoardEvent{BoardEventKind::DosBreak, at, 0, go_on ? 0u : 1u});
    if (!go_on) end_program(Termination::ControlC, "dos: program ended by Ctrl-C");
    return go_on;
}

// Asks the handler at vector 24h what to do about one failed attempt; run() acts on the answer. No
// value means the handler did not return, and then neither trace nor event shows the error.
std::optional<CriticalAction> Dos::critical_error_protocol(const Fault& fault) {
    CriticalErrorCall call;
    call.ah = fault.ah;
    call.di = uint16_t(fault.error);
    const FarAddress handler = vector(kDosCriticalErrorVector);
    // Stands when the vector is still DOS's own or there is nobody to call the program's handler.
    uint8_t answer = uint8_t(CriticalAction::Abort);
    if (handler == FarAddress{kDosKernelSegment, kDosCriticalErrorOffset} || !caller_) {
        note("dos: Abort, Retry, Fail? answered Abort (no handler of the program's)");
    } else {
        const std::optional<uint8_t> al = caller_->call_critical_error(handler, call);
        if (!al) return std::nullopt;
        answer = *al;
    }
    const uint64_t at = board_.clock().now_ns();
    board_.record_service("int24", uint32_t(call.ah) << 8 | call.al, answer);
    publish(BoardEvent{BoardEventKind::DosCriticalError, at, call.di, answer});
    // Anything above Fail counts as Abort. The trace and the event above keep the raw value, so an
    // AL of 7 is shown as 7 and acted on as Abort.
    if (answer > uint8_t(CriticalAction::Fail)) return CriticalAction::Abort;
    return CriticalAction(answer);
}

// For endings the program did not ask for: the exit code is 0 and `how` tells them apart. Both are
// set before the event goes out, so a listener that looks at this object sees the finished state.
void Dos::end_program(Termination how, const char* text) {
    exit_code_ = 0;
    termination_ = how;
    note(text);
    publish(BoardEvent{BoardEventKind::DosTerminated, board_.clock().now_ns(), uint32_t(how), 0});
}

void Dos::terminate(uint8_t return_code) {
    exit_code_ = return_code;
    termination_ = Termination::Normal;
    const uint64_t at = board_.clock().now_ns();
    // Recorded as the AX of the call: return code 3 shows as 4C03h.
    board_.record_service("int21.4C", kFnTerminate | return_code);
    publish(
        BoardEvent{BoardEventKind::DosTerminated, at, uint32_t(Termination::Normal), return_code});
}

// As the trace has it: nothing once the power is off.
void Dos::publish(const BoardEvent& event) {
    if (board_.powered()) board_.events().publish(event);
}

// The offset is the lower word and the segment the one above it: entry 24h is read from 90h and
// 92h. Nothing is cached, so a handler the program installs counts from the next lookup.
FarAddress Dos::vector(uint8_t entry) const {
    const Memory& memory = board_.memory();
    return FarAddress{memory.read16(4 * uint32_t(entry) + 2), memory.read16(4 * uint32_t(entry))};
}

void Dos::note(const std::string& text) {
    board_.trace().record(
        TraceEvent{.time_ns = board_.clock().now_ns(), .kind = TraceKind::Note, .what = text});
}

// Puts DOS back to the state before a program is loaded. The prefix fields become 0, so
// create_psp() has to follow, and it then copies the vectors written below.
void Dos::reset() {
    psp_segment_ = 0;
    memory_top_ = 0;
    exit_code_.reset();
    termination_ = Termination::Normal;
    in_call_ = false;
    read_calls_ = 0;
    write_calls_ = 0;
    close_calls_ = 0;
    pending_actions_.clear();
    const DosConfig& config = board_.config().dos;
    // One flag for each configured fault, all clear; after() indexes this by the fault's place in
    // the list.
    truncated_.assign(config.faults.size(), false);
    files_.reset(config);

    // Its own Ctrl-Break and critical error handlers, over the BIOS's vectors,
    // each an IRET for whoever executes it.
    Memory& memory = board_.memory();
    // The protocols compare the vectors with exactly these addresses to tell whether the program
    // has installed a handler, so segment and offset must match the constants used there.
    for (const OwnVector& own : kOwnVectors) {
        memory.write16(4 * uint32_t(own.entry), own.offset);
        memory.write16(4 * uint32_t(own.entry) + 2, kDosKernelSegment);
        memory.write8(linear(kDosKernelSegment, own.offset), kOpIret);
    }
    // The kernel's parts a handler meets: the code it returns to, the device header.
    memory.write8(linear(kDosKernelSegment, kDosHandlerReturnOffset), kOpHlt);
    const uint32_t device = linear(kDosKernelSegment, kDosDiskDeviceOffset);
    // The pointer of all ones marks this header as the last in the driver chain.
    memory.write32(device, kDeviceNextNone);
    memory.write8(device + kDeviceUnitsAt, kDeviceUnits);
}

}  // namespace sim
