// gauge-host's command line as a user meets it: one row per mistake a new user makes (and a
// few things done right), each with the files that were there before, the exit status, a
// fragment of the message, the files there after, and whether each earlier file kept its
// bytes. An interrupted sweep is a real process stopped by SIGINT.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>
#include <sys/wait.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <set>
#include <thread>

#include "run_gauge_host.h"

namespace qel::test {
namespace {

namespace fs = std::filesystem;

struct Row {
    const char* name;               // the test's name, stable between builds
    std::vector<std::string> args;  // "@NAME" is NAME in the test's folder, "%NAME" the built module NAME
    std::vector<std::string> before;  // files made before the run, each holding "earlier NAME"
    int status;
    std::string message;            // a fragment of what the run printed
    std::vector<std::string> after;   // every file in the folder afterwards
    std::vector<std::string> replaced = {};  // files of `before` that the run rewrote; all others keep their bytes
};

std::vector<std::string> frame_names(const std::string& folder, int count) {
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "/frame_%04d.png", i);
        names.push_back(folder + name);
    }
    return names;
}

template <class T>
std::vector<T> plus(std::vector<T> a, const std::vector<T>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const std::vector<std::string> kSweepRpm = {"sweep", "%Qel_RPM", "--token", "390", "--from", "0", "--to", "3000"};

std::vector<std::string> sweep_rpm(std::vector<std::string> rest) { return plus(kSweepRpm, rest); }
// Five seconds of the example flight through the tachometer.
std::vector<std::string> play_rpm(std::vector<std::string> rest) {
    return plus({"play", QEL_EXAMPLES_DIR "/flight.csv", "%Qel_RPM", "--time", "TIME:clock", "--map", "390=RPM", "--to", "5",
                 "--quiet"},
                rest);
}
std::vector<std::string> render_rpm(std::vector<std::string> rest) {
    return plus({"render", "%Qel_RPM"}, rest);
}
// A play of the log f.csv (or another) through the tachometer.
std::vector<std::string> play_f(std::vector<std::string> rest, const std::string& log = "@f.csv") {
    return plus({"play", log, "%Qel_RPM", "--map", "390=rpm"}, rest);
}

// The module files or --layout of panel, play and serve: each mistake the same message in all
// three. Play's log and outputs and serve's address are right, so that the panel's choice is
// the only mistake; serve's address cannot be bound, so that a mistake it missed ends the run
// with another message instead of serving.
std::vector<Row> panel_choice_rows() {
    struct Mistake {
        std::string name;
        std::vector<std::string> args;
        std::vector<std::string> before;
        int status;
        std::string message;
        bool sized = false;  // about --width, which serve does not take
    };
    const std::vector<Mistake> mistakes = {
        {"NeitherModulesNorLayout", {}, {}, 2, "gauge-host: give the .gau module files, or --layout FILE"},
        {"ModulesAndLayout", {"%Qel_RPM", "--layout", "@p.ini"}, {"p.ini"}, 2,
         "gauge-host: give either --layout or module files, not both"},
        {"ModulesFolderWithoutLayout", {"%Qel_RPM", "--modules", "@."}, {}, 2,
         "gauge-host: --modules is the folder of --layout's modules"},
        {"MissingLayout", {"--layout", "@none.ini"}, {}, 1, "none.ini: cannot read: No such file or directory"},
        {"MissingModulesFolder", {"--layout", "@p.ini", "--modules", "@none"}, {"p.ini"}, 1,
         "none: cannot read: No such file or directory"},
        {"MissingModule", {"@none.gau"}, {}, 1, "none.gau: cannot read: No such file or directory"},
        {"WidthWithoutRoomForTheGauges", {"%Qel_RPM", "%Qel_Oil", "--width", "49"}, {}, 2,
         "gauge-host: --width 49 leaves no room for the gauges between 3 gaps of 16 pixels", true},
    };
    struct Command {
        std::string name;
        std::vector<std::string> head, tail, before;
    };
    const std::vector<Command> commands = {
        {"Panel", {"panel"}, {"-o", "@p.png"}, {}},
        {"Play", {"play", "@f.csv"}, {"--map", "390=rpm", "--log", "@k.csv"}, {"f.csv"}},
        {"Serve", {"serve"}, {"--bind", "256.256.256.256", "--port", "0"}, {}},
    };
    std::vector<Row> out;
    static std::deque<std::string> names;  // Row holds a const char*; a deque keeps them in place
    for (const Mistake& m : mistakes)
        for (const Command& c : commands) {
            if (m.sized && c.name == "Serve") continue;
            names.push_back(c.name + m.name);
            const std::vector<std::string> before = plus(m.before, c.before);
            out.push_back({names.back().c_str(), plus(plus(c.head, m.args), c.tail), before, m.status, m.message, before});
        }
    return out;
}

const std::vector<Row>& rows() {
    static const std::vector<Row> table = {
        // Outputs: nothing opened before every input is checked, nothing left half-written.
        {"BadBackgroundLeavesEarlierFiles", sweep_rpm({"--seconds", "1", "--background", "purpel", "-o", "@k.gif", "--log", "@k.csv"}),
         {"k.gif", "k.csv"}, 2, "--background: unknown colour 'purpel'", {"k.gif", "k.csv"}},
        {"BadSetLeavesEarlierFiles", sweep_rpm({"--seconds", "1", "--set", "416", "-o", "@k.gif", "--log", "@k.csv"}),
         {"k.gif", "k.csv"}, 2, "--set: expected TOKEN=VALUE, got '416'", {"k.gif", "k.csv"}},
        {"BadModuleLeavesEarlierFiles",
         {"sweep", "@broken.gau", "--token", "390", "--from", "0", "--to", "1", "--seconds", "1", "-o", "@k.gif", "--log", "@k.csv"},
         {"broken.gau", "k.gif", "k.csv"}, 1, "broken.gau: not a PE image", {"broken.gau", "k.gif", "k.csv"}},
        {"LogOnAFullDeviceFailsAndWritesNoAnimation", sweep_rpm({"--seconds", "0.5", "-o", "@k.gif", "--log", "/dev/full"}),
         {"k.gif"}, 1, "/dev/full: cannot write: No space left on device", {"k.gif"}},
        {"PictureOnAFullDeviceFails", render_rpm({"-o", "/dev/full"}), {}, 1, "/dev/full: cannot write: No space left on device", {}},
        // play's outputs are all prepared before any is put in place: the chart's failure
        // leaves the frame log as it was and no animation, and the frame log's no chart.
        {"PlayChartOnAFullDeviceLeavesTheOtherOutputsUnwritten", play_rpm({"--plot", "/dev/full", "--log", "@k.csv", "-o", "@k.gif"}),
         {"k.csv"}, 1, "/dev/full: cannot write: No space left on device", {"k.csv"}},
        {"PlayFrameLogOnAFullDeviceLeavesTheOtherOutputsUnwritten", play_rpm({"--log", "/dev/full", "--plot", "@c.png", "-o", "@k.gif"}),
         {"c.png"}, 1, "/dev/full: cannot write: No space left on device", {"c.png"}},
        {"SettleRunOutLeavesNoAnimation", sweep_rpm({"--seconds", "0.1", "--settle", "0", "-o", "@k.gif"}), {"k.gif"}, 1,
         "still moving 0 s after the token arrived at 3000", {"k.gif"}},
        {"ShorterSweepReplacesAllEarlierFrames",
         {"sweep", "%Qel_Volts_Warn", "--token", "753", "--from", "28", "--to", "12", "--seconds", "1", "-o", "@frames/"},
         frame_names("frames", 30), 0, "sweep: 19 frames", frame_names("frames", 19), frame_names("frames", 19)},
        {"OutputInAMissingFolderGivesTheReason", render_rpm({"-o", "@no/x.png"}), {}, 1,
         "no/x.png: cannot create a temporary file in", {}},
        {"LogThatIsNoCsvIsRefused", sweep_rpm({"--seconds", "1", "-o", "@k.gif", "--log", "@k.gif"}), {"k.gif"}, 2,
         "k.gif: --log writes CSV: name a .csv file", {"k.gif"}},

        // An output never replaces an input, nor another output.
        {"PlayLogOverItsOwnLogIsRefused", play_f({"--log", "@f.csv"}), {"f.csv"}, 2, "/f.csv is the log ", {"f.csv"}},
        {"SweepLogOverTheModuleIsRefused", sweep_rpm({"--seconds", "1", "-o", "@k.gif", "--log", "%Qel_RPM"}), {}, 2,
         "Qel_RPM.gau: --log writes CSV", {}},
        {"RenderOverAModuleNamedPngIsRefused", {"render", "@rpm.png", "-o", "@rpm.png"}, {"rpm.png"}, 2,
         "/rpm.png is the module ", {"rpm.png"}},
        {"PlotOverAModuleNamedPngIsRefused",
         {"play", "@f.csv", "@rpm.png", "--map", "390=rpm", "--plot", "@rpm.png"}, {"f.csv", "rpm.png"}, 2,
         "/rpm.png is the module ", {"f.csv", "rpm.png"}},
        {"PanelOverItsLayoutIsRefused", {"panel", "--layout", "@p.png", "-o", "@p.png"}, {"p.png"}, 2,
         "/p.png is the layout ", {"p.png"}},
        {"TwoOutputsInOneFileAreRefused", play_f({"--plot", "@a.png", "-o", "@a.png"}), {"f.csv"}, 2,
         "/a.png is -o ", {"f.csv"}},
        {"FramesFolderOfTheLogIsRefused", play_f({"-o", "@./"}), {"f.csv"}, 2, " is the folder of the log ", {"f.csv"}},
        {"MissingLogGivesTheSystemReason", play_f({"--log", "@k.csv"}, "@none.csv"), {}, 1,
         "none.csv: cannot read: No such file or directory", {}},
        {"FolderWithOtherFilesIsRefused",
         {"sweep", "%Qel_Volts_Warn", "--token", "753", "--from", "28", "--to", "12", "--seconds", "1", "-o", "@frames/"},
         {"frames/notes.txt"}, 1, "frames: holds 'notes.txt', which this command does not write", {"frames/notes.txt"}},

        // Numbers: parsed by the option parser and checked against the host's limits.
        {"TokenIdPast16BitsIsRefused", render_rpm({"--set", "4294967686=2300", "-o", "@x.png"}), {}, 2,
         "--set: token id 4294967686 is out of range: token ids go from 1 to 65535", {}},
        // Past 64 bits: no wrapping back into the range (2^64 + 390, 2^64 + 20, 2^64 + 40).
        {"TokenIdPast64BitsIsRefused", render_rpm({"--set", "18446744073709552006=2300", "-o", "@x.png"}), {}, 2,
         "--set: token id 18446744073709552006 is out of range: token ids go from 1 to 65535", {}},
        {"FailureKeyPast64BitsIsRefused", render_rpm({"--fail", "18446744073709551636", "-o", "@x.png"}), {}, 2,
         "--fail: failure key 18446744073709551636 is out of range", {}},
        {"WidthPast64BitsIsRefused", render_rpm({"--width", "18446744073709551656", "-o", "@x.png"}), {}, 2,
         "--width: 18446744073709551656 is out of range: it goes from 1 to 16384", {}},
        {"NegativeTokenIdIsRefused", render_rpm({"--set", "-1=5", "-o", "@x.png"}), {}, 2, "token id -1 is out of range", {}},
        // Ids are decimal: a leading zero is no octal (0416 would be 270), 0x is refused.
        {"LeadingZeroTokenIdIsDecimal", render_rpm({"--set", "0416=600", "-o", "@x.png"}), {}, 0,
         "the module never reads token 416; it reads 390", {"x.png"}},
        {"LeadingZeroFailureKeyIsDecimal", render_rpm({"--fail", "024", "-o", "@x.png"}), {}, 0,
         "lists failure key 24; it lists none", {"x.png"}},
        {"HexadecimalTokenIdIsRefused", render_rpm({"--set", "0x186=2300", "-o", "@x.png"}), {}, 2,
         "--set: token id 0x186 is hexadecimal; token ids are decimal (0x186 is 390)", {}},
        {"HexadecimalFailureKeyIsRefused", render_rpm({"--fail", "0x14", "-o", "@x.png"}), {}, 2,
         "--fail: failure key 0x14 is hexadecimal; failure keys are decimal (0x14 is 20)", {}},
        {"ValuePastDoubleIsRefused", render_rpm({"--set", "390=1e400", "-o", "@x.png"}), {}, 2,
         "token 390: expected a finite number (or nan, inf, -inf written out), got '1e400'", {}},
        {"InfinityWrittenOutIsTaken", render_rpm({"--set", "390=inf", "-o", "@x.png"}), {}, 0, "", {"x.png"}},
        {"RepeatedTokenIsRefused", render_rpm({"--set", "390=1", "--set", "390=2", "-o", "@x.png"}), {}, 2,
         "--set: token 390 is set twice", {}},
        {"BillionSecondsIsOverTheFrameCap", sweep_rpm({"--seconds", "1e9", "-o", "@x.gif"}), {}, 2,
         "make up to 18000000181 frames; a sweep holds at most 100000", {}},
        {"HundredThousandSecondsIsOverTheFrameCap", sweep_rpm({"--seconds", "100000", "-o", "@x.gif"}), {}, 2,
         "a sweep holds at most 100000", {}},
        {"InfiniteSecondsIsRefused", sweep_rpm({"--seconds", "inf", "-o", "@x.gif"}), {}, 2,
         "--seconds: expected a finite number of seconds, 0 or more, got 'inf'", {}},
        {"NegativeSettleIsRefused", sweep_rpm({"--seconds", "1", "--settle", "-1", "-o", "@x.gif"}), {}, 2,
         "--settle: expected a finite number of seconds, 0 or more, got '-1'", {}},
        {"NegativeToleranceIsRefused", {"marks", "%Qel_RPM", "--tolerance", "-1"}, {}, 2,
         "--tolerance: expected a finite number of degrees from 0 to 180, got '-1'", {}},
        {"NanToleranceIsRefused", {"marks", "%Qel_RPM", "--tolerance", "nan"}, {}, 2,
         "--tolerance: expected a finite number of degrees from 0 to 180, got 'nan'", {}},
        {"WordForToleranceIsRefused", {"marks", "%Qel_RPM", "--tolerance", "wide"}, {}, 2,
         "--tolerance: expected a finite number of degrees from 0 to 180, got 'wide'", {}},
        {"HugeGapIsRefused", {"panel", "%Qel_RPM", "--gap", "100000", "-o", "@p.png"}, {}, 2,
         "--gap: 100000 is out of range: it goes from 0 to 16384", {}},
        {"PanelWiderThanTheCapIsRefused", {"panel", "%Qel_RPM", "--width", "20000", "-o", "@p.png"}, {}, 2,
         "--width: 20000 is out of range: it goes from 1 to 16384", {}},
        {"PanelOfManyGapsOverTheCapIsRefused",
         {"panel", "%Qel_RPM", "%Qel_RPM", "%Qel_RPM", "--gap", "8000", "-o", "@p.png"}, {}, 2,
         "the panel would be 32906 x 16302 pixels; the largest picture is 16384 x 16384", {}},
        {"ZeroWidthIsRefused", render_rpm({"--width", "0", "-o", "@x.png"}), {}, 2, "--width: 0 is out of range", {}},
        {"NegativeWidthIsRefused", render_rpm({"--width", "-5", "-o", "@x.png"}), {}, 2, "--width: -5 is out of range", {}},
        {"WordForWidthIsRefused", render_rpm({"--width", "banana", "-o", "@x.png"}), {}, 2,
         "--width: expected a whole number from 1 to 16384, got 'banana'", {}},
        {"ZeroHeightIsRefused", {"panel", "%Qel_RPM", "--height", "0", "-o", "@p.png"}, {}, 2, "--height: 0 is out of range", {}},
        {"ZeroUpdatesIsRefused", render_rpm({"--updates", "0", "-o", "@x.png"}), {}, 2, "--updates: 0 is out of range", {}},
        // Numbers are decimal, as token ids are: 040 is forty (octal would be 32), 09 no bad
        // octal, 0x refused with its value, and no hexadecimal float either.
        {"LeadingZerosAreDecimal", {"panel", "%Qel_RPM", "%Qel_Oil", "--width", "040", "-o", "@p.png"}, {}, 2,
         "--width 40 leaves no room for the gauges", {}},
        {"LeadingZeroBeforeANineIsDecimal", render_rpm({"--width", "09", "-o", "@x.png"}), {}, 0, "", {"x.png"}},
        {"HexadecimalWholeNumberIsRefused", {"serve", "%Qel_RPM", "--port", "0x50"}, {}, 2,
         "--port: 0x50 is hexadecimal; numbers on the command line are decimal (0x50 is 80)", {}},
        {"HexadecimalValueIsRefused", render_rpm({"--set", "390=0x10", "-o", "@x.png"}), {}, 2,
         "--set: token 390: 0x10 is hexadecimal; numbers on the command line are decimal (0x10 is 16)", {}},
        {"ToleranceInADialsUnitIsRefusedByMarks", {"marks", "%Qel_RPM", "--tolerance", "100rpm"}, {}, 2,
         "--tolerance: 100rpm is in rpm: give degrees (1deg) or divisions (0.5div)", {}},
        {"HexadecimalFloatIsRefused", {"marks", "%Qel_RPM", "--tolerance", "0x1p1"}, {}, 2,
         "--tolerance: expected a finite number of degrees from 0 to 180, got '0x1p1'", {}},
        {"SignedWholeNumberIsRefused", render_rpm({"--updates", "+5", "-o", "@x.png"}), {}, 2,
         "--updates: expected a whole number from 1 to 100000, got '+5'", {}},
        {"BaseThatIsNoNumberIsRefused", render_rpm({"--base", "abc", "-o", "@x.png"}), {}, 2,
         "--base: expected an address such as 0x20000000, got 'abc'", {}},
        {"BaseOverTheStackIsRefused", render_rpm({"--base", "0x00100000", "-o", "@x.png"}), {}, 2,
         "--base: 0x00100000 is outside the guest's room for modules", {}},
        {"BaseWithTheImagePast4GiBIsRefused", render_rpm({"--base", "0xffff0000", "-o", "@x.png"}), {}, 1,
         "Qel_RPM.gau: load base 0xffff0000 leaves no room for the image's", {}},

        // Conventions.
        {"UnknownCommandGetsASuggestion", {"rendr", "%Qel_RPM", "-o", "@x.png"}, {}, 2,
         "gauge-host: unknown command 'rendr'; did you mean 'render'?", {}},
        {"UnknownOptionGetsASuggestion", render_rpm({"--widht", "30", "-o", "@x.png"}), {}, 2,
         "gauge-host: unknown option '--widht'; did you mean '--width'?", {}},
        {"MissingOutputIsAUsageError", render_rpm({}), {}, 2,
         "gauge-host: --output is required; -o, --output OUT: the file to write, a PNG picture (.png)", {}},
        // The parser's mistakes in our words: the option and what it takes.
        {"OutputWithoutItsFileSaysWhatItTakes", render_rpm({"-o"}), {}, 2,
         "gauge-host: --output needs a value; -o, --output OUT: the file to write, a PNG picture (.png)", {}},
        {"WidthTwiceSaysItTakesOne", render_rpm({"--width", "30", "--width", "40", "-o", "@x.png"}), {}, 2,
         "gauge-host: --width was given 2 times; it takes one value, once: --width N: scale the picture", {}},
        {"MissingModuleSaysWhatItIs", {"render"}, {}, 2, "gauge-host: no module given: the .gau module file", {}},
        {"MissingModulesSayWhatTheyAre", {"check"}, {}, 2, "gauge-host: no modules given: the .gau module files", {}},
        {"DecimalThatIsNoSeparatorIsRefused", play_f({"--decimal", "komma", "--events"}), {"f.csv"}, 2,
         "gauge-host: --decimal: expected . or point, , or comma", {"f.csv"}},
        // Every input that is missing: one exit status, one wording.
        {"MissingProtocolFileGivesTheSystemReason",
         {"serve", "%Qel_RPM", "--listen", "udp:127.0.0.1:0", "--protocol", "@none.xml", "--map", "390=rpm"}, {}, 1,
         "none.xml: cannot read: No such file or directory", {}},
        {"MissingServeLogGivesTheSystemReason", {"serve", "%Qel_RPM", "--play", "@none.csv", "--map", "390=rpm"}, {}, 1,
         "none.csv: cannot read: No such file or directory", {}},
        {"ServeLogFromStandardInputSaysWhy", {"serve", "%Qel_RPM", "--play", "-", "--map", "390=rpm"}, {}, 2,
         "gauge-host: --play -: serve reads its log again to seek it, so it takes a file, not standard input", {}},
        {"ListenOnServesOwnPortIsRefused",
         {"serve", "%Qel_RPM", "--port", "9017", "--listen", "tcp:127.0.0.1:9017", "--columns", "rpm", "--map", "390=rpm"},
         {}, 2, "gauge-host: --listen tcp:127.0.0.1:9017: port 9017 is serve's own --port, where the page is served", {}},
        {"RecordIntoAFolderSaysToNameAFile",
         {"serve", "%Qel_RPM", "--listen", "udp:127.0.0.1:0", "--columns", "rpm", "--map", "390=rpm", "--record", "@rec"},
         {"rec/x"}, 1, "rec: it is a folder; --record writes a new file: name one, such as ", {"rec/x"}},
        {"NoCommandListsTheCommands", {}, {}, 2, "gauge-host: no command given; the commands are render, inspect, check", {}},
        {"VersionIsPrintedWithItsLibraries", {"--version"}, {}, 0, "\nbuilt with:\n  Unicorn 2.", {}},
        {"HelpCommandIsTheCommandsHelp", {"help", "render"}, {}, 0, "draw a gauge at given token values to a PNG file", {}},
        {"ServeOnANoAddressSaysWhy", {"serve", "%Qel_RPM", "--bind", "999.1.1.1", "--port", "0"}, {}, 1,
         "cannot listen on 999.1.1.1: not an address or a host name this machine knows", {}},
        {"SetBeforeTheModuleTakesOneValue", {"render", "--set", "390=2300", "%Qel_RPM", "-o", "@x.png"}, {}, 0, "", {"x.png"}},
        {"MissingModuleGivesTheSystemReason", {"render", "@none.gau", "-o", "@x.png"}, {}, 1,
         "none.gau: cannot read: No such file or directory", {}},
        {"FolderAsModuleIsRefused", {"render", "@folder", "-o", "@x.png"}, {"folder/x"}, 1, "folder: cannot read: it is a folder", {"folder/x"}},
        {"DashWritesToStandardOutput", render_rpm({"-o", "-"}), {}, 0, "\x89PNG", {}},
        {"JpegIsRefusedNotWrittenAsPng", render_rpm({"-o", "@x.jpg"}), {"x.jpg"}, 2,
         "x.jpg: render writes PNG pictures", {"x.jpg"}},
        {"UpperCaseGifIsAGif", sweep_rpm({"--seconds", "0.2", "-o", "@x.GIF"}), {}, 0, "written to", {"x.GIF"}},
        {"UnknownAnimationExtensionIsRefused", sweep_rpm({"--seconds", "1", "-o", "@x.bmp"}), {"x.bmp"}, 2,
         "x.bmp: cannot write '.bmp' files as an animation", {"x.bmp"}},
        {"RenderReplacesAnEarlierPicture", render_rpm({"--set", "390=2300", "-o", "@x.png"}), {"x.png"}, 0, "", {"x.png"},
         {"x.png"}},
        {"QuietSweepPrintsNothing", sweep_rpm({"--seconds", "0.2", "-o", "@x.gif", "--quiet"}), {}, 0, "", {"x.gif"}},

        // Tokens a user can read.
        {"TokenTheModuleNeverReadsIsAWarning", render_rpm({"--set", "391=2300", "-o", "@x.png"}), {}, 0,
         "Qel_RPM.gau: warning: the module never reads token 391; it reads 390", {"x.png"}},
        {"FailureKeyNoElementListsIsAWarning", render_rpm({"--fail", "21", "-o", "@x.png"}), {}, 0,
         "Qel_RPM.gau: warning: no element of the module lists failure key 21; it lists none", {"x.png"}},
        {"PanelTokenNoGaugeReadsIsAWarning",
         {"panel", "%Qel_RPM", "%Qel_Volts_Warn", "--set", "390=1000", "--set", "999=1", "-o", "@p.png"}, {}, 0,
         "warning: no gauge of the panel reads token 999; they read 364, 390, 753", {"p.png"}},
        {"PanelFailureKeyNoGaugeListsIsAWarning", {"panel", "%Qel_RPM", "%Qel_Oil", "--fail", "21", "-o", "@p.png"}, {}, 0,
         "warning: no element of the panel lists failure 21; they list 20", {"p.png"}},
        {"MovingTokenTheModuleNeverReadsIsAWarning",
         {"sweep", "%Qel_Volts_Warn", "--token", "390", "--from", "0", "--to", "1", "--seconds", "0", "-o", "@x.gif"}, {}, 0,
         "warning: the module never reads token 390; it reads 364, 753", {"x.gif"}},
    };
    static const std::vector<Row> all = plus(table, panel_choice_rows());
    return all;
}

std::string expand(const std::string& arg, const std::string& dir) {
    if (arg.size() > 1 && arg[0] == '@') return dir + "/" + arg.substr(1);
    if (arg.size() > 1 && arg[0] == '%') return module_path(arg.substr(1));
    return arg;
}

std::vector<uint8_t> earlier_bytes(const std::string& name) {
    const std::string text = "earlier " + name;
    return std::vector<uint8_t>(text.begin(), text.end());
}

std::set<std::string> files_in(const std::string& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(dir))
        names.insert(fs::relative(entry.path(), dir).string() + (entry.is_directory() ? "/" : ""));
    return names;
}

