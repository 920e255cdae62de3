// rule_result.h - one rule's verdict, as every rule of `check` gives it and the
// commands print it.
#ifndef QEL_HOST_RULE_RESULT_H
#define QEL_HOST_RULE_RESULT_H

#include <string>

namespace qel::host {

enum class Verdict { pass, fail, skip, warn };

struct RuleResult {
    std::string rule;
    Verdict verdict = Verdict::skip;
    std::string detail;
};

// "PASS", "FAIL", "SKIP" or "WARN".
const char* verdict_text(Verdict verdict);
// Whether the verdict makes `check` fail: FAIL, and SKIP (a rule that could not be
// applied); a warning does not.
bool verdict_fails(Verdict verdict);

}  // namespace qel::host

#endif
