// contract_findings.h - what the rules of `check` share: a list of problems that becomes
// one verdict line.
#ifndef QEL_HOST_CONTRACT_FINDINGS_H
#define QEL_HOST_CONTRACT_FINDINGS_H

#include <algorithm>
#include <string>
#include <vector>

#include "host/check/rule_result.h"

namespace qel::host {

// Problems for one rule, each kept once; the rule passes with its summary when none were
// found, and otherwise fails (or warns) with the first few problems as its detail.
struct Findings {
    std::vector<std::string> problems;
    void add(std::string problem) {
        if (std::find(problems.begin(), problems.end(), problem) == problems.end()) problems.push_back(std::move(problem));
    }
    RuleResult verdict(const std::string& rule, const std::string& summary, Verdict when_found = Verdict::fail) const {
        constexpr size_t kShown = 6;
        if (problems.empty()) return {rule, Verdict::pass, summary};
        std::string detail = problems.front();
        for (size_t i = 1; i < problems.size() && i < kShown; ++i) detail += "; " + problems[i];
        if (problems.size() > kShown) detail += "; and " + std::to_string(problems.size() - kShown) + " more";
        return {rule, when_found, detail};
    }
};

}  // namespace qel::host

#endif