// The folders of the expected files count as entries too, so that a left-over temporary
// folder (".frames.XXXXXX/") shows up as a difference.
std::set<std::string> with_folders(const std::vector<std::string>& files) {
    std::set<std::string> names;
    for (const std::string& f : files) {
        names.insert(f);
        for (fs::path p = fs::path(f).parent_path(); !p.empty(); p = p.parent_path()) names.insert(p.string() + "/");
    }
    return names;
}

class CommandLine : public ::testing::TestWithParam<Row> {};

TEST_P(CommandLine, ExitStatusMessageAndFiles) {
    const Row& row = GetParam();
    const std::string dir = scratch_dir();
    for (const std::string& f : row.before) {
        fs::create_directories(fs::path(dir + "/" + f).parent_path());
        write_file(dir + "/" + f, earlier_bytes(f));
    }
    std::vector<std::string> args;
    for (const std::string& a : row.args) args.push_back(expand(a, dir));
    const RunResult r = run_gauge_host(args);

    EXPECT_EQ(r.exit_code, row.status) << r.err;
    EXPECT_NE((r.err + r.out).find(row.message), std::string::npos) << "stderr: " << r.err;
    if (row.status != 0) {
        // One message, in the house style.
        EXPECT_EQ(r.err.rfind("gauge-host: ", 0), 0u) << r.err;
    }
    EXPECT_EQ(files_in(dir), with_folders(row.after));
    EXPECT_FALSE(fs::exists("-")) << "a file named - instead of standard output";
    for (const std::string& f : row.before) {
        if (!fs::exists(dir + "/" + f)) continue;
        const bool rewritten = std::find(row.replaced.begin(), row.replaced.end(), f) != row.replaced.end();
        if (rewritten) EXPECT_NE(read_file(dir + "/" + f), earlier_bytes(f)) << f;
        else EXPECT_EQ(read_file(dir + "/" + f), earlier_bytes(f)) << f << " changed";
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, CommandLine, ::testing::ValuesIn(rows()),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

// Standard output is checked like any output: a report lost to a full disk is an error.
TEST(StandardOutput, OnAFullDeviceIsAnError) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"inspect", module_path("Qel_RPM")}, {"check", "--json", module_path("Qel_RPM")},
          {"render", module_path("Qel_RPM"), "-o", "-"}}) {
        SCOPED_TRACE(args[0]);
        const RunResult r = start_gauge_host(args, "/dev/full").wait();
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_NE(r.err.find("cannot write: No space left on device"), std::string::npos) << r.err;
    }
}

