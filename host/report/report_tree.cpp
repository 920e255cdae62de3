/*
 * Holds a tree of scalar, array and object nodes and prints it in two forms. A caller fills a tree
 * through set and push, then one of two recursive writers walks it. write_json starts at the
 * current output position and puts one member or element on a line, while write_text decides child
 * by child whether it fits on one line or needs a deeper block. The text side shares scalar_text
 * for single values and flat_text for one-line objects, so a value looks alike in both places.
 */
#include "host/report/report_tree.h"

#include <cmath>
#include <cstdio>

#include "host/base/join.h"
#include "host/base/printable_text.h"

namespace qel::host {

namespace {

void write_json_string(std::ostream& out, const std::string& text) {
    out << '"';
    for (unsigned char c : text) {
        switch (c) {
        case '"': out << "\\\""; break;
        case '\\': out << "\\\\"; break;
        case '\n': out << "\\n"; break;
        case '\t': out << "\\t"; break;
        case '\r': out << "\\r"; break;
        default:
            if (c < 0x20 || c >= 0x7f) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                out << escaped;
            } else {
                out << c;
            }
        }
    }
    out << '"';
}

void pad(std::ostream& out, int indent) { out << std::string(size_t(indent) * 2, ' '); }

}  // namespace

// Eight digits is a minimum width. A full 64-bit value takes sixteen, which with the prefix and
// the terminator is 19 of the 24 bytes.
std::string hex_text(uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%08llx", static_cast<unsigned long long>(value));
    return text;
}

// The order of the two set calls matters, because flat_text finds the word at member 0 and the
// names at member 1 by position.
ReportNode ReportNode::flags(uint32_t value, const std::vector<std::string>& names) {
    ReportNode node = object();
    node.flag_word_ = true;
    node.set("value", hex(value));
    ReportNode& list = node.set("names", array());
    for (const std::string& name : names) list.push(name);
    return node;
}

// The returned reference lasts only until the next set on the same node, which may move the
// vector's storage. Fill a nested node before adding its next sibling; push has the same limit.
ReportNode& ReportNode::set(const std::string& key, ReportNode value) {
    members_.emplace_back(key, std::move(value));
    return members_.back().second;
}

ReportNode& ReportNode::push(ReportNode value) {
    items_.push_back(std::move(value));
    return items_.back();
}

std::string ReportNode::scalar_text() const {
    switch (type_) {
    case Type::null: return "-";
    case Type::boolean: return integer_ ? "yes" : "no";
    // The cast back to unsigned restores a hex value whose top bit was set when it was stored as
    // int64_t.
    case Type::integer: return hex_ ? hex_text(uint64_t(integer_)) : std::to_string(integer_);
    case Type::real: {
        if (!std::isfinite(real_)) return number_text(real_);
        char text[32];
        std::snprintf(text, sizeof text, "%.7g", real_);  // people read 7 digits; JSON keeps them all
        return text;
    }
    case Type::string: return printable_text(text_);  // a module's own strings among them
    default: return "";
    }
}

// An empty object is not flat, but an empty array inside an object is, since the inner loop finds
// nothing to reject. Any object member fails the test, even one that is itself flat.
bool ReportNode::is_flat_object() const {
    if (type_ != Type::object || members_.empty()) return false;
    for (const auto& member : members_) {
        const ReportNode& v = member.second;
        if (v.is_scalar()) continue;
        if (v.type_ != Type::array) return false;
        for (const ReportNode& item : v.items_)
            if (!item.is_scalar()) return false;
    }
    return true;
}

// Needs a flag word or an object that passed is_flat_object, because array items are printed
// through scalar_text, which gives "" for a container. The word 5 with names bit0 and bit2 reads
// "0x00000005 bit0 bit2"; zero without names reads "0x00000000 (none)".
std::string ReportNode::flat_text() const {
    if (flag_word_) {
        std::string line = members_[0].second.scalar_text();
        for (const ReportNode& name : members_[1].second.items_) line += " " + name.scalar_text();
        return members_[1].second.items_.empty() ? line + " (none)" : line;  // as inspect has always shown them
    }
    std::string line;
    for (const auto& [key, value] : members_) {
        if (!line.empty()) line += ", ";
        line += key + ": ";
        if (value.is_scalar()) {
            line += value.scalar_text();
        } else {
            line += '(' + join(value.items_, ", ", [](const ReportNode& item) { return item.scalar_text(); }) + ')';
        }
    }
    return line;
}

// indent is the level of the closing bracket, and the members sit one deeper. The opening bracket
// gets no padding because the parent has already written the key or the padding in front of it.
void ReportNode::write_json(std::ostream& out, int indent) const {
    switch (type_) {
    case Type::null: out << "null"; return;
    case Type::boolean: out << (integer_ ? "true" : "false"); return;
    case Type::integer: out << integer_; return;
    case Type::real:
        if (std::isfinite(real_)) out << number_text(real_);
        else write_json_string(out, number_text(real_));
        return;
    case Type::string: write_json_string(out, text_); return;
    case Type::array:
    case Type::object: break;
    }
    const bool is_object = type_ == Type::object;
    const size_t count = is_object ? members_.size() : items_.size();
    out << (is_object ? '{' : '[');
    if (count == 0) {
        out << (is_object ? '}' : ']');
        return;
    }
    out << '\n';
    for (size_t i = 0; i < count; ++i) {
        pad(out, indent + 1);
        if (is_object) {
            write_json_string(out, members_[i].first);
            out << ": ";
            members_[i].second.write_json(out, indent + 1);
        } else {
            items_[i].write_json(out, indent + 1);
        }
        out << (i + 1 < count ? ",\n" : "\n");
    }
    pad(out, indent);
    out << (is_object ? '}' : ']');
}

// Objects print "key: value" lines; nested containers go one level in. Arrays of scalars
// print on one line; other arrays print one "- " item per element, on one line when the
// item holds only scalars ("- value: 0, point: (28, 150)").
void ReportNode::write_text(std::ostream& out, int indent) const {
    if (type_ == Type::object) {
        for (const auto& [key, value] : members_) {
            pad(out, indent);
            out << key << ':';
            if (value.is_scalar()) {
                out << ' ' << value.scalar_text() << '\n';
            } else if (value.flag_word_) {
                // A flag word is an object too, so it has to be caught before the object cases
                // below or it would be spread over nested lines.
                out << ' ' << value.flat_text() << '\n';
            } else if (value.type_ == Type::array && (value.items_.empty() || value.items_.front().is_scalar())) {
                // The first item alone decided on this one-line form, so an array is expected to
                // hold either scalars or containers, not a mix.
                for (const ReportNode& item : value.items_) out << ' ' << item.scalar_text();
                if (value.items_.empty()) out << " (none)";
                out << '\n';
            } else if (value.type_ == Type::object && value.members_.empty()) {
                out << " (none)\n";
            } else {
                out << '\n';
                value.write_text(out, indent + 1);
            }
        }
    } else if (type_ == Type::array) {
        for (const ReportNode& item : items_) {
            pad(out, indent);
            out << "-";
            if (item.is_scalar()) {
                out << ' ' << item.scalar_text() << '\n';
            } else if (item.is_flat_object()) {
                out << ' ' << item.flat_text() << '\n';
            } else {
                out << '\n';
                item.write_text(out, indent + 1);
            }
        }
    } else {
        pad(out, indent);
        out << scalar_text() << '\n';
    }
}

}  // namespace qel::host
