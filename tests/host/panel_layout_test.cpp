// Panel layout files on the built modules: a good layout's boxes (given, missing and
// proportional sizes, a panel just large enough), each kind of mistake as its own row
// with its own message and line, and one file holding every kind giving one error each.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <span>
#include <vector>

#include <ini.h>

#include "host/panel/panel_layout.h"
#include "tests/support/scratch_folder.h"

namespace qel::host {
namespace {

namespace fs = std::filesystem;

// The folder is a function-local static, made at the first call and shared by every later one, so
// a layout needs a file name of its own or it overwrites an earlier one. Binary mode keeps CR LF
// ends as written, and the unnamed stream closes at the end of its statement, so the file is
// complete before its path is returned.
std::string write_layout(const std::string& name, const std::string& text) {
    static const test::ScratchFolder scratch("qel_panel_layout_test");
    const auto& dir = scratch.path();
    const fs::path file = dir / name;
    std::ofstream(file, std::ios::binary) << text;
    return file.string();
}

// One module's presence stands for all of them: the tests also use Qel_Oil, Qel_Oil_Warn and
// Qel_Volts_Warn, so a partly built folder makes them fail rather than skip.
bool modules_built() { return fs::exists(std::string(QEL_MODULE_DIR) + "/Qel_RPM.gau"); }

TEST(PanelLayout, PlacesEachGaugeInItsBox) {
    if (!modules_built()) GTEST_SKIP() << "modules not built";
    const std::string path = write_layout("good.ini",
                                          "; four gauges\r\n"
                                          "[Window00]\r\n"
                                          "background=#102030   ; a comment after a value\r\n"
                                          "gauge01=Qel_RPM!qel_rpm, 120, 10, 300   // tachometer\r\n"
                                          "gauge00=Qel_Volts_Warn!Qel_Volts_Warn, 10, 110, 32\r\n"
                                          "\r\n"
                                          "// the engine gauge, stretched\r\n"
                                          "gauge02=Qel_Oil!Qel_Oil, 430, 10, 300, 200\r\n"
                                          "gauge03=Qel_Oil_Warn!Qel_Oil_Warn, 740, 0\r\n");
    const PanelLayout layout = read_panel_layout(path, QEL_MODULE_DIR);  // the file alone
    EXPECT_EQ(layout.background, "#102030");
    EXPECT_FALSE(layout.width);
    ASSERT_EQ(layout.gauges.size(), 4u);
    EXPECT_EQ(layout.gauges[0].key, "gauge00");  // by number, not by line
    // Comments and the section header count as lines: gauge00 comes after the opening comment,
    // [Window00], background and gauge01.
    EXPECT_EQ(layout.gauges[0].line, 5);
    EXPECT_EQ(layout.gauges[1].gauge_name, "qel_rpm");
    EXPECT_EQ(fs::path(layout.gauges[1].module_path), fs::path(QEL_MODULE_DIR) / "Qel_RPM.gau");

    const Panel panel = load_panel(path, QEL_MODULE_DIR);
    struct Box {
        int x, y, width, height;
    };
    const Box expected[] = {
        {10, 110, 32, 54},   // 63 x 107 at width 32: 107 * 32 / 63 = 54.3
        {120, 10, 300, 300}, // 302 x 302 at 300
        {430, 10, 300, 200}, // both given: stretched
        {740, 0, 63, 107},   // neither: the picture's own size
    };
    ASSERT_EQ(panel.gauges.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(panel.gauges[i].entry.key);
        EXPECT_EQ(panel.gauges[i].x, expected[i].x);
        EXPECT_EQ(panel.gauges[i].y, expected[i].y);
        EXPECT_EQ(panel.gauges[i].width, expected[i].width);
        EXPECT_EQ(panel.gauges[i].height, expected[i].height);
    }
    // No size: just large enough.
    EXPECT_EQ(panel.width, 740 + 63);
    // The lowest bottom edge decides: gauge01 ends at 10 + 300 = 310, gauge02 at 10 + 200 = 210
    // and gauge00 at 110 + 54 = 164.
    EXPECT_EQ(panel.height, 310);
}

TEST(PanelLayout, EachModulesImageIsHandedOnAsItsFileIsRead) {
    if (!modules_built()) GTEST_SKIP() << "modules not built";
    const std::string path = write_layout("handed_on.ini",
                                          "[Window00]\n"
                                          "gauge00=Qel_RPM!qel_rpm, 0, 0\n"
                                          "gauge01=Qel_Oil!Qel_Oil, 310, 0\n");
    std::vector<std::vector<uint8_t>> read;
    LoadOptions options;
    options.on_read = [&](const PeImage& image) { read.emplace_back(image.bytes().begin(), image.bytes().end()); };
    const Panel panel = load_panel(path, QEL_MODULE_DIR, {}, options);
    ASSERT_EQ(panel.gauges.size(), 2u);
    ASSERT_EQ(read.size(), 2u);  // once each, in the layout's order, the bytes the gauge was loaded from
    for (size_t i = 0; i < 2; ++i) {
        const std::span<const uint8_t> loaded = panel.gauges[i].module->image().bytes();
        EXPECT_EQ(read[i], std::vector<uint8_t>(loaded.begin(), loaded.end())) << i;
    }
}

// The name serves both as the layout's file name and, through the generator below, as the test's
// name, so it must be unique and hold only letters, digits and underscores.
struct Mistake {
    const char* name;
    const char* window;   // the lines after [Window00]
    int line;             // where the mistake stands (the section is line 1)
    const char* message;  // a fragment of what the error says
};

const Mistake kMistakes[] = {
    {"unknown_module", "gauge00=Qel_Nope!Qel_Nope, 0, 0", 2, "gauge00: unknown module 'Qel_Nope': there is no file"},
    {"module_as_a_path", "gauge00=../Qel_RPM!qel_rpm, 0, 0", 2, "MODULE must be a module's name without a folder"},
    {"no_gauge_name", "gauge00=Qel_RPM, 0, 0", 2, "gauge00 must begin MODULE!GAUGE_NAME, got 'Qel_RPM'"},
    {"wrong_gauge_name", "gauge00=Qel_RPM!Qel_RPM, 0, 0", 2,
     "gauge00 names gauge 'Qel_RPM', but Qel_RPM.gau holds the gauge 'qel_rpm'"},
    {"bad_number", "gauge00=Qel_RPM!qel_rpm, 10, 1O", 2, "gauge00: y must be a whole number from -16384 to 16384, got '1O'"},
    {"zero_width", "gauge00=Qel_RPM!qel_rpm, 10, 10, 0", 2, "gauge00: width must be a whole number from 1 to 16384, got '0'"},
    {"too_few_fields", "gauge00=Qel_RPM!qel_rpm, 10", 2, "must be MODULE!GAUGE_NAME, x, y[, width[, height]], got 2 fields"},
    {"too_many_fields", "gauge00=Qel_RPM!qel_rpm, 1, 2, 3, 4, 5", 2, "got 6 fields"},
    {"outside_the_panel", "size=400,300\ngauge00=Qel_RPM!qel_rpm, 200, 0", 3,
     "gauge00 (302x302 at 200,0) lies outside the 400x300 panel"},
    {"left_of_the_panel", "gauge00=Qel_RPM!qel_rpm, -1, 0", 2, "gauge00 (302x302 at -1,0) lies outside"},
    {"duplicated_gauge", "gauge00=Qel_RPM!qel_rpm, 0, 0\ngauge00=Qel_Oil!Qel_Oil, 310, 0", 3,
     "a second gauge00 (the first is on line 2)"},
    {"bad_size", "size=740\ngauge00=Qel_RPM!qel_rpm, 0, 0", 2, "size must be WIDTH,HEIGHT, two whole numbers from 1 to 16384"},
    // Past 64 bits: refused, not wrapped into the range (2^64 + 100, 2^64 + 10).
    {"size_past_64_bits", "size=18446744073709551716,100\ngauge00=Qel_RPM!qel_rpm, 0, 0", 2,
     "size must be WIDTH,HEIGHT, two whole numbers from 1 to 16384"},
    {"x_past_64_bits", "gauge00=Qel_RPM!qel_rpm, 18446744073709551626, 0", 2,
     "gauge00: x must be a whole number from -16384 to 16384, got '18446744073709551626'"},
    {"bad_gauge_key", "gauge1=Qel_RPM!qel_rpm, 0, 0", 2, "unknown key 'gauge1': a gauge key is gauge00 to gauge99"},
    // Taken as gauge01 once, so a second gauge01 by another name went unseen.
    {"gauge_key_with_a_sign", "gauge01=Qel_RPM!qel_rpm, 0, 0\ngauge+1=Qel_Oil!Qel_Oil, 310, 0", 3,
     "unknown key 'gauge+1': a gauge key is gauge00 to gauge99"},
    {"gauge_key_with_a_space", "gauge 1=Qel_RPM!qel_rpm, 0, 0", 2, "unknown key 'gauge 1'"},
    {"unknown_key", "colour=red\ngauge00=Qel_RPM!qel_rpm, 0, 0", 2, "unknown key 'colour'"},
    {"not_ini", "gauge00=Qel_RPM!qel_rpm, 0, 0\nthis is not a setting", 3, "not a [section], a key=value line or a comment"},
    {"bad_background", "background=purpel\ngauge00=Qel_RPM!qel_rpm, 0, 0", 2, "background: not a colour"},
    {"second_window", "gauge00=Qel_RPM!qel_rpm, 0, 0\n[Window01]\ngauge00=Qel_Oil!Qel_Oil, 0, 0", 4,
     "a second window [Window01] after [Window00]"},
    {"no_gauges", "size=100,100", 2, "no gauges"},
};

// As the command line's colour parser would: only these names.
void check_colour(const std::string& colour) {
    // The thrown text comes back inside a listed problem: the bad_background row expects it after
    // the key, as "background: not a colour".
    if (colour != "panel" && colour != "#102030") throw HostError("not a colour");
}

// Reads and loads the layout; returns every problem it lists.
std::vector<std::string> problems_of(const std::string& path) {
    // Only LayoutError becomes a list; another exception leaves this function and fails the
    // calling test. A layout that loads gives an empty list, so callers check the count before
    // they index it.
    try {
        load_panel(path, QEL_MODULE_DIR, check_colour);
    } catch (const LayoutError& e) {
        return e.problems();
    }
    return {};
}

class LayoutMistake : public ::testing::TestWithParam<Mistake> {};

TEST_P(LayoutMistake, IsOneErrorNamingTheFileTheLineAndWhat) {
    if (!modules_built()) GTEST_SKIP() << "modules not built";
    const Mistake& m = GetParam();
    const std::string path = write_layout(std::string(m.name) + ".ini", std::string("[Window00]\n") + m.window + "\n");
    const std::vector<std::string> problems = problems_of(path);
    ASSERT_EQ(problems.size(), 1u) << ::testing::PrintToString(problems);
    const std::string& message = problems[0];
    // Searching backwards from position 0 can match only at the very start, so this checks that
    // the message begins with the path.
    EXPECT_EQ(message.rfind(path + ": ", 0), 0u) << message;
    EXPECT_NE(message.find(m.message), std::string::npos) << message;
    EXPECT_NE(message.find(", line " + std::to_string(m.line)), std::string::npos) << message;
}

INSTANTIATE_TEST_SUITE_P(PanelLayout, LayoutMistake, ::testing::ValuesIn(kMistakes),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PanelLayout, EveryMistakeInOneFileIsListedOnceWithItsLine) {
    if (!modules_built()) GTEST_SKIP() << "modules not built";
    const std::string path = write_layout("every_mistake.ini",
                                          "[Window00]\n"                               // 1
                                          "size=700,320\n"                             // 2
                                          "background=purpel\n"                        // 3
                                          "gauge00=Qel_Nope!Qel_Nope, 0, 0\n"          // 4 unknown module
                                          "gauge01=Qel_RPM!Qel_RPM, 0, 0\n"            // 5 wrong gauge name
                                          "gauge02=Qel_Oil!Qel_Oil, 10, ten\n"         // 6 bad number
                                          "gauge03=Qel_Oil!Qel_Oil, 500, 0\n"          // 7 outside the panel
                                          "gauge04=Qel_Oil_Warn!Qel_Oil_Warn, 0, 0\n"  // 8
                                          "gauge04=Qel_Oil_Warn!Qel_Oil_Warn, 70, 0\n" // 9 duplicated
                                          "colour=red\n");                             // 10 unknown key
    const std::vector<std::string> problems = problems_of(path);
    const int lines[] = {3, 4, 5, 6, 7, 9, 10};
    ASSERT_EQ(problems.size(), std::size(lines)) << ::testing::PrintToString(problems);
    for (size_t i = 0; i < problems.size(); ++i)
        EXPECT_NE(problems[i].find(", line " + std::to_string(lines[i])), std::string::npos) << problems[i];
    EXPECT_NE(problems[2].find("names gauge 'Qel_RPM'"), std::string::npos) << problems[2];
    EXPECT_NE(problems[4].find("lies outside the 700x320 panel"), std::string::npos) << problems[4];
}

// The same text goes through both readers and the results must agree. The layouts' own paths are
// not compared with each other, because write_layout puts the file in a scratch folder while the
// in-memory reader keeps the name it is given.
TEST(PanelLayout, ALayoutInMemoryReadsAsItsFile) {
    if (!modules_built()) GTEST_SKIP() << "modules not built";
    const std::string text = "[Window00]\nsize=400,320\ngauge01=Qel_RPM!qel_rpm, 10, 10, 300 // tachometer\n"
                             "gauge00=Qel_Oil_Warn!Qel_Oil_Warn, 0, 0\n";
    const PanelLayout file = read_panel_layout(write_layout("memory.ini", text), QEL_MODULE_DIR);
    const PanelLayout memory = read_panel_layout_text("memory.ini", text, QEL_MODULE_DIR);
    EXPECT_EQ(memory.path, "memory.ini");
    EXPECT_EQ(memory.width, file.width);
    ASSERT_EQ(memory.gauges.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(memory.gauges[i].key, file.gauges[i].key);
        EXPECT_EQ(memory.gauges[i].line, file.gauges[i].line);
        EXPECT_EQ(memory.gauges[i].module_path, file.gauges[i].module_path);
        EXPECT_EQ(memory.gauges[i].width, file.gauges[i].width);
    }
    try {
        // This text has a bad size and no gauge either, so only the first problem is checked. On
        // an empty list at(0) throws, which fails the test instead of reading past the end.
        read_panel_layout_text("memory.ini", "[Window00]\nsize=1\n", QEL_MODULE_DIR);
        FAIL() << "no error";
    } catch (const LayoutError& e) {
        EXPECT_EQ(e.problems().at(0).rfind("memory.ini: size must be WIDTH,HEIGHT", 0), 0u) << e.what();
    }
}

// inih reads a line into a buffer of INI_MAX_LINE bytes, its nul among them: a line of
// INI_MAX_LINE - 1 bytes (its line end counted) is read, one byte more is reported, not cut.
TEST(PanelLayout, ALineAsLongAsTheReadersBufferIsReadAndOneLongerIsReported) {
    if (!modules_built()) GTEST_SKIP() << "modules not built";
    const std::string gauge = "gauge00=Qel_RPM!qel_rpm, 0, 0";
    // The gauge line padded with spaces (a value's trailing blanks are not part of it) to
    // `bytes` bytes, ending `end`.
    auto padded = [&](size_t bytes, const std::string& end) { return gauge + std::string(bytes - gauge.size() - end.size(), ' ') + end; };
    struct Case {
        const char* name;
        std::string line;  // line 2, after [Window00]
        bool read;
    };
    // Were INI_MAX_LINE 200, limit would be 199, and a line padded to it with a lone newline would
    // be the 29 bytes of the gauge, 169 spaces and the newline. The limit must be at least 31 for
    // the CR LF case, or the count of spaces would wrap round.
    const size_t limit = INI_MAX_LINE - 1;
    // The line end counts towards the length, so a CR LF case has one space fewer than its newline
    // twin. The last case is over the limit as written, yet is expected to be read, because its //
    // comment does not count.
    const Case cases[] = {
        {"as long as the buffer", padded(limit, "\n"), true},
        {"one byte longer", padded(limit + 1, "\n"), false},
        {"as long, ending CR LF", padded(limit, "\r\n"), true},
        {"one byte longer, ending CR LF", padded(limit + 1, "\r\n"), false},
        {"as long, the file's last line without its end", padded(limit, ""), true},
        {"one byte longer, the file's last line", padded(limit + 1, ""), false},
        {"longer, but short once its // comment is cut", gauge + " // " + std::string(limit, 'x') + "\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Checks the table itself: a padded line must be exactly limit bytes if it is to be read
        // and limit + 1 if not, as !c.read adds 0 or 1. The case with a // comment compares its
        // size with itself, so it passes at any length.
        ASSERT_EQ(c.line.size(), c.line.find("//") == std::string::npos ? limit + !c.read : c.line.size());
        const std::string text = "[Window00]\n" + c.line;
        try {
            const PanelLayout layout = read_panel_layout_text("long.ini", text, QEL_MODULE_DIR);
            EXPECT_TRUE(c.read);
            ASSERT_EQ(layout.gauges.size(), 1u);
            EXPECT_EQ(layout.gauges[0].key, "gauge00");
        } catch (const LayoutError& e) {
            EXPECT_FALSE(c.read) << e.what();
            // Exactly one problem: losing the only gauge line must not bring a "no gauges" error
            // as well.
            ASSERT_EQ(e.problems().size(), 1u) << e.what();
            EXPECT_EQ(e.problems()[0], "long.ini: a line longer than inih reads, line 2");
        }
    }
}

TEST(PanelLayout, AnUnreadableFileSaysWhy) {
    try {
        // The read fails before a module is needed, so this test has no skip and leaves the module
        // folder to its default.
        read_panel_layout("/nonexistent/panel.ini");
        FAIL() << "no error";
    } catch (const HostError& e) {
        EXPECT_STREQ(e.what(), "/nonexistent/panel.ini: cannot read: No such file or directory");
    }
}

}  // namespace
}  // namespace qel::host