// -o - on a terminal would spill a picture's bytes onto the screen.
TEST(StandardOutput, RefusesPicturesOnATerminal) {
    const RunResult r = run_gauge_host_on_terminal({"render", module_path("Qel_RPM"), "-o", "-"});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_NE(r.out.find("gauge-host: -o - would write binary data to the terminal"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("PNG"), std::string::npos);
}

// A file system that fills up while a picture is written: the write fails with the system's
// reason and the earlier file keeps its bytes. The small file system is a tmpfs mounted in
// a mount namespace of its own (unshare), so nothing outside the test sees it; where the
// machine allows no such mount, the test is skipped.
TEST(FullFileSystem, LeavesTheEarlierFiles) {
    const std::string base = scratch_dir();
    const std::string dir = base + "/small";
    fs::create_directories(dir);
    struct Case {
        const char* name;
        std::string command;
        std::string message = "k.png: cannot write: No space left on device";
    };
    const Case cases[] = {
        {"render", std::string(QEL_GAUGE_HOST) + " render " + module_path("Qel_RPM") + " --width 604 -o " + dir + "/k.png"},
        {"sweep", std::string(QEL_GAUGE_HOST) + " sweep " + module_path("Qel_RPM") +
                      " --token 390 --from 0 --to 3000 --seconds 2 -o " + dir + "/k.png --log " + dir + "/k.csv"},
        // A frame is named in its folder, not in the hidden folder the frames are written in.
        {"frames", std::string(QEL_GAUGE_HOST) + " sweep " + module_path("Qel_RPM") +
                       " --token 390 --from 0 --to 3000 --seconds 2 --width 604 -o " + dir + "/frames/",
         "gauge-host: " + dir + "/frames/frame_"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string report = base + "/" + c.name;
        const std::string script = "mount -t tmpfs -o size=64k tmpfs " + dir + " || exit 100; printf 'earlier k.png' > " +
                                   dir + "/k.png; printf 'earlier k.csv' > " + dir + "/k.csv; " + c.command + " 2> " +
                                   report + ".err; echo $? > " + report + ".status; ls -a " + dir + " > " + report +
                                   ".files; cat " + dir + "/k.png > " + report + ".png; cat " + dir + "/k.csv > " + report + ".csv";
        const std::string script_file = report + ".sh";
        const std::vector<uint8_t> script_bytes(script.begin(), script.end());
        write_file(script_file, script_bytes);
        const int status = std::system(("unshare --mount sh " + script_file + " 2>/dev/null").c_str());
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) GTEST_SKIP() << "no tmpfs in a mount namespace here";
        const auto text = [&](const std::string& suffix) {
            const std::vector<uint8_t> bytes = read_file(report + suffix);
            return std::string(bytes.begin(), bytes.end());
        };
        EXPECT_EQ(text(".status"), "1\n");
        EXPECT_NE(text(".err").find(c.message), std::string::npos) << text(".err");
        EXPECT_NE(text(".err").find(": cannot write: No space left on device"), std::string::npos) << text(".err");
        EXPECT_EQ(text(".files"), ".\n..\nk.csv\nk.png\n");  // no temporary file left
        EXPECT_EQ(text(".png"), "earlier k.png");
        EXPECT_EQ(text(".csv"), "earlier k.csv");
    }
}

// Ctrl-C (or SIGTERM) during a long sweep: the process ends by that signal, and the folder holds exactly what
// it held before (no animation under the final name, no temporary file or folder, the old
// bytes intact).
TEST(InterruptedSweep, LeavesWhatWasThereBefore) {
    struct Output {
        const char* name;
        std::string output;
        int signal;
    };
    for (const Output& o : {Output{"gif", "k.gif", SIGINT}, Output{"folder", "frames/", SIGINT},
                            Output{"gif_terminated", "k.gif", SIGTERM}}) {
        SCOPED_TRACE(o.name);
        const std::string dir = scratch_dir() + "/" + o.name;
        fs::create_directories(dir + "/frames");
        write_file(dir + "/k.gif", earlier_bytes("k.gif"));
        write_file(dir + "/k.csv", earlier_bytes("k.csv"));
        write_file(dir + "/frames/frame_0000.png", earlier_bytes("frame"));
        const std::set<std::string> before = files_in(dir);

        RunningHost host = start_gauge_host({"sweep", module_path("Qel_Oil"), "--token", "418", "--from", "0", "--to",
                                             "14400", "--seconds", "600", "--width", "604", "-o", dir + "/" + o.output,
                                             "--log", dir + "/k.csv"});
        ASSERT_GT(host.pid, 0);
        // Wait until the sweep is under way: its temporary files exist beside the outputs.
        bool started = false;
        for (int i = 0; i < 400 && !started; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
            started = files_in(dir).size() > before.size() + 1;
        }
        EXPECT_TRUE(started) << "no temporary output appeared";
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // some frames written
        ASSERT_EQ(kill(host.pid, o.signal), 0);
        const RunResult r = host.wait();
        EXPECT_EQ(r.exit_code, 128 + o.signal) << r.err;
        EXPECT_EQ(files_in(dir), before);
        EXPECT_EQ(read_file(dir + "/k.gif"), earlier_bytes("k.gif"));
        EXPECT_EQ(read_file(dir + "/k.csv"), earlier_bytes("k.csv"));
        EXPECT_EQ(read_file(dir + "/frames/frame_0000.png"), earlier_bytes("frame"));
    }
}

}  // namespace
}  // namespace qel::test

