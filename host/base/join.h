// join.h - a list written as text, the way every message and report lists things:
// join({"rpm", "t"}, ", ") is "rpm, t", join(std::set{364, 390}, ", ") is "364, 390".
// Numbers are written with std::to_string; `show` turns any other item into its text.
#ifndef QEL_HOST_JOIN_H
#define QEL_HOST_JOIN_H

#include <string>
#include <string_view>
#include <type_traits>

namespace qel::host {

template <class Range, class Show>
std::string join(const Range& items, std::string_view separator, Show show) {
    std::string text;
    bool first = true;
    for (const auto& item : items) {
        if (!first) text += separator;
        text += show(item);
        first = false;
    }
    return text;
}

template <class Range>
std::string join(const Range& items, std::string_view separator) {
    return join(items, separator, [](const auto& item) -> std::string {
        if constexpr (std::is_arithmetic_v<std::decay_t<decltype(item)>>)
            return std::to_string(item);
        else
            return std::string(item);
    });
}

}  // namespace qel::host

#endif
