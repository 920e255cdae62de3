// edit_distance.h - how many single-character edits turn one name into another, for the
// "did you mean" of an unknown command, option or log column.
#ifndef QEL_HOST_EDIT_DISTANCE_H
#define QEL_HOST_EDIT_DISTANCE_H

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

namespace qel::host {

inline size_t edit_distance(const std::string& a, const std::string& b) {
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

}  // namespace qel::host

#endif
