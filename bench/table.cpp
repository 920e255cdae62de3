#include "bench/table.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace qel::bench {

void Table::add(std::vector<std::string> row) {
    if (row.size() != header_.size())
        throw std::invalid_argument("table row has " + std::to_string(row.size()) + " cells, the header " +
                                    std::to_string(header_.size()));
    rows_.push_back(std::move(row));
}

std::string Table::markdown() const {
    std::vector<size_t> widths(header_.size(), 3);
    auto widen = [&](const std::vector<std::string>& row) {
        for (size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
    };
    widen(header_);
    for (const auto& row : rows_) widen(row);

    auto line = [&](const std::vector<std::string>& row) {
        std::string out = "|";
        for (size_t i = 0; i < row.size(); ++i) out += " " + row[i] + std::string(widths[i] - row[i].size(), ' ') + " |";
        return out + "\n";
    };
    std::string out = line(header_) + "|";
    for (size_t w : widths) out += std::string(w + 2, '-') + "|";
    out += "\n";
    for (const auto& row : rows_) out += line(row);
    return out;
}

std::string fixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

}  // namespace qel::bench