namespace qel::test {
namespace {

// A port that another program serves is refused, naming the port: the server does not share
// it (SO_REUSEPORT would split the requests between the two).
TEST(Serve, APortInUseIsRefusedNamingIt) {
    const int holder = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(holder, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int yes = 1;
    setsockopt(holder, SOL_SOCKET, SO_REUSEPORT, &yes, sizeof yes);  // as a careless server would
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(holder, 4), 0);
    socklen_t size = sizeof address;
    getsockname(holder, reinterpret_cast<sockaddr*>(&address), &size);
    const std::string port = std::to_string(ntohs(address.sin_port));
    const RunResult r = run_gauge_host({"serve", module_path("Qel_RPM"), "--port", port});
    close(holder);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("gauge-host: cannot listen on 127.0.0.1:" + port + ": port " + port + " is in use"),
              std::string::npos)
        << r.err;
}

// An IPv6 address is written in brackets in the address serve prints, and Ctrl-C ends it
// cleanly.
TEST(Serve, AnIpv6AddressIsPrintedInBrackets) {
    const std::string out = scratch_dir() + "/serve.out";
    RunningHost host = start_gauge_host({"serve", module_path("Qel_RPM"), "--bind", "::1", "--port", "0"}, out);
    ASSERT_GT(host.pid, 0);
    std::string printed;
    for (int i = 0; i < 400 && printed.find('\n') == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
        const std::vector<uint8_t> bytes = read_file(out);
        printed.assign(bytes.begin(), bytes.end());
    }
    kill(host.pid, SIGINT);
    const RunResult r = host.wait();
    if (r.err.find("cannot listen on [::1]") != std::string::npos) GTEST_SKIP() << "no IPv6 loopback here: " << r.err;
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(printed.rfind("serving http://[::1]:", 0), 0u) << printed;
}

}  // namespace
}  // namespace qel::test
