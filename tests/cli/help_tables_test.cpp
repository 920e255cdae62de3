// The token table render --help prints (made from play/units.h) is the README's: the
// same tokens, meanings and host units, row for row.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/cli/run_gauge_host.h"

namespace qel::test {
namespace {

using Row = std::vector<std::string>;  // token, meaning, host unit

std::vector<Row> help_rows(const std::string& help) {
    std::vector<Row> rows;
    std::istringstream in(help);
    const std::regex row(R"(^  (\d+) +(.*?)  +(\S.*?)(  +.*)?$)");
    for (std::string line; std::getline(in, line);)
        if (std::smatch m; std::regex_match(line, m, row)) rows.push_back({m[1], m[2], m[3]});
    return rows;
}

// The rows of the README's table that begins "| token |", up to its first line that is no row.
std::vector<Row> readme_rows(const std::string& path) {
    std::vector<Row> rows;
    std::ifstream in(path);
    const std::regex row(R"(^\| (\d+) \| ([^|]*) \| ([^|]*) \|.*$)");
    bool in_table = false;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("| token |", 0) == 0) in_table = true;
        else if (in_table && line.rfind("|", 0) != 0) break;
        else if (std::smatch m; in_table && std::regex_match(line, m, row)) rows.push_back({m[1], m[2], m[3]});
    }
    return rows;
}

TEST(HelpTables, RenderHelpTokenTableIsTheReadmes) {
    const RunResult help = run_gauge_host({"render", "--help"});
    ASSERT_EQ(help.exit_code, 0) << help.err;
    const std::vector<Row> printed = help_rows(help.out);
    ASSERT_GE(printed.size(), 7u) << help.out;
    EXPECT_EQ(printed, readme_rows(std::string(QEL_EXAMPLES_DIR) + "/../README.md")) << help.out;
}

}  // namespace
}  // namespace qel::test
