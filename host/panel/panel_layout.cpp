#include "host/panel/panel_layout.h"

#include <ini.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <climits>
#include <cstring>
#include <filesystem>
#include <map>

#include "host/base/trimmed.h"
#include "host/base/join.h"
#include "host/base/host_error.h"
#include "host/base/printable_text.h"
#include "host/base/regular_file.h"

namespace qel::host {
namespace {

namespace fs = std::filesystem;


std::string trim(std::string_view text) { return std::string(trimmed(text)); }

// Returns at least one field, even for empty text, so callers may use fields[0] unasked. Empty
// fields are kept: "1,,2" gives three.
std::vector<std::string> split_commas(const std::string& text) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        size_t comma = text.find(',', start);
        // For the last field comma is npos, and the huge count that results makes substr run to
        // the end of the text.
        fields.push_back(trim(text.substr(start, comma - start)));
        if (comma == std::string::npos) return fields;
        start = comma + 1;
    }
}

// A whole decimal integer within [low, high], or nullopt.
std::optional<int> whole_number(const std::string& text, long low, long high) {
    // Empty text needs its own test: strtol would return 0 with end on the terminator, and that
    // would pass as a number when 0 is in range.
    if (text.empty()) return std::nullopt;
    errno = 0;
    char* end = nullptr;
    long value = std::strtol(text.c_str(), &end, 10);
    // errno catches a value too big for long, and *end catches trailing text such as "12px". The
    // range test comes before the cast, so the callers' int-sized limits keep the cast exact.
    if (errno != 0 || *end != '\0' || value < low || value > high) return std::nullopt;
    return int(value);
}

// What inih reads: the file one line at a time, "//" comments cut off, so that inih's line
// count stays ours. A line too long for inih's buffer is cut and reported.
struct LineSource {
    std::FILE* file = nullptr;  // null: the layout is `text`
    std::string_view text;
    size_t text_at = 0;
    int line = 0;
    std::vector<int> long_lines;
    std::string too_long;  // the start of a line past kMaxLineBytes: the read stops there

    int next_byte() {
        if (file) return std::fgetc(file);
        // The cast to unsigned char keeps a 0xFF byte from turning into -1 and being taken for
        // EOF.
        return text_at < text.size() ? static_cast<unsigned char>(text[text_at++]) : EOF;
    }
};

// Stands in for fgets as inih's reader: it fills buffer with one terminated line and returns null
// at the end. source->line goes up once for each line, dropped ones included, so that problems
// name the right line.
char* read_line(char* buffer, int size, void* stream) {
    auto* source = static_cast<LineSource*>(stream);
    std::string line;
    int c;
    while ((c = source->next_byte()) != EOF) {
        line += char(c);
        if (c == '\n') break;
        // The newline leaves the loop before this test, so a line of exactly kMaxLineBytes bytes
        // plus its newline is still accepted.
        if (line.size() > kMaxLineBytes) {
            source->too_long = line;  // not thrown through inih's C frames
            ++source->line;
            return nullptr;
        }
    }
    // Only the end of the input gives an empty string here, as a blank line still holds its
    // newline.
    if (line.empty()) return nullptr;
    ++source->line;
    // "//" starts a comment unless it stands inside a value that is not ours to cut; no
    // key of a layout takes a value with "//" in it.
    if (size_t comment = line.find("//"); comment != std::string::npos) line = line.substr(0, comment) + "\n";
    // The extra byte is for the terminator: a 200-byte buffer takes 199 bytes of line. A longer
    // line is replaced by a blank one, so inih's count keeps step and no fragment is parsed as a
    // key.
    if (line.size() + 1 > size_t(size)) {
        source->long_lines.push_back(source->line);
        line = "\n";
    }
    std::memcpy(buffer, line.c_str(), line.size() + 1);
    return buffer;
}

// State of one parse, passed through inih as the user pointer. A gauge with a mistake leaves an
// entry in problems and none in gauges.
struct Reading {
    PanelLayout layout;
    fs::path modules_dir;
    ColourCheck check_colour;
    LineSource source;
    std::vector<std::pair<int, std::string>> problems;  // line, what
    std::string window;                                 // the [WindowNN] section seen first
    std::map<std::string, int> first_line;              // key -> the line that set it
    std::map<int, LayoutGauge> gauges;                  // by number

