#include "emu/code_sites.h"

#include <algorithm>

#include <capstone/capstone.h>

#include "emu/x86_encoding.h"
#include "sim/board.h"

namespace emu {

namespace {

using Sites = std::map<uint32_t, uint8_t>;

void add(Sites& sites, uint32_t at, uint8_t kind) {
    sites[at] |= kind;
}

uint8_t modrm_displacement(uint8_t modrm) {
    switch (modrm & kModRmModMask) {
        case 0:
            return (modrm & kModRmRmMask) == kModRmDirect ? 2 : 0;
        case kModRmDisp8:
            return 1;
        case kModRmDisp16:
            return 2;
        default:
            return 0;
    }
}

// The candidates of the byte at `i`, as if an instruction began there.
void scan_byte(std::span<const uint8_t> code, uint32_t i, Sites& sites) {
    auto byte = [&](uint32_t at) { return at < code.size() ? code[at] : uint8_t(0); };
    switch (byte(i)) {
        case kOpInImm8:
        case kOpInImm16:
            add(sites, i + 2, kAfterPortAccess);
            break;
        case kOpOutImm8:
        case kOpOutImm16:
            // The delay port decodes to nothing: a write there never ends a run.
            if (byte(i + 1) != sim::kDelayPort) add(sites, i + 2, kAfterPortAccess);
            break;
        case kOpInDx8:
        case kOpInDx16:
        case kOpOutDx8:
        case kOpOutDx16:
            add(sites, i + 1, kAfterPortAccess);
            break;
        case kOpTwoByte: {
            const uint8_t op = byte(i + 1);
            const uint8_t modrm = byte(i + 2);
            const uint8_t reg = modrm & kModRmRegMask;
            if (op == kOpWbinvd) {
                add(sites, i, kWbinvd);
            } else if (op == kOpMovToCr && reg == kModRmRegCr0) {
                add(sites, i + 3, kAfterCr0Write);
            } else if (op == kOpGroup7 && reg == kGroup7Lmsw) {
                add(sites, i + 3 + modrm_displacement(modrm), kAfterCr0Write);
            } else if (op == kOpGroup7 && reg == kGroup7Smsw &&
                       (modrm & kModRmModMask) == kModRmRegisterForm) {
                // The instruction starts at its first prefix; which of the
                // bytes before are prefixes the hook checks when it runs.
                for (uint32_t start = i, n = 0; n <= kMaxPrefixes; --start, ++n) {
                    add(sites, start, kSmsw);
                    if (start == 0 || !is_size_prefix(byte(start - 1))) break;
                }
            }
            break;
        }
        default:
            break;
    }
}

// The sites of one decoded instruction.
void classify(const cs_insn& insn, Sites& sites) {
    const uint32_t at = uint32_t(insn.address);
    const uint32_t next = at + insn.size;
    const cs_x86& x86 = insn.detail->x86;
    switch (insn.id) {
        case X86_INS_IN:
            add(sites, next, kAfterPortAccess);
            break;
        case X86_INS_OUT:
            if ((x86.opcode[0] == kOpOutImm8 || x86.opcode[0] == kOpOutImm16) &&
                insn.bytes[insn.size - 1] == sim::kDelayPort)
                break;
            add(sites, next, kAfterPortAccess);
            break;
        case X86_INS_WBINVD:
            add(sites, at, kWbinvd);
            break;
        case X86_INS_LMSW:
            add(sites, next, kAfterCr0Write);
            break;
        case X86_INS_MOV:
            if (x86.opcode[0] == kOpTwoByte && x86.opcode[1] == kOpMovToCr &&
                (x86.modrm & kModRmRegMask) == kModRmRegCr0)
                add(sites, next, kAfterCr0Write);
            break;
        case X86_INS_SMSW:
            if ((x86.modrm & kModRmModMask) == kModRmRegisterForm) add(sites, at, kSmsw);
            break;
        default:
            break;
    }
}

class Decoder {
public:
    Decoder() {
        if (cs_open(CS_ARCH_X86, CS_MODE_16, &handle_) != CS_ERR_OK) return;
        if (cs_option(handle_, CS_OPT_DETAIL, CS_OPT_ON) == CS_ERR_OK) insn_ = cs_malloc(handle_);
    }
    ~Decoder() {
        if (insn_) cs_free(insn_, 1);
        if (handle_) cs_close(&handle_);
    }
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    bool ok() const { return insn_ != nullptr; }

    // Decodes [from, to); an instruction may run past `to` (the next start
    // is decoded on its own anyway). From a byte that is no instruction on
    // (data, or code the decoder doesn't know) the rest is scanned.
    void sweep(std::span<const uint8_t> code, uint32_t from, uint32_t to, Sites& sites) {
        uint32_t at = from;
        while (at < to) {
            const uint8_t* bytes = code.data() + at;
            size_t left = code.size() - at;
            uint64_t address = at;
            if (!cs_disasm_iter(handle_, &bytes, &left, &address, insn_)) break;
            classify(*insn_, sites);
            at = uint32_t(address);
        }
        for (; at < to; ++at)
            scan_byte(code, at, sites);
    }

private:
    csh handle_ = 0;
    cs_insn* insn_ = nullptr;
};

}  // namespace

Sites find_code_sites(std::span<const uint8_t> code, const std::vector<uint32_t>& starts) {
    Sites sites;
    Decoder decoder;
    const uint32_t size = uint32_t(code.size());
    uint32_t scanned = 0;  // bytes before this are accounted for
    if (decoder.ok()) {
        for (size_t k = 0; k < starts.size(); ++k) {
            const uint32_t from = starts[k];
            if (from >= size || from < scanned) continue;
            const uint32_t to = k + 1 < starts.size() ? std::min(starts[k + 1], size) : size;
            for (uint32_t i = scanned; i < from; ++i)
                scan_byte(code, i, sites);
            decoder.sweep(code, from, to, sites);
            scanned = to;
        }
    }
    for (uint32_t i = scanned; i < size; ++i)
        scan_byte(code, i, sites);
    return sites;
}

}  // namespace emu
