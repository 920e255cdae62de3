// csv_log.h - a recorded engine log in CSV, read one row at a time (libcsv), so that a log
// of any length is read in the same small memory.
//
// The header is the first line that holds every column asked for (the value columns and
// the time column); the lines before it are skipped and counted. After it, a line is data
// if it has a field for every column asked for and its time cell is a number (without a
// time column: at least one value cell is a number); any other line (a second header, a
// note, a short line) is skipped and counted. Blank lines are passed over. A value cell
// that is empty or not a number ("NA", "-") holds the column's previous value (0 before
// the first) and is counted. A row whose time is before the row before it is dropped and
// counted, its line kept for a warning.
// Times: seconds, milliseconds, or clock time hh:mm:ss[.fff] or hh:mm (a clock that goes back by
// more than twelve hours has passed midnight, and the day goes on); without a time
// column, row N (from 0) is at N / rate seconds. A time more than kMaxLogSeconds from zero
// is an error naming its line: no log runs so long, and a play counts its updates in 64 bits.
// Fields are split by the header line's separator: a comma, semicolon or tab, the one under
// which it holds every column (the most fields if several do), or LogSpec::delimiter; with
// double-quote quoting ("a ""b"", c"); a line ends at LF or CRLF and a record never runs past
// its line, so a stray quote spoils one line only. A number may have a decimal comma
// (LogSpec::decimal). A column is found by its name with spaces around it trimmed, else by
// its name in another case or spacing ("oil temp" for "Oil Temp"), with a warning.
// Rows at the time of the row before (a log with a one-second clock writes two in some
// seconds) are one row: the later row's cells stand, the earlier row's where the later
// holds none; the merged rows are counted. A row whose time goes back is dropped.
// A reader can say where it stands between two rows (position()) and be put back there
// (seek()), so that a player that moves about a long log reads it again from a nearby row
// instead of from its start.
// Errors (a file that cannot be read, no header) are HostError "FILE: what"; no header quotes
// the line most like one and the nearest names; every byte of the log in a message is
// printable_text.
// A reader that surveys its columns (the first pass over a log) warns of a log that looks
// wrong: a value column without a number, decimal commas while --decimal is a point, a time
// column that does not rise.
// A log held in memory (CsvLog::from_text) is read by the same reader, for a caller that
// has the bytes rather than a file.
#ifndef QEL_HOST_FEED_CSV_LOG_H
#define QEL_HOST_FEED_CSV_LOG_H

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qel::host {

// The furthest from zero a row's time may lie, in seconds (over 31,000 years).
constexpr double kMaxLogSeconds = 1e12;

enum class TimeFormat { seconds, milliseconds, clock };

struct LogSpec {
    std::vector<std::string> columns;        // value columns, in the order the row gives them
    std::optional<std::string> time_column;  // none: rows at `rate` per second
    TimeFormat time_format = TimeFormat::seconds;
    double rate = 1;                         // rows per second without a time column
    char delimiter = 0;                      // 0: the header line's comma, semicolon or tab
    char decimal = '.';                      // ',': numbers written with a decimal comma
};

struct LogRow {
    int line = 0;                 // in the file, from 1
    double time = 0;              // seconds, as the log counts them (clock: from its first midnight)
    std::vector<double> values;   // one per LogSpec::columns, held where the cell was not a number
};

struct LogCounts {
    int64_t lines_before_header = 0;
    int64_t rows = 0;                 // data rows delivered
    int64_t skipped_lines = 0;        // after the header, not data
    int64_t held_cells = 0;           // empty or not a number
    int64_t merged_rows = 0;          // at the time of the row before: one row with it
    int64_t dropped_rows = 0;         // time before the row before
    std::vector<int> dropped_lines;   // the first few of them
};

// The whole cell (spaces around it allowed) as a finite decimal number; nullopt otherwise. With
// decimal ',' the cell's decimal separator is a comma ("12,5"), and a point is no number.
std::optional<double> parse_cell(const std::string& text, char decimal = '.');
// "12:31:05.25" as seconds of the day; nullopt unless hh:mm:ss[.fff] or hh:mm with mm, ss below 60.
std::optional<double> parse_clock(const std::string& text, char decimal = '.');

class CsvLog {
public:
    // Where the reader stands between two rows: the byte offset of the next line and all that
    // reading on from there depends on. Reading on from a position gives the same rows and
    // counts as the reader that gave it did.
    struct Position {
        int64_t offset = 0;  // bytes read
        int line = 0;
        std::vector<double> held;
        std::optional<double> last_time;
        double day_offset = 0, last_clock = 0;
        int64_t untimed_rows = 0;
        std::optional<LogRow> pending;  // read, held back until a row of a later time shows it whole
        LogCounts counts;
    };

    // Opens the file and reads up to the header. Throws HostError.
    CsvLog(const std::string& path, LogSpec spec);
    // The same over a log's bytes; `name` stands for the file in messages.
    static std::unique_ptr<CsvLog> from_text(std::string name, std::string text, LogSpec spec);
    // The same over a stream read as it arrives (standard input, a pipe), taken over and closed
    // with the reader; it cannot seek.
    static std::unique_ptr<CsvLog> from_stream(std::string name, std::FILE* stream, LogSpec spec);
    ~CsvLog();
    CsvLog(const CsvLog&) = delete;
    CsvLog& operator=(const CsvLog&) = delete;

    // The next data row; false at the end of the file.
    bool next(LogRow& row);

    Position position() const;
    // Back or on to a position that a reader of the same file and spec gave. Throws HostError.
    void seek(const Position& position);

    const std::string& path() const { return path_; }
    int header_line() const { return header_line_; }
    const LogCounts& counts() const { return at_.counts; }
    // The separator the header line was split by.
    char delimiter() const { return delimiter_; }
    // What the reader noticed in the header: columns found by another case or spacing.
    const std::vector<std::string>& header_warnings() const { return header_warnings_; }
    // Has the reader look over every data row's cells as it reads, for survey_warnings();
    // call it before the first row (the first pass over a log does: plan_log).
    void survey_columns();
    // What the survey found in the rows read, one warning each: a value column with no number
    // in any row, cells that are numbers only with a decimal comma (give --decimal ,), a time
    // column that does not rise, with the first line where it falls back and a column that
    // does rise on every row. Empty without survey_columns().
    std::vector<std::string> survey_warnings() const;
    // When time cells were passed over for being of another kind than LogSpec says (clock
    // times for seconds, or the other way): what the column holds and the --time that fits.
    const std::string& time_hint() const { return time_hint_; }

private:
    CsvLog(std::string path, std::string text, LogSpec spec);
    CsvLog(std::string path, std::FILE* stream, LogSpec spec);
    void read_header();
    int next_byte();     // EOF at the end
    bool read_failed();  // the file's read error, not its end
    bool read_record();  // the next non-blank line's fields into fields_; false at the end
    bool read_row(LogRow& row);  // the next data row, same-second rows not yet merged

    std::string path_;
    LogSpec spec_;
    struct FileCloser {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };
    std::unique_ptr<std::FILE, FileCloser> file_;  // null: the log is text_ (closed too when the header is refused)
    std::string text_;
    size_t text_at_ = 0;
    struct Parser;
    std::unique_ptr<Parser> parser_;
    Position at_;  // where the reader stands, all that reading on depends on
    int header_line_ = 0;
    std::vector<std::string> fields_;
    std::string line_;  // the last line read, as it stands in the file
    std::string header_text_;
    char delimiter_ = ',';
    std::vector<std::string> header_warnings_;
    std::string time_hint_;
    struct Survey;
    std::unique_ptr<Survey> survey_;
    void survey_row(const std::vector<std::optional<double>>& cells, double time);
    std::vector<size_t> value_index_;  // field index of each value column
    std::optional<size_t> time_index_;
    size_t fields_needed_ = 0;
};

}  // namespace qel::host

#endif
