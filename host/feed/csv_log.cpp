#include "host/feed/csv_log.h"

#include <csv.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "host/base/trimmed.h"
#include "host/base/decimal_number.h"
#include "host/base/host_error.h"
#include "host/base/number_text.h"
#include "host/base/printable_text.h"
#include "host/base/join.h"
#include "host/base/edit_distance.h"
#include "host/base/regular_file.h"

namespace qel::host {
namespace {

constexpr size_t kDroppedLinesKept = 5;
constexpr double kSecondsPerDay = 86400;
constexpr char kSeparators[] = {',', ';', '\t'};

// A column's name as it is matched loosely: in lower case, without spaces.
std::string loose_name(const std::string& text) {
    std::string out;
    for (char c : text)
        if (c != ' ' && c != '\t') out += char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string separator_name(char c) {
    return c == ',' ? "commas" : c == ';' ? "semicolons" : c == '\t' ? "tabs" : "'" + printable_text(std::string(1, c)) + "'";
}


// Where each wanted column stands among a line's fields: by its trimmed name, else by its
// loose name (`loose` says which were found so).
struct ColumnMatch {
    std::vector<std::optional<size_t>> index;
    std::vector<bool> loose;
    size_t found = 0;
};

ColumnMatch match_columns(const std::vector<std::string>& wanted, const std::vector<std::string>& fields) {
    ColumnMatch m;
    for (const std::string& name : wanted) {
        std::optional<size_t> at;
        bool loose = false;
        for (size_t i = 0; i < fields.size() && !at; ++i)
            if (trimmed(fields[i]) == name) at = i;
        const std::string l = loose_name(name);
        for (size_t i = 0; i < fields.size() && !at; ++i)
            if (!l.empty() && loose_name(fields[i]) == l) at = i, loose = true;
        m.index.push_back(at);
        m.loose.push_back(loose);
        m.found += at.has_value();
    }
    return m;
}

}  // namespace

std::optional<double> parse_cell(const std::string& text, char decimal) {
    return read_decimal(trimmed(text), {.decimal = decimal});
}

std::optional<double> parse_clock(const std::string& text, char decimal) {
    const std::string t(trimmed(text));
    auto digits = [&](size_t from, size_t count) {
        if (from + count > t.size()) return -1;
        int value = 0;
        for (size_t i = from; i < from + count; ++i) {
            if (!std::isdigit(static_cast<unsigned char>(t[i]))) return -1;
            value = value * 10 + (t[i] - '0');
        }
        return value;
    };
    // h:mm:ss or hh:mm:ss, then an optional fraction of a second.
    const size_t hours_end = t.find(':');
    if (hours_end == std::string::npos || hours_end == 0 || hours_end > 2) return std::nullopt;
    const int h = digits(0, hours_end);
    if (h < 0 || h > 23) return std::nullopt;
    if (t.size() == hours_end + 3) {  // hh:mm, a clock that writes no seconds
        const int m = digits(hours_end + 1, 2);
        return m < 0 || m > 59 ? std::nullopt : std::optional<double>(h * 3600.0 + m * 60.0);
    }
    if (t.size() < hours_end + 6 || t[hours_end + 3] != ':') return std::nullopt;
    const int m = digits(hours_end + 1, 2), whole = digits(hours_end + 4, 2);
    if (m < 0 || m > 59 || whole < 0 || whole > 59) return std::nullopt;
    double s = whole;
    const size_t fraction = hours_end + 6;
    if (fraction < t.size()) {
        if (t[fraction] != decimal || fraction + 1 == t.size()) return std::nullopt;
        double scale = 0.1;
        for (size_t i = fraction + 1; i < t.size(); ++i, scale /= 10) {
            if (!std::isdigit(static_cast<unsigned char>(t[i]))) return std::nullopt;
            s += (t[i] - '0') * scale;
        }
    }
    return h * 3600.0 + m * 60.0 + s;
}

struct CsvLog::Parser {
    csv_parser parser{};
    std::vector<std::string>* fields = nullptr;
    bool ended = false;  // a record ended in the last feed
    Parser() {
        if (csv_init(&parser, CSV_APPEND_NULL) != 0) throw HostError("cannot start the CSV reader (libcsv)");
    }
    ~Parser() { csv_free(&parser); }

