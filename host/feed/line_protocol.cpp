#include "host/feed/line_protocol.h"

#include <expat.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <unordered_map>

#include "host/base/trimmed.h"
#include "host/base/host_error.h"
#include "host/base/printable_text.h"
#include "host/base/regular_file.h"

namespace qel::host {
namespace {

// The separator keywords as the simulator reads them; any other text is taken as written.
std::optional<std::string> separator_keyword(const std::string& word) {
    static const std::pair<const char*, const char*> kKeywords[] = {
        {"newline", "\n"}, {"tab", "\t"},        {"space", " "},
        {"formfeed", "\f"}, {"carriagereturn", "\r"}, {"verticaltab", "\v"},
    };
    for (const auto& [name, text] : kKeywords)
        if (word == name) return std::string(text);
    return std::nullopt;
}

std::string unescaped(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        switch (text[++i]) {
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            case 'f': out += '\f'; break;
            case 'v': out += '\v'; break;
            case '\\': out += '\\'; break;
            default: out += '\\', out += text[i];
        }
    }
    return out;
}

// An element's text without the spaces and line ends around it.
std::string text_of(std::string_view text) { return std::string(trimmed(text, " \t\r\n")); }

// Why a column may not be called `name`, or "" when it may: a name stands in every record
// row's header and the feed's description, so it is short and on one line.
std::string name_refusal(const std::string& name) {
    if (name.size() > kMaxColumnNameBytes)
        return "is " + std::to_string(name.size()) + " bytes long, more than the " + std::to_string(kMaxColumnNameBytes) +
               " a column's name may be: " + quoted_excerpt(name);
    const auto control = std::find_if(name.begin(), name.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7f;
    });
    if (control != name.end())
        return "holds a control byte (" + printable_text(std::string(1, *control)) + "): " + quoted_excerpt(name) +
               "; a column's name is one line of text";
    return "";
}

// Reads the elements below <PropertyList><generic><output>; the rest is passed over.
struct ProtocolReader {
    std::string name;
    XML_Parser parser = nullptr;
    std::vector<std::string> path;  // open elements from the root
    std::string text;               // the character data of the innermost element
    bool output_seen = false;
    int chunks = 0;
    std::optional<std::string> chunk_name;
    int chunk_line = 0;
    std::optional<std::string> var_separator, line_separator, binary_mode;
    int binary_line = 0;
    std::string preamble;
    std::vector<std::string> columns;
    std::unordered_map<std::string, size_t> column_at;  // name -> its chunk, from 1: one look-up per chunk
    std::string error;  // the first problem found in the elements

    int line() const { return int(XML_GetCurrentLineNumber(parser)); }
    void fail(const std::string& what) {
        if (error.empty()) error = name + ": line " + std::to_string(line()) + ": " + what;
    }
    // Depth 3 is an element of <output>, depth 4 one of a chunk.
    bool in_output() const {
        return path.size() >= 3 && path[0] == "PropertyList" && path[1] == "generic" && path[2] == "output";
    }

    static void on_start(void* self, const XML_Char* element, const XML_Char**) {
        auto& r = *static_cast<ProtocolReader*>(self);
        r.path.emplace_back(element);
        r.text.clear();
        if (r.path.size() == 1 && r.path[0] != "PropertyList")
            r.fail("the root element is <" + r.path[0] + ">, not a <PropertyList> of a generic protocol");
        if (!r.in_output()) return;
        if (r.path.size() == 3) r.output_seen = true;
        if (r.path.size() == 4 && r.path[3] == "chunk") {
            ++r.chunks;
            r.chunk_name.reset();
            r.chunk_line = r.line();
        }
    }
    static void on_end(void* self, const XML_Char*) {
        auto& r = *static_cast<ProtocolReader*>(self);
        if (r.in_output()) {
            const std::string& element = r.path.back();
            if (r.path.size() == 4) {
                if (element == "var_separator") r.var_separator = r.text;
                if (element == "line_separator") r.line_separator = r.text;
                if (element == "preamble") r.preamble = r.text;
                if (element == "binary_mode") r.binary_mode = text_of(r.text), r.binary_line = r.line();
                if (element == "chunk") r.end_chunk();
            } else if (r.path.size() == 5 && r.path[3] == "chunk" && element == "name") {
                r.chunk_name = text_of(r.text);
            }
        }
        r.path.pop_back();
        r.text.clear();
    }
    static void on_text(void* self, const XML_Char* s, int length) {
        static_cast<ProtocolReader*>(self)->text.append(s, size_t(length));
    }

    void end_chunk() {
        if (!chunk_name || chunk_name->empty()) {
            error.empty() ? void(error = name + ": line " + std::to_string(chunk_line) + ": chunk " +
                                         std::to_string(chunks) + " of <output> has no <name>: the columns are named by them")
                          : void();
            return;
        }
        if (!error.empty()) return;  // only the first problem is told; the rest is not kept
        const std::string where = name + ": line " + std::to_string(chunk_line) + ": chunk " + std::to_string(chunks);
        if (const std::string why = name_refusal(*chunk_name); !why.empty()) {
            error = where + "'s name " + why;
            return;
        }
        const auto [seen, added] = column_at.emplace(*chunk_name, columns.size() + 1);
        if (!added) {
            error = where + " is named " + quoted_excerpt(*chunk_name) + " as chunk " + std::to_string(seen->second) +
                    " is: each column needs a name of its own";
            return;
        }
        columns.push_back(*chunk_name);
    }
};

