/*
 * Formats figures as Markdown tables and targets as JSON. A Table takes its column count from the
 * header and holds rows as finished text, so numbers pass through fixed() before they are added.
 * target_table() and targets_json() present the same targets, and both take the outcome from
 * Target::met().
 */
#include "bench/table.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace qel::bench {

void Table::add(std::vector<std::string> row) {
    // markdown() indexes the column widths by a row's cells, so a longer row would run past their
    // end.
    if (row.size() != header_.size())
        throw std::invalid_argument("table row has " + std::to_string(row.size()) + " cells, the header " +
                                    std::to_string(header_.size()));
    rows_.push_back(std::move(row));
}

std::string Table::markdown() const {
    // Columns are at least 3 wide. Widths count bytes, not characters.
    std::vector<size_t> widths(header_.size(), 3);
    auto widen = [&](const std::vector<std::string>& row) {
        for (size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
    };
    widen(header_);
    for (const auto& row : rows_) widen(row);

    auto line = [&](const std::vector<std::string>& row) {
        std::string out = "|";
        // Every row has been through widen(), so the subtraction cannot wrap below zero.
        for (size_t i = 0; i < row.size(); ++i) out += " " + row[i] + std::string(widths[i] - row[i].size(), ' ') + " |";
        return out + "\n";
    };
    std::string out = line(header_) + "|";
    // The 2 covers the spaces around a cell: a column 5 wide gets 7 dashes.
    for (size_t w : widths) out += std::string(w + 2, '-') + "|";
    out += "\n";
    for (const auto& row : rows_) out += line(row);
    return out;
}

// Text beyond 63 characters is cut off. fixed(2.346, 2) gives "2.35".
std::string fixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

Table target_table(const std::vector<Target>& targets) {
    Table t({"target", "ratio", "limit", "verdict"});
    for (const Target& g : targets)
        t.add({g.name, fixed(g.ratio, 2), (g.at_least ? ">= " : "<= ") + fixed(g.limit, 2), verdict(g.met())});
    return t;
}

std::string targets_json(const std::vector<Target>& targets) {
    auto quoted = [](const std::string& text) {
        std::string out = "\"";
        for (char c : text) {
            if (c == '"' || c == '\\') out += '\\';
            // Control characters are dropped. The cast keeps UTF-8 bytes, which are negative where
            // char is signed, from being dropped with them.
            if (static_cast<unsigned char>(c) < 0x20) continue;
            out += c;
        }
        return out + "\"";
    };
    std::string out = "{\"targets\": [";
    for (size_t i = 0; i < targets.size(); ++i) {
        const Target& g = targets[i];
        char numbers[96];
        // Four significant digits: 0.123456 is written as 0.1235.
        std::snprintf(numbers, sizeof numbers, "\"ratio\": %.4g, \"limit\": %.4g", g.ratio, g.limit);
        // The comma goes before each entry but the first, so none trails, and an empty list still
        // closes as valid JSON.
        out += i ? ",\n  " : "\n  ";
        out += "{\"name\": ";
        out += quoted(g.name);
        out += ", ";
        out += numbers;
        out += g.at_least ? ", \"at_least\": true" : ", \"at_least\": false";
        out += g.met() ? ", \"met\": true}" : ", \"met\": false}";
    }
    return out + "\n]}\n";
}

}  // namespace qel::bench

