// The man pages, roff for man(7): one for gauge-host and one per command (gauge-host-play),
// each from its CommandDoc. A footer keeps its own line breaks (its tables are laid out
// in columns); every other text is filled by man.
#include <cctype>

#include "host/cli/command_docs.h"

namespace qel::host::cli {
namespace {

// Text as roff shows it as written: a backslash escaped, every '-' a minus sign (so
// that an option copied off the page works), no line taken for a request.
std::string roff(const std::string& text) {
    std::string out;
    bool line_start = true;
    for (char c : text) {
        if (line_start && (c == '.' || c == '\'')) out += "\\&";
        if (c == '\\') out += "\\e";
        else if (c == '-') out += "\\-";
        else out += c;
        line_start = c == '\n';
    }
    return out;
}

std::string upper(std::string text) {
    for (char& c : text) c = char(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

std::string page_name(const CommandDoc& command) {
    return command.name.empty() ? "gauge-host" : "gauge-host-" + command.name;
}

std::string quoted(const std::string& text) { return "\"" + roff(text) + "\""; }

}  // namespace

std::string man_page(const CommandDoc& command, const std::vector<CommandDoc>& all, const std::string& version,
                     const std::string& date) {
    const std::string name = page_name(command);
    std::string page = ".\\\" Written by gauge-host --generate-docs from its own command line options.\n";
    page += ".TH " + upper(roff(name)) + " 1 " + quoted(date) + " " + quoted("gauge-host " + version) +
            " \"User Commands\"\n";
    // The first line of the summary is the whatis entry.
    std::string summary_line = command.summary.substr(0, command.summary.find('\n'));
    if (!summary_line.empty() && summary_line.back() == '.') summary_line.pop_back();
    page += ".SH NAME\n" + roff(name) + " \\- " + roff(summary_line) + "\n";
    page += ".SH SYNOPSIS\n.nh\n.ad l\n" + roff(command.usage) + "\n.ad\n.hy\n";
    std::string description = roff(command.summary);
    for (size_t at = description.find('\n'); at != std::string::npos; at = description.find('\n', at + 5))
        description.replace(at, 1, "\n.PP\n");
    page += ".SH DESCRIPTION\n" + description + "\n";
    if (command.name.empty()) {
        page += ".PP\nEvery command has its own page, and prints its options with \\fB\\-\\-help\\fR.\n";
        page += ".SH COMMANDS\n";
        for (const CommandDoc& sub : all)
            if (!sub.name.empty())
                page += ".TP\n.B " + roff(sub.name) + "\n" + roff(sub.summary) + " (\\fB" + roff(page_name(sub)) +
                        "\\fR(1))\n";
    }
    if (!command.arguments.empty()) {
        page += ".SH ARGUMENTS\n";
        for (const ArgumentDoc& a : command.arguments)
            page += ".TP\n.I " + roff(a.name) + (a.many ? " ..." : "") + "\n" + roff(a.help) + "\n";
    }
    page += ".SH OPTIONS\n";
    for (const OptionDoc& o : command.options) {
        std::string names;
        for (const std::string& n : o.names) names += (names.empty() ? "\\fB" : "\\fR, \\fB") + roff(n);
        names += "\\fR";
        if (!o.value.empty()) names += " \\fI" + roff(o.value) + "\\fR";
        page += ".TP\n" + names + "\n" + roff(o.help) + "\n";
    }
    if (!command.footer.empty()) page += ".SH NOTES\n.nf\n" + roff(command.footer) + "\n.fi\n";
    // The program's summary says what the exit statuses mean, for every command alike.
    const std::string& program = all.front().summary;
    const size_t exit_status = program.find("Exit status: ");
    if (exit_status != std::string::npos) {
        std::string meaning = program.substr(exit_status + 13);
        meaning = meaning.substr(0, meaning.find('\n'));
        page += ".SH EXIT STATUS\n" + roff(meaning) + "\n";
    }
    page += ".SH SEE ALSO\n";
    if (command.name.empty()) {
        std::string pages;
        for (const CommandDoc& sub : all)
            if (!sub.name.empty()) pages += (pages.empty() ? "" : ",\n") + std::string(".BR ") + roff(page_name(sub)) + " (1)";
        page += pages + "\n";
    } else {
        page += ".BR gauge\\-host (1)\n";
    }
    return page;
}

}  // namespace qel::host::cli