    static void on_field(void* text, size_t size, void* self) {
        static_cast<Parser*>(self)->fields->emplace_back(static_cast<const char*>(text), size);
    }
    static void on_record(int, void* self) { static_cast<Parser*>(self)->ended = true; }

    // Splits one line into fields at `separator`; false for a line with none (blank).
    bool split(const std::string& line, char separator, std::vector<std::string>& out) {
        out.clear();
        fields = &out;
        ended = false;
        csv_set_delim(&parser, static_cast<unsigned char>(separator));
        csv_parse(&parser, line.data(), line.size(), on_field, on_record, this);
        csv_fini(&parser, on_field, on_record, this);  // a record never runs past its line
        return ended || !out.empty();
    }
};

struct CsvLog::Survey {
    std::vector<int64_t> numbers, commas;       // per value column: cells that are numbers, that are only with a comma
    std::vector<int> comma_line;                // per value column, its first such cell
    std::vector<std::string> comma_cell;
    std::vector<std::string> header;            // the header line's fields, trimmed
    std::vector<std::optional<double>> last;    // per field: the row before's number (or clock time)
    std::vector<int64_t> rises;                 // per field: rows whose number is above the row before's
    int64_t rows = 0;
    std::optional<double> last_time;
    std::string last_time_cell;
    int fall_line = 0;                          // the first row whose time is not after the row before's
    std::string fall_cell, fall_before_cell;
};

void CsvLog::survey_columns() {
    survey_ = std::make_unique<Survey>();
    survey_->numbers.assign(value_index_.size(), 0);
    survey_->commas.assign(value_index_.size(), 0);
    survey_->comma_line.assign(value_index_.size(), 0);
    survey_->comma_cell.resize(value_index_.size());
    std::vector<std::string> header;
    parser_->split(header_text_, delimiter_, header);
    for (const std::string& f : header) survey_->header.emplace_back(trimmed(f));
    survey_->last.resize(header.size());
    survey_->rises.assign(header.size(), 0);
}

void CsvLog::survey_row(const std::vector<std::optional<double>>& cells, double time) {
    Survey& s = *survey_;
    const char other = spec_.decimal == '.' ? ',' : '.';
    for (size_t k = 0; k < cells.size(); ++k) {
        if (cells[k]) {
            ++s.numbers[k];
        } else if (delimiter_ != other && parse_cell(fields_[value_index_[k]], other)) {
            if (s.comma_line[k] == 0) s.comma_line[k] = at_.line, s.comma_cell[k] = trimmed(fields_[value_index_[k]]);
            ++s.commas[k];
        }
    }
    for (size_t i = 0; i < s.header.size() && i < fields_.size(); ++i) {
        std::optional<double> v = parse_cell(fields_[i], spec_.decimal);
        if (!v) v = parse_clock(fields_[i], spec_.decimal);
        if (v && s.last[i] && *v > *s.last[i]) ++s.rises[i];
        s.last[i] = v;
    }
    const std::string time_cell(time_index_ ? trimmed(fields_[*time_index_]) : "");
    if (time_index_ && s.last_time && time <= *s.last_time && s.fall_line == 0)
        s.fall_line = at_.line, s.fall_cell = time_cell, s.fall_before_cell = s.last_time_cell;
    s.last_time = time;
    s.last_time_cell = time_cell;
    ++s.rows;
}

std::vector<std::string> CsvLog::survey_warnings() const {
    std::vector<std::string> out;
    if (!survey_) return out;
    const Survey& s = *survey_;
    const char other = spec_.decimal == '.' ? ',' : '.';
    for (size_t k = 0; k < spec_.columns.size(); ++k) {
        const std::string column = "column '" + printable_text(spec_.columns[k]) + "'";
        if (s.commas[k] > 0)
            out.push_back(column + ": " + std::to_string(s.commas[k]) + " of " + std::to_string(s.rows) +
                          " cells are numbers only with a decimal " + (other == ',' ? "comma" : "point") + " (\"" +
                          printable_text(s.comma_cell[k], 40) + "\" on line " + std::to_string(s.comma_line[k]) +
                          "), and were held as no number: give --decimal " + (other == ',' ? "," : "."));
        else if (s.numbers[k] == 0 && s.rows > 0)
            out.push_back(column + " holds no number in any of its " + std::to_string(s.rows) +
                          (s.rows == 1 ? " row" : " rows") + ": what it feeds stays at 0");
    }
    const LogCounts& c = at_.counts;
    if (s.fall_line == 0 || !time_index_) return out;
    // A column that rises on every row is likelier the log's time.
    std::optional<size_t> likely;
    for (size_t i = 0; i < s.header.size() && !likely && s.rows >= 3; ++i)
        if (i != *time_index_ && s.rises[i] == s.rows - 1) likely = i;
    if (c.dropped_rows == 0 && !likely) return out;  // same-second rows of a one-second clock merge, as they should
    std::string w = "the time column '" + printable_text(*spec_.time_column) + "' does not rise: on line " +
                    std::to_string(s.fall_line) + " it goes from " + printable_text(s.fall_before_cell, 40) + " to " +
                    printable_text(s.fall_cell, 40) + " (" + std::to_string(c.dropped_rows) +
                    (c.dropped_rows == 1 ? " row" : " rows") + " dropped for going back, " + std::to_string(c.merged_rows) +
                    " merged for standing still)";
    if (likely)
        w += "; column '" + printable_text(s.header[*likely]) + "' rises on every row: if it is the log's time, give --time " +
             printable_text(s.header[*likely]);
    out.push_back(w);
    return out;
}

CsvLog::CsvLog(const std::string& path, LogSpec spec)
    : path_(path), spec_(std::move(spec)), parser_(std::make_unique<Parser>()) {
    file_.reset(fopen_regular_file(path, ""));
    read_header();
}

CsvLog::CsvLog(std::string path, std::string text, LogSpec spec)
    : path_(std::move(path)), spec_(std::move(spec)), text_(std::move(text)), parser_(std::make_unique<Parser>()) {
    read_header();
}

CsvLog::CsvLog(std::string path, std::FILE* stream, LogSpec spec)
    : path_(std::move(path)), spec_(std::move(spec)), parser_(std::make_unique<Parser>()) {
    file_.reset(stream);
    read_header();
}

std::unique_ptr<CsvLog> CsvLog::from_text(std::string name, std::string text, LogSpec spec) {
    return std::unique_ptr<CsvLog>(new CsvLog(std::move(name), std::move(text), std::move(spec)));
}

std::unique_ptr<CsvLog> CsvLog::from_stream(std::string name, std::FILE* stream, LogSpec spec) {
    return std::unique_ptr<CsvLog>(new CsvLog(std::move(name), stream, std::move(spec)));
}

int CsvLog::next_byte() {
    if (file_) return std::fgetc(file_.get());
    return text_at_ < text_.size() ? static_cast<unsigned char>(text_[text_at_++]) : EOF;
}

bool CsvLog::read_failed() { return file_ && std::ferror(file_.get()); }

void CsvLog::read_header() {
    const std::string& path = path_;
    std::vector<std::string> wanted = spec_.columns;
    if (spec_.time_column) wanted.push_back(*spec_.time_column);
    std::vector<char> separators;
    if (spec_.delimiter) separators.push_back(spec_.delimiter);
    else separators.assign(std::begin(kSeparators), std::end(kSeparators));

    // The line most like a header, for the message if none is found.
    struct Likeliest {
        int line = 0;
        size_t found = 0;
        std::string text;
        char separator = ',';
        std::vector<std::string> fields;
        ColumnMatch match;
    } likeliest;
    std::vector<std::string> fields;
    delimiter_ = separators.front();
    while (read_record()) {
        std::optional<ColumnMatch> header;
        size_t header_fields = 0;
        for (char separator : separators) {
            parser_->split(line_, separator, fields);
            ColumnMatch m = match_columns(wanted, fields);
            if (likeliest.line == 0 || m.found > likeliest.found)
                likeliest = {at_.line, m.found, line_, separator, fields, m};
            if (m.found == wanted.size() && (!header || fields.size() > header_fields)) {
                header = std::move(m);
                header_fields = fields.size();
                delimiter_ = separator;
            }
        }
        if (!header) {
            ++at_.counts.lines_before_header;
            continue;
        }
        if (spec_.decimal == ',' && delimiter_ == ',')
            throw HostError(path + ": line " + std::to_string(at_.line) +
                            ": the header is separated by commas, so a comma cannot also be the decimal separator "
                            "(--decimal ,); a log with decimal commas separates its fields by semicolons or tabs");
        parser_->split(line_, delimiter_, fields_);
        header_line_ = at_.line;
        header_text_ = line_;
        for (size_t k = 0; k < wanted.size(); ++k)
            if (header->loose[k])
                header_warnings_.push_back("column '" + printable_text(wanted[k]) + "' is named '" +
                                           printable_text(trimmed(fields_[*header->index[k]])) + "' on line " +
                                           std::to_string(header_line_) + " (another case or spacing); read as that column");
        std::vector<size_t> index;
        for (const std::optional<size_t>& i : header->index) index.push_back(*i);
        if (spec_.time_column) {
            time_index_ = index.back();
            index.pop_back();
        }
        value_index_ = index;
        for (size_t i : index) fields_needed_ = std::max(fields_needed_, i + 1);
        if (time_index_) fields_needed_ = std::max(fields_needed_, *time_index_ + 1);
        at_.held.assign(value_index_.size(), 0.0);
        return;
    }
    if (read_failed()) throw HostError(path + ": cannot read: " + std::strerror(EIO));
    std::string names;
    for (const std::string& name : wanted) names += (names.empty() ? "" : ", ") + printable_text(name);
    std::string message = path + ": no line holds every column the play needs (" + names + ")";
    if (likeliest.line == 0) throw HostError(message + "; the log holds no lines");
    std::string text = likeliest.text;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    message += "; the line most like a header is line " + std::to_string(likeliest.line) + ": \"" + printable_text(text, 200) +
               "\"";
    if (likeliest.fields.size() > 1) message += " (separated by " + separator_name(likeliest.separator) + ")";
    std::string missing;
    for (size_t k = 0; k < wanted.size(); ++k) {
        if (likeliest.match.index[k]) continue;
        std::string nearest;
        size_t best = std::max<size_t>(3, wanted[k].size() / 2) + 1;
        for (const std::string& f : likeliest.fields) {
            const std::string name(trimmed(f));
            const size_t d = edit_distance(loose_name(wanted[k]), loose_name(name));
            const bool contains = !loose_name(name).empty() &&
                                  (loose_name(name).find(loose_name(wanted[k])) != std::string::npos ||
                                   loose_name(wanted[k]).find(loose_name(name)) != std::string::npos);
            if (d < best || (contains && nearest.empty())) best = std::min(best, d), nearest = name;
        }
        missing += std::string(missing.empty() ? "" : "; ") + "no " + printable_text(wanted[k]) +
                   (nearest.empty() ? "" : " (nearest: '" + printable_text(nearest) + "')");
    }
    throw HostError(message + ": " + missing);
}

CsvLog::~CsvLog() = default;

bool CsvLog::read_record() {
    for (;;) {
        line_.clear();
        int c;
        while ((c = next_byte()) != EOF) {
            line_ += char(c);
            if (c == '\n') break;
            if (line_.size() > kMaxLineBytes)
                throw HostError(path_ + ": line " + std::to_string(at_.line + 1) + " is longer than " +
                                std::to_string(kMaxLineBytes >> 20) + " MiB, the longest a log line may be: " +
                                quoted_excerpt(line_));
        }
        at_.offset += int64_t(line_.size());
        if (line_.empty()) return false;
        ++at_.line;
        if (at_.line == 1 && line_.compare(0, 3, "\xEF\xBB\xBF") == 0) line_.erase(0, 3);  // a UTF-8 byte order mark
        if (header_line_ == 0) {
            // Before the header the separator is not known yet: a line with no field under any is blank.
            if (line_.find_first_not_of(" \t\r\n") != std::string::npos) return true;
            continue;
        }
        if (parser_->split(line_, delimiter_, fields_)) return true;
    }
}

CsvLog::Position CsvLog::position() const { return at_; }

void CsvLog::seek(const Position& p) {
    if (file_) {
        if (fseeko(file_.get(), off_t(p.offset), SEEK_SET) != 0)
            throw HostError(path_ + ": cannot go back in the log: " + std::strerror(errno));
    } else {
        text_at_ = std::min(size_t(p.offset), text_.size());
    }
    at_ = p;
}

bool CsvLog::read_row(LogRow& row) {
    while (read_record()) {
        if (fields_.size() < fields_needed_) {
            ++at_.counts.skipped_lines;
            continue;
        }
        std::optional<double> time;
        if (time_index_) {
            const std::string& cell = fields_[*time_index_];
            const bool clock = spec_.time_format == TimeFormat::clock;
            time = clock ? parse_clock(cell, spec_.decimal) : parse_cell(cell, spec_.decimal);
            if (!time) {
                ++at_.counts.skipped_lines;
                if (time_hint_.empty()) {
                    const std::string column = printable_text(*spec_.time_column);
                    const std::string quoted = "\"" + printable_text(trimmed(cell), 40) + "\" on line " + std::to_string(at_.line);
                    if (!clock && parse_clock(cell, spec_.decimal))
                        time_hint_ = "the column " + column + " holds clock times (" + quoted + "): give --time " + column +
                                     ":clock";
                    else if (const char other = spec_.decimal == '.' ? ',' : '.';
                             delimiter_ != other && (clock ? parse_clock(cell, other) : parse_cell(cell, other)))
                        time_hint_ = "the column " + column + " holds numbers with a decimal " +
                                     (other == ',' ? "comma" : "point") + " (" + quoted + "): give --decimal " +
                                     (other == ',' ? "," : ".");
                    else if (clock && parse_cell(cell, spec_.decimal))
                        time_hint_ = "the column " + column + " holds numbers, not clock times (" + quoted +
                                     "): give --time " + column + " for seconds or --time " + column + ":ms";
                }
                continue;
            }
            if (spec_.time_format == TimeFormat::milliseconds) *time /= 1000;
            if (clock) {
                if (at_.last_time && *time < at_.last_clock - kSecondsPerDay / 2) at_.day_offset += kSecondsPerDay;
                at_.last_clock = *time;
                *time += at_.day_offset;
            }
        }
        std::vector<std::optional<double>> cells;
        bool any_number = false;
        for (size_t i : value_index_) {
            cells.push_back(parse_cell(fields_[i], spec_.decimal));
            any_number = any_number || cells.back().has_value();
        }
        if (!time_index_ && !any_number && !value_index_.empty()) {
            ++at_.counts.skipped_lines;
            continue;
        }
        if (!time) time = double(at_.untimed_rows++) / spec_.rate;
        if (!(std::fabs(*time) <= kMaxLogSeconds))
            throw HostError(path_ + ": line " + std::to_string(at_.line) + ": the row's time, " + number_text(*time) +
                            " s, lies more than " + number_text(kMaxLogSeconds) +
                            " s (over 31,000 years) from zero: no log runs so long");
        if (survey_) survey_row(cells, *time);
        if (at_.last_time && *time < *at_.last_time) {
            ++at_.counts.dropped_rows;
            if (at_.counts.dropped_lines.size() < kDroppedLinesKept) at_.counts.dropped_lines.push_back(at_.line);
            continue;
        }
        at_.last_time = time;
        for (size_t k = 0; k < cells.size(); ++k) {
            if (cells[k])
                at_.held[k] = *cells[k];
            else
                ++at_.counts.held_cells;
        }
        row.line = at_.line;
        row.time = *time;
        row.values = at_.held;
        return true;
    }
    if (read_failed()) throw HostError(path_ + ": cannot read: " + std::strerror(EIO));
    return false;
}

bool CsvLog::next(LogRow& row) {
    LogRow incoming;
    while (read_row(incoming)) {
        if (!at_.pending) {
            at_.pending = std::move(incoming);
            continue;
        }
        if (incoming.time == at_.pending->time) {  // the same moment again: the later cells stand
            ++at_.counts.merged_rows;
            at_.pending->line = incoming.line;
            at_.pending->values = std::move(incoming.values);
            continue;
        }
        row = std::move(*at_.pending);
        at_.pending = std::move(incoming);
        ++at_.counts.rows;
        return true;
    }
    if (!at_.pending) return false;
    row = std::move(*at_.pending);
    at_.pending.reset();
    ++at_.counts.rows;
    return true;
}

}  // namespace qel::host
