// report_tree.h - a small ordered document (objects, arrays, strings, numbers, booleans)
// that a command builds once and prints either as JSON or as indented text for people.
//
// Objects keep their keys in insertion order, so both outputs read in the order the
// command chose. Numbers are kept as integers or doubles (addresses and flag words are
// integers that the text shows in hexadecimal and JSON as plain numbers); doubles print with the fewest
// digits that read back to the same value, and non-finite doubles print as JSON strings
// ("nan", "inf"). Nothing here parses.
#ifndef QEL_HOST_REPORT_TREE_H
#define QEL_HOST_REPORT_TREE_H

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "host/base/number_text.h"

namespace qel::host {

class ReportNode {
public:
    enum class Type { null, boolean, integer, real, string, array, object };

    ReportNode() = default;
    static ReportNode object() { return ReportNode(Type::object); }
    static ReportNode array() { return ReportNode(Type::array); }
    ReportNode(const char* text) : type_(Type::string), text_(text) {}
    ReportNode(std::string text) : type_(Type::string), text_(std::move(text)) {}
    ReportNode(bool value) : type_(Type::boolean), integer_(value) {}
    ReportNode(int value) : type_(Type::integer), integer_(value) {}
    ReportNode(int64_t value) : type_(Type::integer), integer_(value) {}
    ReportNode(uint32_t value) : type_(Type::integer), integer_(value) {}
    ReportNode(uint64_t value) : type_(Type::integer), integer_(int64_t(value)) {}
    ReportNode(double value) : type_(Type::real), real_(value) {}
    // A number that people read in hexadecimal ("0x00004001") and JSON gets as a number.
    static ReportNode hex(uint64_t value) {
        ReportNode node{int64_t(value)};
        node.hex_ = true;
        return node;
    }
    // A flag word: {"value": the word, "names": [the name of each set bit]}.
    static ReportNode flags(uint32_t value, const std::vector<std::string>& names);

    // Object: adds (or appends a duplicate of) key; returns the new member.
    ReportNode& set(const std::string& key, ReportNode value);
    // Array: appends; returns the new element.
    ReportNode& push(ReportNode value);

    Type type() const { return type_; }
    const std::vector<std::pair<std::string, ReportNode>>& members() const { return members_; }
    const std::vector<ReportNode>& items() const { return items_; }

    void write_json(std::ostream& out, int indent = 0) const;
    void write_text(std::ostream& out, int indent = 0) const;
    std::string scalar_text() const;  // a scalar as the text output shows it

private:
    explicit ReportNode(Type type) : type_(type) {}
    bool is_scalar() const { return type_ != Type::array && type_ != Type::object; }
    bool is_flat_object() const;  // an object of scalars and arrays of scalars only
    std::string flat_text() const;

    Type type_ = Type::null;
    bool hex_ = false;        // an integer shown in hexadecimal
    bool flag_word_ = false;  // an object made by flags(), shown as "0x00004001 bit0 bit14"
    int64_t integer_ = 0;
    double real_ = 0;
    std::string text_;
    std::vector<std::pair<std::string, ReportNode>> members_;
    std::vector<ReportNode> items_;
};

// "0x10003000"
std::string hex_text(uint64_t value);

}  // namespace qel::host

#endif
