#include "host/play/csv_log.h"

#include <csv.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "host/base/host_error.h"
#include "host/base/number_text.h"
#include "host/base/join.h"

namespace qel::host {
namespace {

constexpr size_t kDroppedLinesKept = 5;
constexpr double kSecondsPerDay = 86400;

std::string trimmed(const std::string& text) {
    const char* space = " \t";
    const size_t first = text.find_first_not_of(space);
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

}  // namespace

std::optional<double> parse_cell(const std::string& text) {
    const std::string t = trimmed(text);
    if (t.empty()) return std::nullopt;
    errno = 0;
    char* end = nullptr;
    const double value = std::strtod(t.c_str(), &end);
    if (end != t.c_str() + t.size() || errno == ERANGE || !std::isfinite(value)) return std::nullopt;
    return value;
}

std::optional<double> parse_clock(const std::string& text) {
    const std::string t = trimmed(text);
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
    if (h < 0 || h > 23 || t.size() < hours_end + 6 || t[hours_end + 3] != ':') return std::nullopt;
    const int m = digits(hours_end + 1, 2), whole = digits(hours_end + 4, 2);
    if (m < 0 || m > 59 || whole < 0 || whole > 59) return std::nullopt;
    double s = whole;
    const size_t fraction = hours_end + 6;
    if (fraction < t.size()) {
        if (t[fraction] != '.' || fraction + 1 == t.size()) return std::nullopt;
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

    // Splits one line into fields; false for a line with none (blank).
    bool split(const std::string& line, std::vector<std::string>& out) {
        out.clear();
        fields = &out;
        ended = false;
        csv_parse(&parser, line.data(), line.size(), on_field, on_record, this);
        csv_fini(&parser, on_field, on_record, this);  // a record never runs past its line
        return ended || !out.empty();
    }
};

CsvLog::CsvLog(const std::string& path, LogSpec spec)
    : path_(path), spec_(std::move(spec)), parser_(std::make_unique<Parser>()) {
    file_.reset(std::fopen(path.c_str(), "rb"));
    if (!file_) throw HostError(path + ": cannot read the log: " + std::strerror(errno));
    read_header();
}

CsvLog::CsvLog(std::string path, std::string text, LogSpec spec)
    : path_(std::move(path)), spec_(std::move(spec)), text_(std::move(text)), parser_(std::make_unique<Parser>()) {
    read_header();
}

std::unique_ptr<CsvLog> CsvLog::from_text(std::string name, std::string text, LogSpec spec) {
    return std::unique_ptr<CsvLog>(new CsvLog(std::move(name), std::move(text), std::move(spec)));
}

int CsvLog::next_byte() {
    if (file_) return std::fgetc(file_.get());
    // The cast keeps a byte 0xFF from being taken for EOF.
    return text_at_ < text_.size() ? static_cast<unsigned char>(text_[text_at_++]) : EOF;
}

// next_byte gives EOF for a failed read too, so this must be asked at the end of the input to tell
// the two apart.
bool CsvLog::read_failed() { return file_ && std::ferror(file_.get()); }

void CsvLog::read_header() {
    const std::string& path = path_;
    std::vector<std::string> wanted = spec_.columns;
    if (spec_.time_column) wanted.push_back(*spec_.time_column);
    std::string first_line_fields;
    while (read_record()) {
        if (header_line_ == 0 && first_line_fields.empty())
            first_line_fields = join(fields_, ", ", trimmed);
        std::vector<size_t> index;
        for (const std::string& name : wanted) {
            size_t i = 0;
            while (i < fields_.size() && trimmed(fields_[i]) != name) ++i;
            if (i == fields_.size()) break;
            index.push_back(i);
        }
        if (index.size() != wanted.size()) {
            ++at_.counts.lines_before_header;
            continue;
        }
        header_line_ = at_.line;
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
    if (read_failed()) throw HostError(path + ": cannot read the log: " + std::strerror(EIO));
    throw HostError(path + ": no line holds every column the play needs (" + join(wanted, ", ") + "); the first line holds " +
                    (first_line_fields.empty() ? std::string("nothing") : first_line_fields));
}

CsvLog::~CsvLog() = default;

bool CsvLog::read_record() {
    std::string line;
    for (;;) {
        line.clear();
        int c;
        while ((c = next_byte()) != EOF) {
            line += char(c);
            if (c == '\n') break;
        }
        at_.offset += int64_t(line.size());
        if (line.empty()) return false;
        ++at_.line;
        if (at_.line == 1 && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);  // a UTF-8 byte order mark
        if (parser_->split(line, fields_)) return true;
    }
}

CsvLog::Position CsvLog::position() const { return at_; }

// Expects a position taken from this same log. Held values, the pending row and the counts come
// back with it, so the rows that follow come out as they did the first time. If the file cannot be
// moved, at_ is left unchanged.
void CsvLog::seek(const Position& p) {
    if (file_) {
        if (fseeko(file_.get(), off_t(p.offset), SEEK_SET) != 0)
            throw HostError(path_ + ": cannot go back in the log: " + std::strerror(errno));
    } else {
        text_at_ = std::min(size_t(p.offset), text_.size());
    }
    at_ = p;
}

bool CsvLog::next(LogRow& row) {
    while (read_record()) {
        if (fields_.size() < fields_needed_) {
            ++at_.counts.skipped_lines;
            continue;
        }
        std::optional<double> time;
        if (time_index_) {
            const std::string& cell = fields_[*time_index_];
            time = spec_.time_format == TimeFormat::clock ? parse_clock(cell) : parse_cell(cell);
            if (!time) {
                ++at_.counts.skipped_lines;
                continue;
            }
            if (spec_.time_format == TimeFormat::milliseconds) *time /= 1000;
            if (spec_.time_format == TimeFormat::clock) {
                if (at_.last_time && *time < at_.last_clock - kSecondsPerDay / 2) at_.day_offset += kSecondsPerDay;
                at_.last_clock = *time;
                *time += at_.day_offset;
            }
        }
        std::vector<std::optional<double>> cells;
        bool any_number = false;
        for (size_t i : value_index_) {
            cells.push_back(parse_cell(fields_[i]));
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
        if (at_.last_time && !(*time > *at_.last_time)) {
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
        ++at_.counts.rows;
        return true;
    }
    if (read_failed()) throw HostError(path_ + ": cannot read the log: " + std::strerror(EIO));
    return false;
}

}  // namespace qel::host
