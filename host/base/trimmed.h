// trimmed.h - text without the padding around it (spaces and tabs unless told), as the log
// reader, the live feed, protocol files, layout files and the man pages all read a field.
// A view into `text`: copy it to keep it past the text.
#ifndef QEL_HOST_BASE_TRIMMED_H
#define QEL_HOST_BASE_TRIMMED_H

#include <string_view>

namespace qel::host {

inline std::string_view trimmed(std::string_view text, std::string_view padding = " \t") {
    const size_t first = text.find_first_not_of(padding);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(padding) - first + 1);
}

}  // namespace qel::host

#endif