    // inih calls the handler before it asks for another line, so source.line is still the line of
    // the entry at hand.
    void problem(const std::string& what) { problems.emplace_back(source.line, what); }

    // Sets width and height together or not at all, which lets load_panel test the width alone. A
    // wrong number of fields leaves both empty and falls into the same message as a bad number.
    void size(const std::string& value) {
        std::vector<std::string> fields = split_commas(value);
        std::optional<int> w, h;
        if (fields.size() == 2) {
            w = whole_number(fields[0], 1, kMaxPictureSide);
            h = whole_number(fields[1], 1, kMaxPictureSide);
        }
        if (!w || !h)
            return problem("size must be WIDTH,HEIGHT, two whole numbers from 1 to " + std::to_string(kMaxPictureSide) +
                           ", got " + quoted_excerpt(value));
        layout.width = w;
        layout.height = h;
    }

    // For gauge03 = Dash!Rpm, 10, 20, 100 this stores number 3 with module Dash, gauge name Rpm, x
    // 10, y 20 and width 100, and leaves the height unset. Each mistake returns before the gauge
    // is stored, so only the first one in an entry is told.
    void gauge(const std::string& key, const std::string& value) {
        // Two digits and nothing else: strtol would also take "+1" or " 1", and a second
        // key of the same number would then go unseen.
        const std::string digits = key.substr(5);
        auto digit = [&](size_t i) { return std::isdigit(static_cast<unsigned char>(digits[i])) != 0; };
        if (digits.size() != 2 || !digit(0) || !digit(1))
            return problem("unknown key " + quoted_excerpt(key) + ": a gauge key is gauge00 to gauge99");
        const int number = (digits[0] - '0') * 10 + (digits[1] - '0');
        LayoutGauge g;
        g.key = key;
        g.line = source.line;
        std::vector<std::string> fields = split_commas(value);
        const std::string& name = fields[0];
        // The first "!" divides the name. The field is already trimmed, so a "!" at either end
        // means that one half is missing.
        size_t bang = name.find('!');
        if (bang == std::string::npos || bang == 0 || bang + 1 == name.size())
            return problem(key + " must begin MODULE!GAUGE_NAME, got " + quoted_excerpt(name));
        g.module = trim(name.substr(0, bang));
        g.gauge_name = trim(name.substr(bang + 1));
        if (fields.size() < 3 || fields.size() > 5)
            return problem(key + " must be MODULE!GAUGE_NAME, x, y[, width[, height]], got " +
                           std::to_string(fields.size()) + " fields in " + quoted_excerpt(value));
        // The empty first name keeps the indexes in step with fields, where 0 is
        // MODULE!GAUGE_NAME.
        const char* field_names[] = {"", "x", "y", "width", "height"};
        std::optional<int> numbers[5];
        for (size_t i = 1; i < fields.size(); ++i) {
            const bool size_field = i >= 3;
            // Positions may be negative here, while a width or height must be at least 1. A
            // negative position is still refused by load_panel, once the panel's size is known.
            numbers[i] = whole_number(fields[i], size_field ? 1 : -kMaxPictureSide, kMaxPictureSide);
            if (!numbers[i])
                return problem(key + ": " + field_names[i] + " must be a whole number " +
                               (size_field ? "from 1 to " : "from -" + std::to_string(kMaxPictureSide) + " to ") + std::to_string(kMaxPictureSide) +
                               ", got " + quoted_excerpt(fields[i]));
        }
        // x and y are sure to hold values, as there are at least three fields and a bad one has
        // returned. Width and height stay empty when they were not given.
        g.x = *numbers[1];
        g.y = *numbers[2];
        g.width = numbers[3];
        g.height = numbers[4];
        // A module is a file beside the layout, never a path to somewhere else.
        if (g.module.find_first_of("/\\") != std::string::npos || g.module == "." || g.module == "..")
            return problem(key + ": MODULE must be a module's name without a folder, got " + quoted_excerpt(g.module));
        // A layout path without a folder has an empty parent path, and the current folder is used
        // then.
        fs::path file = (modules_dir.empty() ? fs::path(".") : modules_dir) / (g.module + ".gau");
        g.module_path = file.string();
        std::error_code ec;
        // With the error code passed in, a file that is missing or cannot be examined gives false
        // instead of an exception, and so becomes a problem on this line.
        if (!fs::is_regular_file(file, ec))
            return problem(key + ": unknown module " + quoted_excerpt(g.module) + ": there is no file " + g.module_path);
        // No number is already taken here: entry refuses a repeated key, and two exact digits
        // allow just one key for each number.
        gauges.emplace(number, std::move(g));
    }

