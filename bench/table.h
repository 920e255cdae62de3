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

}  // namespace qel::bench

#endif
