// line_protocol.h - what a live feed's lines hold: the columns in order and the separators
// between fields and between lines, read from a simulator's generic-protocol file (XML,
// read with expat) or given as a plain list of names (--columns a,b,c).
//
// A protocol file is a <PropertyList> whose <generic><output> lists <chunk>s; each chunk's
// <name> is a column, in file order. <var_separator> and <line_separator> are a keyword
// (newline, tab, space, formfeed, carriagereturn, verticaltab), or text in which \n, \t,
// \r, \f, \v and \\ stand for those characters; <preamble>, the header line the sender may
// send first, is text likewise. Without them: "," between fields, a newline after each line.
// Refused, with the file, the line where there is one and why: a file that is not XML or not
// a property list, no <output>, binary_mode true (fields in binary are not lines), a chunk
// without a name, a name twice, a name over kMaxColumnNameBytes or holding a control byte
// (a line end would split the record's header), no chunk, an empty separator. The <input>
// part and each chunk's node, type and format are the sender's business and are not read.
// The file is opened as every input is (a regular file only, base/regular_file.h) and read
// whole up to kMaxProtocolFileBytes, in time linear in its size.
#ifndef QEL_HOST_FEED_LINE_PROTOCOL_H
#define QEL_HOST_FEED_LINE_PROTOCOL_H

#include <cstddef>
#include <string>
#include <vector>

namespace qel::host {

// The simulator's own protocol files are a few KiB; a megabyte is far past any of them.
constexpr size_t kMaxProtocolFileBytes = size_t(1) << 20;
// A column's name is a property's short name, and every state and record row names it.
constexpr size_t kMaxColumnNameBytes = 256;

struct LineProtocol {
    std::vector<std::string> columns;
    std::string var_separator = ",";
    std::string line_separator = "\n";
    std::string preamble;  // as sent, line separator included; empty if the file gives none
    std::string origin;    // the file, or "--columns", for messages
};

// Throws HostError "FILE: ...".
LineProtocol read_line_protocol(const std::string& path);
// The same over a file's bytes; `name` stands for the file in messages.
LineProtocol line_protocol_from_text(const std::string& name, const std::string& text);
// "a,b,c" as columns with the default separators. Throws HostError for an empty name, a
// name twice, or one a protocol file could not hold.
LineProtocol line_protocol_from_columns(const std::string& list);

// The index of `column`, or -1.
int column_index(const LineProtocol& protocol, const std::string& column);

}  // namespace qel::host

#endif