    void entry(const char* section, const char* name, const char* value) {
        const std::string key = name, text = value;
        const std::string sect = section;
        if (sect.empty()) return problem(quoted_excerpt(key) + " stands before any [WindowNN] section");
        // The length is tested first, so that sect[6] and sect[7] exist. Window00 passes; Window0
        // and window00 do not.
        const bool window_section = sect.size() == 8 && sect.compare(0, 6, "Window") == 0 &&
                                    std::isdigit(static_cast<unsigned char>(sect[6])) &&
                                    std::isdigit(static_cast<unsigned char>(sect[7]));
        if (!window_section) return problem("unknown section [" + printable_text(sect) + "]: a panel layout has one [WindowNN]");
        if (window.empty()) window = sect;
        if (sect != window)
            return problem("a second window [" + printable_text(sect) + "] after [" + printable_text(window) + "]: this host draws one window");
        // The key is noted before its value is examined, so a repeat is reported even when the
        // first value was faulty, and the first line number is kept.
        if (auto [it, first] = first_line.emplace(key, source.line); !first)
            return problem("a second " + printable_text(key) + " (the first is on line " + std::to_string(it->second) + ")");
        if (key == "size") return size(text);
        if (key == "background") {
            layout.background = trim(text);
            layout.background_line = source.line;
            // Without a check, whatever text is given is kept as the background. A HostError from
            // the check becomes a problem on this line, so the rest of the file is still read.
            if (check_colour) try {
                    check_colour(*layout.background);
                } catch (const HostError& e) {
                    problem(std::string("background: ") + e.what());
                }
            return;
        }
        if (key.compare(0, 5, "gauge") == 0) return gauge(key, text);
        problem("unknown key " + quoted_excerpt(key) + ": a window holds size, background and gauge00 to gauge99");
    }
};

int on_entry(void* user, const char* section, const char* name, const char* value) {
    static_cast<Reading*>(user)->entry(section, name, value);
    return 1;  // our own mistakes are collected; inih's count only its syntax errors
}

}  // namespace

// The base class is initialised before problems_, so join reads the list before it is moved away.
LayoutError::LayoutError(std::vector<std::string> problems)
    : HostError(join(problems, "\n")), problems_(std::move(problems)) {}

std::string PanelLayout::where(int line, const std::string& what) const {
    return path + ": " + what + ", line " + std::to_string(line);
}

// Keeps the picture's proportions: 200x100 at width 50 gives 100 * 0.25 = 25. A width of 0 or less
// means unscaled, and a very flat picture still gets a height of 1.
int scaled_height(int picture_width, int picture_height, int width) {
    if (width <= 0 || width == picture_width) return picture_height;
    return std::max(1, int(std::lround(picture_height * (double(width) / picture_width))));
}

