// The bash and zsh completions: the command names after gauge-host, each command's options
// after a '-', and file names elsewhere (its module, log and output arguments are files;
// after an option that takes a value, the value is most often a file too).
#include "host/cli/command_docs.h"

namespace qel::host::cli {
namespace {

std::string joined_names(const std::vector<OptionDoc>& options, bool only_valued) {
    std::string out;
    for (const OptionDoc& o : options)
        if (!only_valued || o.takes_value)
            for (const std::string& n : o.names) out += (out.empty() ? "" : " ") + n;
    return out;
}

// Inside single quotes in a shell script.
std::string single_quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// An _arguments description: its brackets and colons escaped, one line.
std::string zsh_description(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '[' || c == ']' || c == ':' || c == '\\') out += '\\';
        out += c == '\n' ? ' ' : c;
    }
    return out;
}

}  // namespace

std::string bash_completion(const std::vector<CommandDoc>& all) {
    std::string commands, top_options, cases;
    for (const CommandDoc& c : all) {
        if (c.name.empty()) {
            top_options = joined_names(c.options, false);
            continue;
        }
        commands += (commands.empty() ? "" : " ") + c.name;
        cases += "        " + c.name + ") options=" + single_quoted(joined_names(c.options, false)) +
                 " valued=" + single_quoted(joined_names(c.options, true)) + " ;;\n";
    }
    return "# bash completion for gauge-host, written by gauge-host --generate-docs from its own options.\n"
           "_gauge_host() {\n"
           "    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]} command= i\n"
           "    for ((i = 1; i < COMP_CWORD; i++)); do\n"
           "        if [[ ${COMP_WORDS[i]} != -* ]]; then command=${COMP_WORDS[i]}; break; fi\n"
           "    done\n"
           "    COMPREPLY=()\n"
           "    if [[ -z $command ]]; then\n"
           "        COMPREPLY=($(compgen -W " + single_quoted(commands + " " + top_options) + " -- \"$cur\"))\n"
           "        return 0\n"
           "    fi\n"
           "    local options= valued=\n"
           "    case $command in\n" + cases +
           "        *) return 0 ;;\n"
           "    esac\n"
           "    # An option's value, a module, a log, an output: file names, from complete -o default.\n"
           "    if [[ \" $valued \" == *\" $prev \"* || $cur != -* ]]; then return 0; fi\n"
           "    COMPREPLY=($(compgen -W \"$options\" -- \"$cur\"))\n"
           "}\n"
           "complete -o default -F _gauge_host gauge-host\n";
}

std::string zsh_completion(const std::vector<CommandDoc>& all) {
    std::string out = "#compdef gauge-host\n"
                      "# zsh completion for gauge-host, written by gauge-host --generate-docs from its own options.\n"
                      "local -a commands\n"
                      "commands=(\n";
    std::string top_options;
    for (const CommandDoc& c : all) {
        if (!c.name.empty()) out += "  " + single_quoted(c.name + ":" + zsh_description(c.summary)) + "\n";
        else
            for (const OptionDoc& o : c.options)
                for (const std::string& n : o.names) top_options += "  " + single_quoted(n + ":" + zsh_description(o.help)) + "\n";
    }
    out += ")\n"
           "local -a top_options\n"
           "top_options=(\n" + top_options + ")\n"
           "if (( CURRENT == 2 )); then\n"
           "  if [[ $PREFIX == -* ]]; then _describe -t options 'gauge-host option' top_options\n"
           "  else _describe -t commands 'gauge-host command' commands; fi\n"
           "  return\n"
           "fi\n"
           "local command=${words[2]}\n"
           "shift words\n"
           "(( CURRENT-- ))\n"
           "case $command in\n";
    for (const CommandDoc& c : all) {
        if (c.name.empty()) continue;
        out += "  " + c.name + ")\n    _arguments -s";
        for (const OptionDoc& o : c.options) {
            std::string exclusive;
            for (const std::string& n : o.names) exclusive += (exclusive.empty() ? "" : " ") + n;
            for (const std::string& n : o.names) {
                std::string spec = (o.repeatable ? "*" : "(" + exclusive + ")") + n + "[" + zsh_description(o.help) + "]";
                if (o.takes_value) spec += ":" + zsh_description(o.value) + ":_files";
                out += " \\\n      " + single_quoted(spec);
            }
        }
        int position = 1;
        for (const ArgumentDoc& a : c.arguments) {
            const std::string where = a.many ? "*" : std::to_string(position++);
            out += " \\\n      " + single_quoted(where + ":" + zsh_description(a.help) + ":_files");
        }
        out += "\n    ;;\n";
    }
    return out + "esac\n";
}

}  // namespace qel::host::cli
