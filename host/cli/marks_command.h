// marks_command.h - what the two halves of `gauge-host marks` share: its arguments, the
// measurement's JSON and the way it writes numbers. marks.cpp measures (the plain command),
// marks_fit.cpp fits (--fit and the options that go with it).
#ifndef QEL_HOST_CLI_MARKS_COMMAND_H
#define QEL_HOST_CLI_MARKS_COMMAND_H

#include <optional>
#include <string>
#include <vector>

#include "host/check/marks_audit.h"
#include "host/report/report_tree.h"

namespace qel::host::cli {

struct MarksArgs {
    std::string module;
    bool json = false;
    std::vector<Tolerance> tolerances;  // at most one, in degrees or divisions
    Tolerance tolerance() const { return tolerances.empty() ? Tolerance::degrees(kDefaultMarkTolerance) : tolerances.front(); }
    // --fit and its options
    bool fit = false;
    int needle = 0;                  // from 1; 0: every needle
    std::vector<std::string> keep;   // "2,5" and repeated uses, rows from 1
    std::string output;              // -o FIXED.gau
    bool rows = false;               // the fitted tables as source rows
    std::string plot;                // --plot OUT.png
};

// The measurement as `marks --json` prints it.
ReportNode marks_json(const MarksAudit& audit);

// Measured directions and radii are good to a few hundredths; more digits are noise.
double rounded(double value, double unit = 0.001);
// printf's "%.*f", with a sign when asked: "+1.10".
std::string fixed(double value, int decimals, bool sign = false);
// A value as short as it reads: 2300, 7.5, 0.125.
std::string value_text(double value);

// marks --fit: the options checked against each other, then the fit (marks_fit.cpp).
void check_fit_options(const MarksArgs& args);
void run_marks_fit(const MarksArgs& args);

}  // namespace qel::host::cli

#endif