std::string separator(const std::optional<std::string>& given, const char* fallback) {
    if (!given) return fallback;
    if (auto keyword = separator_keyword(text_of(*given))) return *keyword;
    return unescaped(*given);
}

}  // namespace

LineProtocol line_protocol_from_text(const std::string& name, const std::string& text) {
    ProtocolReader r;
    r.name = name;
    r.parser = XML_ParserCreate(nullptr);
    if (!r.parser) throw HostError(name + ": cannot start the XML reader (expat)");
    XML_SetUserData(r.parser, &r);
    XML_SetElementHandler(r.parser, ProtocolReader::on_start, ProtocolReader::on_end);
    XML_SetCharacterDataHandler(r.parser, ProtocolReader::on_text);
    const bool parsed = XML_Parse(r.parser, text.data(), int(text.size()), 1) == XML_STATUS_OK;
    std::string xml_error;
    if (!parsed)
        xml_error = name + ": line " + std::to_string(XML_GetCurrentLineNumber(r.parser)) + ", column " +
                    std::to_string(XML_GetCurrentColumnNumber(r.parser)) +
                    ": not a well-formed XML protocol file: " + XML_ErrorString(XML_GetErrorCode(r.parser));
    XML_ParserFree(r.parser);
    r.parser = nullptr;
    if (!xml_error.empty()) throw HostError(xml_error);
    if (!r.error.empty()) throw HostError(r.error);
    if (!r.output_seen)
        throw HostError(name + ": no <output> in <PropertyList><generic>: the feed reads the lines the simulator "
                               "sends out, and this file describes none");
    if (r.binary_mode) {
        std::string mode = r.binary_mode.value();
        std::transform(mode.begin(), mode.end(), mode.begin(), [](unsigned char c) { return char(std::tolower(c)); });
        if (mode == "true" || mode == "1")
            throw HostError(name + ": line " + std::to_string(r.binary_line) +
                            ": binary_mode is true: the feed reads text lines; set it to false, or leave it out");
    }
    if (r.columns.empty()) throw HostError(name + ": <output> has no <chunk>: there are no columns to read");
    LineProtocol protocol;
    protocol.columns = std::move(r.columns);
    protocol.var_separator = separator(r.var_separator, ",");
    protocol.line_separator = separator(r.line_separator, "\n");
    protocol.preamble = unescaped(r.preamble);
    protocol.origin = name;
    if (protocol.var_separator.empty() && protocol.columns.size() > 1)
        throw HostError(name + ": <var_separator> is empty: the fields of a line could not be told apart");
    if (protocol.line_separator.empty())
        throw HostError(name + ": <line_separator> is empty: the lines could not be told apart (give newline)");
    return protocol;
}

LineProtocol read_line_protocol(const std::string& path) {
    const int fd = open_regular_file(path, "the protocol file");
    std::string text;
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int error = errno;
            ::close(fd);
            throw HostError(path + ": cannot read the protocol file: " + std::strerror(error));
        }
        if (n == 0) break;
        text.append(buffer, size_t(n));
        if (text.size() > kMaxProtocolFileBytes) {
            ::close(fd);
            throw HostError(path + ": the protocol file is longer than " + std::to_string(kMaxProtocolFileBytes >> 20) +
                            " MiB, the most one may be: it describes a few columns and separators");
        }
    }
    ::close(fd);
    return line_protocol_from_text(path, text);
}

LineProtocol line_protocol_from_columns(const std::string& list) {
    LineProtocol protocol;
    protocol.origin = "--columns";
    std::unordered_map<std::string, size_t> seen;
    size_t from = 0;
    for (;;) {
        const size_t comma = list.find(',', from);
        const std::string name = text_of(list.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
        if (name.empty())
            throw HostError("--columns " + printable_text(list, 200) + ": column " + std::to_string(protocol.columns.size() + 1) +
                            " has no name (give names between commas, such as time,rpm,oil_temp)");
        if (const std::string why = name_refusal(name); !why.empty())
            throw HostError("--columns: column " + std::to_string(protocol.columns.size() + 1) + "'s name " + why);
        if (!seen.emplace(name, protocol.columns.size()).second)
            throw HostError("--columns " + printable_text(list, 200) + ": " + quoted_excerpt(name) + " is named twice");
        protocol.columns.push_back(name);
        if (comma == std::string::npos) break;
        from = comma + 1;
    }
    return protocol;
}

int column_index(const LineProtocol& protocol, const std::string& column) {
    const auto it = std::find(protocol.columns.begin(), protocol.columns.end(), column);
    return it == protocol.columns.end() ? -1 : int(it - protocol.columns.begin());
}

}  // namespace qel::host
