// record_limits.h - the one table of bounds the record reader holds a module to.
//
// The bounds keep a malformed module from sending the reader round in circles or far
// through memory, and they are the same whether the records come from the file or from
// guest memory: what `check` passes, the services accept. Every message about a bound
// prints the bound from this table, so the text can never disagree with the rule.
#ifndef QEL_HOST_RECORD_LIMITS_H
#define QEL_HOST_RECORD_LIMITS_H

#include <cstdint>

namespace qel::host {

struct RecordLimits {
    uint32_t import_entries;   // ImportTable entries before its end entry
    uint32_t gauge_name;       // bytes of GAUGEHDR gauge_name before its nul
    uint32_t elements;         // elements in one tree
    uint32_t depth;            // levels below the root
    uint32_t children;         // entries of one children list before its null
    uint32_t failures;         // pairs of one failure list before its end pair
    uint32_t min_curve_rows;   // calibration rows of one needle
    uint32_t max_curve_rows;
};

// Generous for the modules (at most three children, one failure pair and nine rows).
inline constexpr RecordLimits kRecordLimits{
    .import_entries = 64,
    .gauge_name = 256,
    .elements = 256,
    .depth = 8,
    .children = 64,
    .failures = 32,
    .min_curve_rows = 1,
    .max_curve_rows = 64,
};

}  // namespace qel::host

#endif
