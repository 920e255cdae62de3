// code_audit.h - which instructions a module's code holds, and whether a Pentium runs them.
//
// audit_code disassembles by recursive descent from the given entry addresses (the entry
// routine and every routine the records point at), following direct jumps, branches and
// calls, so data that the linker placed among the code is never mistaken for code. An
// instruction is beyond the Pentium when it belongs to a later extension (CMOV and FCMOV,
// FCOMI, MMX, SSE and later, ...) or is one of the P6 system instructions. A branch out
// of the executable sections or an undecodable byte is a problem of its own. This file
// only reads the image; it runs nothing.
#ifndef QEL_HOST_CODE_AUDIT_H
#define QEL_HOST_CODE_AUDIT_H

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "host/format/pe_image.h"

namespace qel::host {

struct AuditedInstruction {
    uint32_t address = 0;  // guest virtual address at the image's preferred base
    std::string text;      // "fldcw word ptr [esp + 6]"
};

struct CodeAudit {
    std::vector<AuditedInstruction> instructions;    // every instruction reached, by address
    std::vector<AuditedInstruction> beyond_pentium;  // those a Pentium cannot run
    std::vector<std::string> problems;               // undecodable bytes, branches out of code
    bool pentium_only() const { return beyond_pentium.empty() && problems.empty(); }
};

// entry_points are virtual addresses at the image's preferred base.
CodeAudit audit_code(const PeImage& image, std::span<const uint32_t> entry_points);

}  // namespace qel::host

#endif
