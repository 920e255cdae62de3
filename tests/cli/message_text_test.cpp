// Outside text in gauge-host's messages: each source of it (an argument, a file name, a log's
// header and columns, a layout line, a module's gauge name, a protocol file, a feed address)
// given a hostile byte (ESC[31m, CR, NUL, 0xff, a C1 control), and the message it gives with
// that byte escaped. Whatever the run printed holds no control byte but newlines and no
// broken UTF-8, and valid UTF-8 ("°F") stays readable.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "broken_modules.h"
#include "run_gauge_host.h"

namespace qel::test {
namespace {

// Whether `text` is what a terminal shows as it stands: no control character but the newline
// (C0, DEL, U+0080 to U+009F) and nothing but whole, shortest UTF-8 sequences.
bool safe_for_a_terminal(const std::string& text, std::string& why) {
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\n' || (c >= 0x20 && c < 0x7f)) {
            ++i;
            continue;
        }
        why = "byte " + std::to_string(c) + " at " + std::to_string(i);
        if (c < 0x80 || c < 0xc2 || c > 0xf4) return false;
        const size_t length = c < 0xe0 ? 2 : c < 0xf0 ? 3 : 4;
        if (i + length > text.size()) return false;
        uint32_t code = c & (0xff >> (length + 1));
        for (size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xc0) != 0x80) return false;
            code = code << 6 | (next & 0x3f);
        }
        const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < least[length] || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff) || code <= 0x9f) return false;
        i += length;
    }
    return true;
}

// Qel_RPM with its gauge name "qel_rpm" turned into ESC[31m, 0xff and CR (seven bytes as well).
std::string module_with_hostile_name(const std::string& dir) {
    const std::string path = dir + "/Qel_RPM.gau";
    write_renamed_module(module_path("Qel_RPM"), path, std::string("\x1b[31m\xff\r", 7));
    return path;
}

void write_text(const std::string& path, const std::string& text) { write_file(path, std::vector<uint8_t>(text.begin(), text.end())); }