namespace {

using Problems = std::vector<std::pair<int, std::string>>;  // line (0: the whole file), what
constexpr size_t kMaxMistakesTold = 20;

[[noreturn]] void throw_problems(const PanelLayout& layout, Problems problems) {
    std::stable_sort(problems.begin(), problems.end(), [](const auto& a, const auto& b) {
        return (a.first == 0 ? INT_MAX : a.first) < (b.first == 0 ? INT_MAX : b.first);
    });
    // The first mistakes are what a user mends first; a file of nothing but mistakes does not
    // make a message of megabytes.
    std::vector<std::string> messages;
    for (const auto& [line, what] : problems) {
        if (messages.size() == kMaxMistakesTold) break;
        messages.push_back(line == 0 ? layout.path + ": " + what : layout.where(line, what));
    }
    // With 23 mistakes, 20 are told and one more message says "and 3 more mistakes".
    if (problems.size() > kMaxMistakesTold)
        messages.push_back(layout.path + ": and " + std::to_string(problems.size() - kMaxMistakesTold) + " more mistakes");
    throw LayoutError(std::move(messages));
}

// The file's own mistakes go into `problems`; the gauges without one into the layout.
// `text` is read when given, else the file at `path`.
PanelLayout read_layout(const std::string& path, const std::optional<std::string_view>& text,
                        const std::string& modules_dir, const ColourCheck& check_colour, Problems& problems) {
    Reading reading;
    reading.check_colour = check_colour;
    reading.layout.path = path;
    // Without a modules folder, the modules are looked for beside the layout. That holds for
    // layouts given as text too, where path is not opened but still supplies the folder and the
    // messages.
    reading.modules_dir = modules_dir.empty() ? fs::path(path).parent_path() : fs::path(modules_dir);
    if (text) {
        reading.source.text = *text;
    } else {
        reading.source.file = fopen_regular_file(path, "");
    }

    // inih's settings are process-wide: set every one this reader relies on.
    ini_allow_multiline = false;       // an indented line is a mistake, not a continuation
    ini_allow_inline_comments = true;  // "; ..." after a value
    ini_allow_no_value = false;
    ini_stop_on_first_error = false;
    const int first_syntax_error = ini_parse_stream(read_line, &reading.source, on_entry, &reading);
    // fgetc returns EOF for a read error as well as for the end of the file, so the parse alone
    // cannot tell them apart. The stream has to be asked before it is closed.
    const bool read_failed = reading.source.file && std::ferror(reading.source.file) != 0;
    if (reading.source.file) std::fclose(reading.source.file);
    if (read_failed) throw HostError(path + ": cannot read: " + std::strerror(EIO));
    // read_line ended the input early here, so the entries cover only part of the file. Throwing
    // at once avoids reporting on half a layout.
    if (!reading.source.too_long.empty())
        throw HostError(reading.layout.where(reading.source.line, "a line longer than " +
                                                                      std::to_string(kMaxLineBytes >> 20) + " MiB: " +
                                                                      quoted_excerpt(reading.source.too_long)));

    const std::vector<int>& long_lines = reading.source.long_lines;
    for (int line : long_lines) reading.problems.emplace_back(line, "a line longer than inih reads");
    // inih gives the line of its first syntax error only, so later ones show up once that is
    // mended. A line already reported as too long is not reported twice.
    if (first_syntax_error > 0 && std::find(long_lines.begin(), long_lines.end(), first_syntax_error) == long_lines.end())
        reading.problems.emplace_back(first_syntax_error, "not a [section], a key=value line or a comment");
    // Told only when nothing else is wrong, since a faulty gauge line also leaves the map empty
    // and already has its own message.
    if (reading.problems.empty() && reading.gauges.empty())
        reading.problems.emplace_back(reading.source.line, "no gauges: a layout needs a [WindowNN] with gauge00=...");
    problems.insert(problems.end(), reading.problems.begin(), reading.problems.end());
    // The map runs in number order, so gauge02 comes before gauge10 wherever they stand in the
    // file.
    for (auto& [number, gauge] : reading.gauges) reading.layout.gauges.push_back(std::move(gauge));
    return std::move(reading.layout);
}

}  // namespace

PanelLayout read_panel_layout(const std::string& path, const std::string& modules_dir, const ColourCheck& check_colour) {
    Problems problems;
    PanelLayout layout = read_layout(path, std::nullopt, modules_dir, check_colour, problems);
    if (!problems.empty()) throw_problems(layout, std::move(problems));
    return layout;
}

PanelLayout read_panel_layout_text(const std::string& path, std::string_view text, const std::string& modules_dir,
                                   const ColourCheck& check_colour) {
    Problems problems;
    PanelLayout layout = read_layout(path, text, modules_dir, check_colour, problems);
    if (!problems.empty()) throw_problems(layout, std::move(problems));
    return layout;
}

