// code_audit.cpp - recursive-descent disassembly with Capstone and the Pentium rule.
#include "host/check/code_audit.h"

#include <capstone/capstone.h>

#include <algorithm>
#include <memory>
#include <set>

#include "host/base/host_error.h"

namespace qel::host {

namespace {

// Extensions that came after the Pentium (i586).
bool group_is_beyond_pentium(uint8_t group) {
    // A group not listed here counts as acceptable, so an extension that Capstone learns later has
    // to be added by hand.
    switch (group) {
    case X86_GRP_CMOV: case X86_GRP_MMX: case X86_GRP_3DNOW: case X86_GRP_SSE1:
    case X86_GRP_SSE2: case X86_GRP_SSE3: case X86_GRP_SSSE3: case X86_GRP_SSE41:
    case X86_GRP_SSE42: case X86_GRP_SSE4A: case X86_GRP_AVX: case X86_GRP_AVX2:
    case X86_GRP_AVX512: case X86_GRP_FMA: case X86_GRP_FMA4: case X86_GRP_AES:
    case X86_GRP_PCLMUL: case X86_GRP_SHA: case X86_GRP_BMI: case X86_GRP_BMI2:
    case X86_GRP_ADX: case X86_GRP_F16C: case X86_GRP_TBM: case X86_GRP_XOP:
        return true;
    default:
        return false;
    }
}

// P6 and later instructions that Capstone files under no extension group.
bool instruction_is_beyond_pentium(unsigned id) {
    switch (id) {
    case X86_INS_FCOMI: case X86_INS_FCOMIP: case X86_INS_FUCOMI: case X86_INS_FUCOMIP:
    case X86_INS_FCMOVB: case X86_INS_FCMOVBE: case X86_INS_FCMOVE: case X86_INS_FCMOVNB:
    case X86_INS_FCMOVNBE: case X86_INS_FCMOVNE: case X86_INS_FCMOVNU: case X86_INS_FCMOVU:
    case X86_INS_SYSENTER: case X86_INS_SYSEXIT: case X86_INS_RDPMC: case X86_INS_UD2:
    case X86_INS_FXSAVE: case X86_INS_FXRSTOR: case X86_INS_FISTTP: case X86_INS_LFENCE:
    case X86_INS_MFENCE: case X86_INS_SFENCE: case X86_INS_CLFLUSH: case X86_INS_MOVNTI:
    case X86_INS_PREFETCH: case X86_INS_PREFETCHNTA: case X86_INS_PREFETCHT0:
    case X86_INS_PREFETCHT1: case X86_INS_PREFETCHT2: case X86_INS_PREFETCHW:
    case X86_INS_POPCNT: case X86_INS_LZCNT: case X86_INS_TZCNT: case X86_INS_MOVBE:
    case X86_INS_CRC32: case X86_INS_XGETBV: case X86_INS_RDTSCP: case X86_INS_SYSCALL:
    case X86_INS_SYSRET:
        return true;
    default:
        return false;
    }
}

// Owns the Capstone handle for one audit. Detail is switched on here because the walk reads groups
// and operands, and cs_malloc reserves room for them only if the option is already set.
struct CapstoneHandle {
    csh handle = 0;
    CapstoneHandle() {
        if (cs_err err = cs_open(CS_ARCH_X86, CS_MODE_32, &handle); err != CS_ERR_OK)
            throw HostError(std::string("capstone: ") + cs_strerror(err));
        cs_option(handle, CS_OPT_DETAIL, CS_OPT_ON);
    }
    ~CapstoneHandle() { cs_close(&handle); }
};

bool is_executable(const Section& section) { return (section.characteristics & IMAGE_SCN_MEM_EXECUTE) != 0; }

}  // namespace

// Walks the code depth first from the entry points. The inner loop follows one straight run of
// instructions, and targets of direct jumps and calls wait in pending for a run of their own. Code
// reached only through a register or a memory operand is not followed, so it must be among the
// entry points to be audited.
CodeAudit audit_code(const PeImage& image, std::span<const uint32_t> entry_points) {
    CapstoneHandle capstone;
    // One buffer that each decode overwrites, so whatever must outlast the step is copied into an
    // AuditedInstruction.
    std::unique_ptr<cs_insn, void (*)(cs_insn*)> insn(cs_malloc(capstone.handle),
                                                      [](cs_insn* i) { cs_free(i, 1); });
    CodeAudit audit;
    std::set<uint32_t> visited;
    std::vector<uint32_t> pending(entry_points.begin(), entry_points.end());

    while (!pending.empty()) {
        uint32_t address = pending.back();
        pending.pop_back();
        // Ends a run where it meets code already walked, which is also what stops loops and
        // recursion. Only exact start addresses count: a jump into the middle of a known
        // instruction is decoded anew.
        while (!visited.count(address)) {
            const uint32_t rva = address - image.image_base;
            const Section* section = image.section_at_rva(rva);
            // For an address below image_base the subtraction above wraps to a large rva, so
            // whatever section that finds is rejected here before use.
            if (address < image.image_base || !section || !is_executable(*section)) {
                audit.problems.push_back("code reaches " + hex32(address) + ", outside the executable sections");
                break;
            }
            // Decoding stops at the smaller of the two sizes, so it reads neither file padding
            // past the mapped part nor mapped bytes the file does not hold.
            const uint64_t section_end = uint64_t(section->virtual_address) + std::min(section->raw_size, section->mapped_size());
            auto bytes = image.bytes_at_rva(rva, section_end - rva, "code at " + hex32(address));
            const uint8_t* code = bytes.data();
            size_t size = bytes.size();
            // cs_disasm_iter advances its pointer, size and address arguments; a separate copy
            // keeps address at the start of this instruction.
            uint64_t at = address;
            if (!cs_disasm_iter(capstone.handle, &code, &size, &at, insn.get())) {
                audit.problems.push_back("undecodable instruction at " + hex32(address));
                break;
            }
            // Marked only after a successful decode, so a bad address is reported again for each
            // path that reaches it.
            visited.insert(address);
            AuditedInstruction seen{address, std::string(insn->mnemonic) + (insn->op_str[0] ? " " : "") + insn->op_str};
            const cs_x86& x86 = insn->detail->x86;
            // Either test is enough: FCOMI, for one, is caught by its id, a CMOV by its group.
            bool beyond = instruction_is_beyond_pentium(insn->id);
            for (uint8_t g = 0; g < insn->detail->groups_count; ++g)
                beyond = beyond || group_is_beyond_pentium(insn->detail->groups[g]);
            // This copy has to come before the move on the next line, which empties seen.
            if (beyond) audit.beyond_pentium.push_back(seen);
            audit.instructions.push_back(std::move(seen));

            const uint32_t next = address + insn->size;
            bool is_jump = false, is_call = false, is_return = false;
            for (uint8_t g = 0; g < insn->detail->groups_count; ++g) {
                const uint8_t group = insn->detail->groups[g];
                is_jump = is_jump || group == CS_GRP_JUMP;
                is_call = is_call || group == CS_GRP_CALL;
                is_return = is_return || group == CS_GRP_RET || group == CS_GRP_IRET;
            }
            // Capstone gives a relative branch's target as an absolute immediate. A five-byte call
            // at 0x10001000 to 0x10001050 queues 0x10001050, and the run goes on at 0x10001005, on
            // the assumption that the call returns. A conditional jump likewise has both its ways
            // walked.
            const bool direct = x86.op_count == 1 && x86.operands[0].type == X86_OP_IMM;
            if (direct && (is_jump || is_call)) pending.push_back(static_cast<uint32_t>(x86.operands[0].imm));
            if (is_return || insn->id == X86_INS_HLT || insn->id == X86_INS_INT3) break;
            if (insn->id == X86_INS_JMP || insn->id == X86_INS_LJMP) break;  // unconditional: no fall-through
            address = next;
        }
    }
    // The walk finds instructions in depth-first order; only this list is sorted, while
    // beyond_pentium and problems keep the order of discovery.
    std::sort(audit.instructions.begin(), audit.instructions.end(),
              [](const auto& a, const auto& b) { return a.address < b.address; });
    return audit;
}

}  // namespace qel::host
