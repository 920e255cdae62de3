// Fuzz target: a live feed's bytes as its thread takes them. Input: the first byte picks the
// protocol (columns and separators, from a small table), the second how the rest is cut
// into reads; the rest is the bytes, taken as one stream in those reads, then as datagrams
// of the same cuts. Checks: a splitter gives the same lines however the bytes are cut, and
// its lines with their separators give the bytes back; a line read as a row has one finite
// value per column; every row the feed holds does too, and its counts only grow.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/feed/feed_recorder.h"  // the feed holds one, if only empty
#include "host/feed/line_feed.h"
#include "host/feed/line_protocol.h"

using namespace qel::host;

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

struct Dialect {
    const char* columns;
    const char* var_separator;
    const char* line_separator;
};
// The simulator's own (commas and newlines), and separators of more than one byte, alone
// and overlapping the other.
constexpr Dialect kDialects[] = {
    {"time,rpm,volts", ",", "\n"}, {"a,b", ";", "\r\n"}, {"x", ",", "\r"}, {"t,v", "\t", "||"}, {"p,q,r", "||", "|"},
};
// A small limit, so that overlong lines and what follows them are reached.
constexpr size_t kShortLine = 48;

LineProtocol protocol_of(const Dialect& d) {
    LineProtocol p = line_protocol_from_columns(d.columns);
    p.var_separator = d.var_separator;
    p.line_separator = d.line_separator;
    return p;
}

LineFeed& feed_of(size_t dialect) {
    // One feed per dialect for the whole run: each input ends its stream, so none carries over.
    static std::vector<std::unique_ptr<LineFeed>> feeds;
    if (feeds.empty())
        for (const Dialect& d : kDialects)
            feeds.push_back(std::make_unique<LineFeed>(parse_feed_address("udp:127.0.0.1:0"), protocol_of(d)));
    return *feeds[dialect];
}

std::vector<std::string_view> cut(std::string_view bytes, uint8_t pattern) {
    std::vector<std::string_view> pieces;
    const size_t step = 1 + pattern % 17;
    for (size_t at = 0, i = 0; at < bytes.size(); ++i) {
        const size_t n = std::min(bytes.size() - at, step + (i * pattern) % 5);
        pieces.push_back(bytes.substr(at, n));
        at += n;
    }
    return pieces;
}

struct Lines {
    std::vector<LineSplitter::Line> ended;  // each ended by the separator
    std::optional<LineSplitter::Line> last;  // what finish() gave
};

Lines split(const std::string& separator, const std::vector<std::string_view>& pieces) {
    LineSplitter splitter(separator, kShortLine);
    Lines lines;
    for (std::string_view piece : pieces)
        for (LineSplitter::Line& l : splitter.feed(piece)) lines.ended.push_back(std::move(l));
    lines.last = splitter.finish();
    return lines;
}

bool same(const LineSplitter::Line& a, const LineSplitter::Line& b) { return a.text == b.text && a.overlong == b.overlong; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const size_t dialect = data[0] % std::size(kDialects);
    const Dialect& d = kDialects[dialect];
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 2, size - 2);
    const std::vector<std::string_view> pieces = cut(bytes, data[1]);

    // The splitter: cuts change nothing, and the lines give the bytes back.
    const Lines whole = split(d.line_separator, {bytes}), in_pieces = split(d.line_separator, pieces);
    check(whole.ended.size() == in_pieces.ended.size());
    for (size_t i = 0; i < whole.ended.size(); ++i) check(same(whole.ended[i], in_pieces.ended[i]));
    check(whole.last.has_value() == in_pieces.last.has_value() && (!whole.last || same(*whole.last, *in_pieces.last)));
    bool overlong = whole.last && whole.last->overlong;
    std::string rebuilt;
    for (const LineSplitter::Line& l : whole.ended) {
        overlong = overlong || l.overlong;
        check(l.overlong ? l.text.empty() : l.text.size() <= kShortLine);
        rebuilt += l.text + d.line_separator;
    }
    if (whole.last) rebuilt += whole.last->text;
    if (!overlong) check(rebuilt == bytes);

    // Each line read as a row: all of it or nothing.
    const LineProtocol protocol = protocol_of(d);
    for (const LineSplitter::Line& l : whole.ended) {
        const RowReading r = read_row(protocol, l.text);
        if (r.kind != RowReading::Kind::row) {
            check(r.values.empty());
            continue;
        }
        check(r.values.size() == protocol.columns.size() && r.fields.size() == protocol.columns.size());
        for (double v : r.values) check(std::isfinite(v));
    }

    // The feed itself, as a stream in those reads and as datagrams.
    LineFeed& feed = feed_of(dialect);
    const FeedStats before = feed.stats();
    const auto now = LineFeed::Clock::now();
    for (std::string_view piece : pieces) feed.take_stream(piece, now);
    feed.end_stream(now);
    for (std::string_view piece : pieces) feed.take_datagram(piece, now);
    const FeedStats after = feed.stats();
    check(after.rows >= before.rows && after.bad_lines >= before.bad_lines);
    uint64_t serial = 0;
    if (const std::optional<LineFeed::Row> row = feed.latest_since(serial)) {
        check(row->values.size() == protocol.columns.size());
        // A number, or NaN for a column a sender's header left out (stopped).
        for (double v : row->values) check(!std::isinf(v));
    }
    return 0;
}
