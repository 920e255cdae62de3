// The man pages and completions that gauge-host writes of itself (--generate-docs), against
// its own --help: every option that --help lists is on the command's page and completes in
// bash, the pages render with no warning from man, and the completions complete.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/cli/run_gauge_host.h"

namespace qel::test {
namespace {

namespace fs = std::filesystem;

const std::vector<std::string> kCommands = {"render", "inspect", "check", "sweep", "panel", "marks", "play", "serve"};

std::string read_text(const fs::path& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

struct Shell {
    int status = -1;
    std::string out;
};

// Runs a shell command line; standard error joins standard output.
Shell shell(const std::string& command) {
    Shell result;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return result;
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) result.out.append(buffer, n);
    const int status = pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// The docs of the built gauge-host, written once for all the tests here.
const fs::path& docs() {
    static const fs::path dir = [] {
        const fs::path d = scratch_dir() + "/docs";
        fs::create_directories(d);
        const RunResult r = run_gauge_host({"--generate-docs", d.string()});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        return d;
    }();
    return dir;
}

// "--set", "-o", "--output", ... as --help lists them: the names at the start of its option lines.
std::set<std::string> help_option_names(const std::string& help) {
    std::set<std::string> names;
    std::istringstream in(help.substr(0, help.find("\n\n", help.find("Options:"))));
    const std::regex line(R"(^  (-[-a-zA-Z0-9,]+))");
    for (std::string text; std::getline(in, text);) {
        std::smatch m;
        if (!std::regex_search(text, m, line)) continue;
        std::istringstream parts(m[1].str());
        for (std::string name; std::getline(parts, name, ',');) names.insert(name);
    }
    return names;
}

// What bash completes for the words of `line` (the last word is the one completed, "" after a space).
std::vector<std::string> bash_completes(const std::string& line) {
    std::vector<std::string> words;
    std::istringstream in(line);
    for (std::string w; in >> w;) words.push_back(w);
    if (line.back() == ' ') words.push_back("");
    std::string array;
    for (const std::string& w : words) array += " '" + w + "'";
    const fs::path script = docs() / "complete.sh";
    std::ofstream(script) << "source '" << (docs() / "gauge-host.bash").string() << "'\n"
                          << "COMP_WORDS=(" << array << ")\nCOMP_CWORD=" << words.size() - 1
                          << "\n_gauge_host\nprintf '%s\\n' \"${COMPREPLY[@]}\"\ncomplete -p gauge-host\n";
    const Shell r = shell("bash --norc --noprofile '" + script.string() + "'");
    EXPECT_EQ(r.status, 0) << r.out;
    std::vector<std::string> replies;
    std::istringstream out(r.out);
    for (std::string reply; std::getline(out, reply);)
        if (!reply.empty() && reply.rfind("complete ", 0) != 0) replies.push_back(reply);
    EXPECT_NE(r.out.find("complete -o default -F _gauge_host gauge-host"), std::string::npos) << r.out;
    return replies;
}

TEST(CommandDocs, EveryOptionOfHelpIsOnItsManPageAndCompletes) {
    const std::string bash = read_text(docs() / "gauge-host.bash");
    for (const std::string& command : kCommands) {
        const RunResult help = run_gauge_host({command, "--help"});
        const std::set<std::string> names = help_option_names(help.out);
        ASSERT_GT(names.size(), 2u) << command << ": no options found in its --help:\n" << help.out;
        const fs::path page = docs() / ("gauge-host-" + command + ".1");
        ASSERT_TRUE(fs::exists(page)) << page;
        const Shell shown = shell("MANWIDTH=200 man -l '" + page.string() + "' | col -b");
        std::smatch line;
        const std::regex case_line("\n *" + command + "\\) options='([^']*)'");
        ASSERT_TRUE(std::regex_search(bash, line, case_line)) << command << " has no case in the bash completion";
        const std::string completed = " " + line[1].str() + " ";
        for (const std::string& name : names) {
            EXPECT_NE(shown.out.find(name), std::string::npos) << name << " is not on " << page.filename();
            EXPECT_NE(completed.find(" " + name + " "), std::string::npos) << command << " " << name << " does not complete";
        }
    }
}

TEST(CommandDocs, EveryPageRendersWithoutAWarning) {
    std::vector<fs::path> pages;
    for (const fs::directory_entry& e : fs::directory_iterator(docs()))
        if (e.path().extension() == ".1") pages.push_back(e.path());
    ASSERT_EQ(pages.size(), kCommands.size() + 1);
    for (const fs::path& page : pages) {
        // As lintian reads a page: every warning of groff shown, the output thrown away.
        const Shell r = shell("LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z '" +
                              page.string() + "' > /dev/null");
        EXPECT_EQ(r.status, 0) << page.filename();
        EXPECT_EQ(r.out, "") << page.filename();
        const std::string text = read_text(page);
        // The whatis entry: "gauge\-host\-play \- play a recorded ...".
        const std::string name = page.stem().string();
        EXPECT_NE(text.find(".SH NAME\n" + std::regex_replace(name, std::regex("-"), "\\-") + " \\- "), std::string::npos)
            << page.filename();
        EXPECT_NE(text.find(".SH EXIT STATUS\n"), std::string::npos) << page.filename();
    }
    const Shell top = shell("MANWIDTH=200 man -l '" + (docs() / "gauge-host.1").string() + "' | col -b");
    for (const std::string& command : kCommands)
        EXPECT_NE(top.out.find("gauge-host-" + command + "(1)"), std::string::npos) << command << " is not on gauge-host(1)";
}

TEST(CommandDocs, BashCompletesCommandsOptionsAndFiles) {
    struct Case {
        std::string line;
        std::vector<std::string> replies;
    };
    const std::vector<Case> cases = {
        {"gauge-host pl", {"play"}},
        {"gauge-host p", {"panel", "play"}},
        {"gauge-host --ver", {"--version"}},
        {"gauge-host render --wi", {"--width"}},
        {"gauge-host play flight.csv --ti", {"--time"}},
        {"gauge-host serve --li", {"--listen"}},
        {"gauge-host --help ins", {"inspect"}},   // a flag before the command is no command
        {"gauge-host render --width ", {}},       // a value: left to file names (complete -o default)
        {"gauge-host render ", {}},               // the module: a file name
        {"gauge-host rendr --w", {}},             // no such command: nothing made up
    };
    for (const Case& c : cases) EXPECT_EQ(bash_completes(c.line), c.replies) << c.line;
}

// zsh completes through its own line editor: an interactive zsh on a pseudo-terminal (zpty)
// is given the line and a TAB, and the line it has then is what it completed.
TEST(CommandDocs, ZshCompletesCommandsAndOptions) {
    struct Case {
        std::string typed, completed;
    };
    const std::vector<Case> cases = {
        {"gauge-host pl", "gauge-host play "},
        {"gauge-host --vers", "gauge-host --version "},
        {"gauge-host render --overl", "gauge-host render --overlay "},
        {"gauge-host marks --tol", "gauge-host marks --tolerance "},
    };
    const fs::path dir = docs();
    for (const Case& c : cases) {
        const fs::path script = dir / "zsh_complete.zsh";
        std::ofstream(script) << "zmodload zsh/zpty\n"
                              << "zpty z 'zsh -f -i'\n"
                              << "zpty -w z 'PS1=\"\"; fpath=(" << dir.string()
                              << " $fpath); autoload -U compinit; compinit -u -D; gauge-host() { : }'\n"
                              << "sleep 0.5\n"
                              << "zpty -w -n z '" << c.typed << "'$'\\t'\n"
                              << "sleep 1\n"
                              << "zpty -w z ' # END'\n"
                              << "local out\n"
                              << "zpty -r z out '*# END*'\n"  // all it wrote up to the line typed last
                              << "zpty -d z\n"
                              << "print -r -- \"$out\"\n";
        const Shell r = shell("timeout 20 zsh -f '" + script.string() + "'");
        // The screen's last line as it shows: escapes and returns dropped, backspaces applied
        // (the space after a completed word is taken back when a space is typed after it).
        std::string out;
        for (char ch : std::regex_replace(r.out, std::regex("\x1b\\[[0-9;?]*[a-zA-Z]|\r|\x07"), ""))
            if (ch != '\b') out += ch;
            else if (!out.empty()) out.pop_back();
        EXPECT_NE(out.find(c.completed + "# END"), std::string::npos) << c.typed << " gave:\n" << out;
    }
}

TEST(CommandDocs, AFolderThatCannotTakeThemIsAnError) {
    const RunResult r = run_gauge_host({"--generate-docs", scratch_dir() + "/no/such/folder"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("no/such/folder/gauge-host.1: "), std::string::npos) << r.err;
}

}  // namespace
}  // namespace qel::test
