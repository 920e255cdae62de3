// contract_check.h - does a gauge module keep the host contract? One verdict per rule.
//
// check_contract reads the file and applies each rule in turn; a rule that cannot be
// applied because an earlier one found the file unreadable is skipped, never guessed.
//   file            a PE32 i386 DLL that the reader accepts
//   no-imports      no import or delay-import descriptor
//   exports         exactly ImportTable and Linkage, both data (not in executable sections)
//   relocations     base relocations present, inside the image; the module runs when
//                   loaded at another base
//   resources       only RT_BITMAP and RT_VERSION, numbered, language 1033; every bitmap
//                   decodes; every element's bitmap_id is there; one version block, id 1
//   records         every problem the record reader finds (pointers inside the image, lists
//                   ended, kinds, calibration row counts: what the host refuses), then
//                   Linkage and GAUGEHDR values, back pointers, draw_flags, needle fields;
//                   the rules that run the code are skipped when the host would refuse
//   calibration     each table strictly rises or strictly falls, no repeated value, no
//                   point on the pivot, no jump of 180 degrees or more between neighbours
//   lifecycle       DllMain, module_init/deinit and the seven routines each run with stack
//                   balance within the instruction budget, and call exactly the expected
//                   services with the expected arguments
//   writes          the standard routines write nothing; a light's own update routine
//                   writes only bit 30 of its icons' draw_flags
//   value-callbacks every callback keeps the x87 control word it was called with, keeps
//                   the stack and writes nothing
//   pentium         every instruction reachable from the module's routines runs on a Pentium
//   marks           every calibration row lies within a degree of a printed mark
//                   (marks_audit.h); a row that does not is a warning (WARN), not a
//                   failure, since a needle may be offset on purpose
#ifndef QEL_HOST_CONTRACT_CHECK_H
#define QEL_HOST_CONTRACT_CHECK_H

#include <string>
#include <vector>

#include "host/check/rule_result.h"
#include "host/format/pe_image.h"
#include "host/records/gauge_records.h"

namespace qel::host {

class GaugeModule;

std::vector<RuleResult> check_contract(const std::string& path);
// The rules after "file" on an image read already. With `loaded`, that image's module as
// loaded already (serve's), the rules that run code run on it from its load, where they
// would load it themselves.
std::vector<RuleResult> check_contract(const PeImage& image, GaugeModule* loaded = nullptr);

// What is wrong with one needle's calibration table; empty when nothing is.
std::vector<std::string> calibration_problems(const ElementNode& needle);

// The rules that run the module's code (contract_run.cpp), given its records as the file
// stores them (sound: the host would refuse any others):
// "relocations" (its running half), "lifecycle", "writes", "value-callbacks".
struct RunningVerdicts {
    RuleResult relocated_run, lifecycle, writes, value_callbacks;
};
RunningVerdicts check_running_rules(const PeImage& image, const ModuleRecords& records, GaugeModule* loaded = nullptr);

}  // namespace qel::host

#endif