Panel load_panel(const std::string& path, const std::string& modules_dir, const ColourCheck& check_colour,
                 const LoadOptions& options) {
    Problems problems;
    Panel panel;
    panel.layout = read_layout(path, std::nullopt, modules_dir, check_colour, problems);
    const PanelLayout& layout = panel.layout;
    // Every file read before any is laid out in a guest, so that work on the files alone
    // (options.on_read) starts for all of them at once.
    std::vector<PeImage> images;
    for (const LayoutGauge& entry : layout.gauges) images.push_back(GaugeModule::read(entry.module_path, options));
    for (size_t k = 0; k < layout.gauges.size(); ++k) {
        const LayoutGauge& entry = layout.gauges[k];
        PanelGauge g;
        g.entry = entry;
        g.module = GaugeModule::load(std::move(images[k]), entry.module_path, options);
        const std::string name = g.module->gauge_name();
        if (name != entry.gauge_name) {
            problems.emplace_back(entry.line, entry.key + " names gauge " + quoted_excerpt(entry.gauge_name) + ", but " +
                                                  entry.module + ".gau holds the gauge " + quoted_excerpt(name));
            continue;
        }
        const DecodedBitmap& picture = g.module->bitmap(g.module->element_tree().front().header.bitmap_id);
        g.x = entry.x;
        g.y = entry.y;
        g.width = entry.width.value_or(picture.width);
        g.height = entry.height.value_or(scaled_height(picture.width, picture.height, g.width));
        if (g.height > kMaxPictureSide) {
            problems.emplace_back(entry.line, entry.key + " would be " + std::to_string(g.height) +
                                                  " pixels high, over the limit of " + std::to_string(kMaxPictureSide));
            continue;
        }
        panel.gauges.push_back(std::move(g));
    }
    if (layout.width) {
        panel.width = *layout.width;
        panel.height = *layout.height;
    } else {
        for (const PanelGauge& g : panel.gauges) {
            panel.width = std::max(panel.width, g.x + g.width);
            panel.height = std::max(panel.height, g.y + g.height);
        }
    }
    for (const PanelGauge& g : panel.gauges) {
        const bool inside = g.x >= 0 && g.y >= 0 && g.x + g.width <= panel.width && g.y + g.height <= panel.height;
        if (!inside)
            problems.emplace_back(g.entry.line, g.entry.key + " (" + std::to_string(g.width) + "x" +
                                                    std::to_string(g.height) + " at " + std::to_string(g.x) + "," +
                                                    std::to_string(g.y) + ") lies outside the " +
                                                    std::to_string(panel.width) + "x" + std::to_string(panel.height) +
                                                    " panel");
    }
    if (!layout.width && (panel.width > kMaxPictureSide || panel.height > kMaxPictureSide))
        problems.emplace_back(0, "the gauges need a " + std::to_string(panel.width) + "x" + std::to_string(panel.height) +
                                     " panel, over the limit of " + std::to_string(kMaxPictureSide));
    if (!problems.empty()) throw_problems(layout, std::move(problems));
    return panel;
}

// Changes the gauges' places and sizes along with the panel's. It relies on load_panel having put
// each gauge inside a panel of nonzero width.
void scale_panel(Panel& panel, int width) {
    if (width <= 0 || width == panel.width) return;
    const double f = double(width) / panel.width;
    const int height = std::max(1, int(std::lround(panel.height * f)));
    for (PanelGauge& g : panel.gauges) {
        // The position is limited first, which leaves at least one pixel for the size and keeps
        // the clamp's bounds in order. Scaling a panel from 300 to 100 wide, a gauge at x 299 with
        // width 1 rounds to x 100 and width 0, and ends at x 99 with width 1.
        g.x = std::min(int(std::lround(g.x * f)), width - 1);
        g.y = std::min(int(std::lround(g.y * f)), height - 1);
        g.width = std::clamp(int(std::lround(g.width * f)), 1, width - g.x);
        g.height = std::clamp(int(std::lround(g.height * f)), 1, height - g.y);
    }
    panel.width = width;
    panel.height = height;
}

}  // namespace qel::host