TEST(MessageText, HostileBytesAreEscapedInEveryMessage) {
    const std::string dir = scratch_dir();
    const std::string rpm = module_path("Qel_RPM"), oil = module_path("Qel_Oil");
    const std::string hostile_module = module_with_hostile_name(dir);
    write_text(dir + "/log.csv", "TIME,RPM\n0,1\n1,2\n");
    write_text(dir + "/header.csv", std::string("TI\x1b[31mME,R\rPM\0,\xff\n0,1,2\n", 22));
    write_text(dir + "/units.csv", "TIME,Oil Temp (°F)\n0,100\n1,110\n");
    write_text(dir + "/key.ini", "[Window00]\n\x1b[31mkey=1\ngauge00=Qel_RPM!qel_rpm, 1, 2\n");
    write_text(dir + "/value.ini", "[Window00]\ngauge00=Qel_RPM!qel_rpm, x\xff, 2\n");
    write_text(dir + "/name.ini", "[Window00]\ngauge00=Qel_RPM!q\rel\x1b[31m, 1, 2\n");
    write_text(dir + "/own.ini", "[Window00]\ngauge00=Qel_RPM!qel_rpm, 1, 2\n");  // beside the renamed module
    const std::string chunk = "<chunk><name>r&#13;pm</name></chunk>";
    write_text(dir + "/twice.xml", "<PropertyList><generic><output>" + chunk + chunk + "</output></generic></PropertyList>\n");
    write_text(dir + "/latin.xml", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<PropertyList><generic><output>"
                                   "<chunk><name>r\x9bpm</name></chunk></output></generic></PropertyList>\n");
    const std::string png = dir + "/out.png", csv = dir + "/out.csv";

    struct Case {
        const char* source;
        std::vector<std::string> args;
        std::string message;  // a fragment of standard error (or output), escaped
    } cases[] = {
        {"command", {"rend\x1b[31mr"}, "unknown command 'rend\\x1b[31mr'"},
        {"option", {"render", rpm, "--wi\rdth", "3", "-o", png}, "unknown option '--wi\\x0ddth'"},
        {"option value", {"render", rpm, "--set", "390=1\xff", "-o", png}, "got '1\\xff'"},
        {"token id", {"render", rpm, "--set", "39\x1b[31m0=1", "-o", png}, "got '39\\x1b[31m0'"},
        {"extra argument", {"render", rpm, "more\r", "-o", png}, "unexpected argument 'more\\x0d'"},
        {"file name", {"render", dir + "/x\x1b[31m.gau", "-o", png}, "x\\x1b[31m.gau: cannot read"},
        {"output name", {"render", rpm, "-o", dir + "/a\xff.bmp"}, "a\\xff.bmp: render writes PNG"},
        {"column name", {"play", dir + "/log.csv", rpm, "--map", "390=R\x1b[31mPM", "--log", csv}, "no R\\x1b[31mPM"},
        {"unit", {"play", dir + "/log.csv", rpm, "--map", "390=RPM:rp\x9bm", "--log", csv}, "unknown unit 'rp\\x9bm'"},
        {"header line", {"play", dir + "/header.csv", rpm, "--map", "390=RPM", "--time", "TIME", "--log", csv},
         "is line 1: \"TI\\x1b[31mME,R\\x0dPM\\x00,\\xff\""},
        {"UTF-8 text stays", {"play", dir + "/units.csv", oil, "--map", "416=Oil Temp (°F)", "--time", "TIME", "--log", csv},
         "--map 416=Oil Temp (°F): the column's name says degF"},
        {"layout key", {"panel", "--layout", dir + "/key.ini", "--modules", module_dir(), "-o", png},
         "unknown key '\\x1b[31mkey'"},
        {"layout value", {"panel", "--layout", dir + "/value.ini", "--modules", module_dir(), "-o", png}, "got 'x\\xff'"},
        {"layout gauge name", {"panel", "--layout", dir + "/name.ini", "--modules", module_dir(), "-o", png},
         "names gauge 'q\\x0del\\x1b[31m'"},
        {"module's gauge name", {"panel", "--layout", dir + "/own.ini", "-o", png},
         "holds the gauge '\\x1b[31m\\xff\\x0d'"},
        {"module's gauge name in play", {"play", dir + "/log.csv", hostile_module, "--map", "390=RPM", "--time", "TIME", "--log", csv},
         "play: \\x1b[31m\\xff\\x0d engine speed, rpm (\\x1b[31m\\xff\\x0d.needle1, token 390"},
        {"module's strings in inspect", {"inspect", hostile_module}, "gauge_name: \\x1b[31m\\xff\\x0d"},
        {"protocol file's names", {"serve", rpm, "--listen", "udp:127.0.0.1:0", "--protocol", dir + "/twice.xml", "--map", "390=rpm"},
         "chunk 1's name holds a control byte (\\x0d): 'r\\x0dpm'"},
        {"protocol file's C1 byte", {"serve", rpm, "--listen", "udp:127.0.0.1:0", "--protocol", dir + "/latin.xml", "--map", "390=rpm"},
         "(it names r\\xc2\\x9bpm)"},
        {"feed columns", {"serve", rpm, "--listen", "udp:127.0.0.1:0", "--columns", "rpm,rpm\x1b[31m", "--map", "390=rp"},
         "column 2's name holds a control byte (\\x1b): 'rpm\\x1b[31m'"},
        {"feed address", {"serve", rpm, "--listen", "udp:127.0.0.1:5\x1b[31m", "--columns", "rpm", "--map", "390=rpm"},
         "got '5\\x1b[31m'"},
        {"bind address", {"serve", rpm, "--bind", "1.2.3.\x1b[31m", "--port", "0"}, "cannot listen on 1.2.3.\\x1b[31m"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        const RunResult r = run_gauge_host(c.args);
        const std::string printed = r.err + r.out;
        EXPECT_NE(printed.find(c.message), std::string::npos) << printed;
        std::string why;
        EXPECT_TRUE(safe_for_a_terminal(r.err, why)) << why << " in: " << r.err;
        if (c.args.front() == "inspect") EXPECT_TRUE(safe_for_a_terminal(r.out, why)) << why;
    }
}

}  // namespace
}  // namespace qel::test
