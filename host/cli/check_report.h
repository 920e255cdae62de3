// check_report.h - one module's `check` verdicts as the check command shows them, for the
// commands that check a file they wrote (marks --fit -o) and show it the same way.
#ifndef QEL_HOST_CLI_CHECK_REPORT_H
#define QEL_HOST_CLI_CHECK_REPORT_H

#include <string>
#include <vector>

#include "host/check/rule_result.h"
#include "host/report/report_tree.h"

namespace qel::host::cli {

// Whether any rule failed or was skipped.
bool check_fails(const std::vector<RuleResult>& results);
// {"module", "verdict", "rules": [{"rule", "verdict", "message"}]}
ReportNode check_json(const std::string& module, const std::vector<RuleResult>& results);
// One line a rule, "PASS file       ...", each with `indent` in front; outside text escaped.
std::string check_lines(const std::vector<RuleResult>& results, const std::string& indent = "");

}  // namespace qel::host::cli

#endif
