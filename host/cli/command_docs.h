// command_docs.h - the man pages and shell completions of gauge-host, made from the very
// CLI11 commands and options that parse its command line and print its --help, so that an
// option added to a command appears in all of them with no other change. The build runs
// `gauge-host --generate-docs DIR` (hidden from --help), which writes into DIR:
//   gauge-host.1, gauge-host-COMMAND.1 ...   man pages, roff (the package compresses them)
//   gauge-host.bash                          bash completion (installed as "gauge-host")
//   _gauge-host                              zsh completion
// An option whose group is empty is hidden, as in --help, and left out here too.
#ifndef QEL_HOST_CLI_COMMAND_DOCS_H
#define QEL_HOST_CLI_COMMAND_DOCS_H

#include <CLI/CLI.hpp>

#include <string>
#include <vector>

namespace qel::host::cli {

struct OptionDoc {
    std::vector<std::string> names;  // "-o", "--output"
    std::string value;               // what --help shows after the names ("OUT REQUIRED"); "" for a flag
    std::string help;
    bool takes_value = false;
    bool repeatable = false;
};

struct ArgumentDoc {
    std::string name;  // "module"
    std::string help;
    bool many = false;
};

struct CommandDoc {
    std::string name;   // "render"; "" for gauge-host itself
    std::string summary;
    std::string usage;  // "gauge-host render [OPTIONS] module"
    std::vector<ArgumentDoc> arguments;
    std::vector<OptionDoc> options;
    std::string footer;
};

// gauge-host itself first, then each command in the order --help lists them.
std::vector<CommandDoc> command_docs(const CLI::App& app);

std::string man_page(const CommandDoc& command, const std::vector<CommandDoc>& all, const std::string& version,
                     const std::string& date);
std::string bash_completion(const std::vector<CommandDoc>& all);
std::string zsh_completion(const std::vector<CommandDoc>& all);

// Writes every file above into `dir` (which must exist), each whole or not at all.
// Throws HostError when one cannot be written.
void write_command_docs(const CLI::App& app, const std::string& dir);

}  // namespace qel::host::cli

#endif
