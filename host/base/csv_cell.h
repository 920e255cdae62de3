// csv_cell.h - one cell of a CSV file as RFC 4180 writes it: as it is, unless it holds a
// comma, a double quote or a line end, and then in double quotes with each quote doubled,
// so that a name read back (libcsv, a spreadsheet) is the same name in the same column.
#ifndef QEL_HOST_BASE_CSV_CELL_H
#define QEL_HOST_BASE_CSV_CELL_H

#include <string>
#include <string_view>

namespace qel::host {

inline std::string csv_cell(std::string_view text) {
    if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
    std::string cell = "\"";
    for (char c : text) cell.append(c == '"' ? 2 : 1, c);
    return cell + '"';
}

}  // namespace qel::host

#endif
