// table.h - the figures program's output: aligned Markdown tables, number formatting
// and the PASS/over verdict printed beside every target.
#ifndef QEL_BENCH_TABLE_H
#define QEL_BENCH_TABLE_H

#include <string>
#include <vector>

namespace qel::bench {

class Table {
public:
    explicit Table(std::vector<std::string> header) : header_(std::move(header)) {}
    void add(std::vector<std::string> row);
    // Columns padded to their widest cell, so the table reads in a terminal too.
    std::string markdown() const;

private:
    std::vector<std::string> header_;
    std::vector<std::vector<std::string>> rows_;
};

inline const char* verdict(bool within_target) { return within_target ? "PASS" : "over"; }
std::string fixed(double value, int decimals);

// A target stated as a ratio of two figures taken in the same run: `ratio` at most
// `limit`, or, for a speed-up, at least.
struct Target {
    std::string name;
    double ratio = 0;
    double limit = 0;
    bool at_least = false;
    bool met() const { return at_least ? ratio >= limit : ratio <= limit; }
};

// What a section of figures measured: its table, and the targets it states.
struct SectionFigures {
    Table table;
    std::vector<Target> targets;
};

// The targets as one Markdown table, and as JSON for machines:
// {"targets": [{"name": ..., "ratio": ..., "limit": ..., "at_least": ..., "met": ...}]}.
Table target_table(const std::vector<Target>& targets);
std::string targets_json(const std::vector<Target>& targets);

}  // namespace qel::bench

#endif
