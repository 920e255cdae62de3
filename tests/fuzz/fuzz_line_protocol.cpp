// Fuzz target: a generic-protocol file as --protocol reads it. Input: the file's bytes. A
// protocol read must hold what the feed and its record rely on: at least one column, each
// name neither empty nor past kMaxColumnNameBytes, with no control byte, no name twice, a
// line separator, and a field separator unless there is one column; and the same names given
// as --columns (where a list can write them) read back as the same columns.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

#include "host/base/host_error.h"
#include "host/feed/line_protocol.h"

using namespace qel::host;

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

bool has_control_byte(const std::string& name) {
    return std::any_of(name.begin(), name.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7f;
    });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    LineProtocol p;
    try {
        p = line_protocol_from_text("fuzz.xml", text);
    } catch (const HostError&) {
        return 0;
    }
    check(!p.columns.empty() && !p.line_separator.empty() && (p.columns.size() == 1 || !p.var_separator.empty()));
    check(p.origin == "fuzz.xml");
    std::set<std::string> names;
    bool listable = true;
    std::string list;
    for (const std::string& name : p.columns) {
        check(!name.empty() && name.size() <= kMaxColumnNameBytes && !has_control_byte(name));
        check(names.insert(name).second);
        check(column_index(p, name) >= 0 && p.columns[size_t(column_index(p, name))] == name);
        listable = listable && name.find(',') == std::string::npos && name.front() != ' ' && name.back() != ' ';
        list += (list.empty() ? "" : ",") + name;
    }
    if (listable) check(line_protocol_from_columns(list).columns == p.columns);
    return 0;
}
