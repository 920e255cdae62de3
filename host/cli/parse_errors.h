// parse_errors.h - the option parser's (CLI11's) errors told in the tool's own words: each
// names the option and what it takes, from the option's own entry in its command's table
// (its names, its value's type and its help), so a message never shows the parser's
// wording ("1 required OUT missing", "At Most 1 required but received 2").
// Errors our validators wrote ("--width: 0 is out of range: ...") pass through as they are.
#ifndef QEL_HOST_CLI_PARSE_ERRORS_H
#define QEL_HOST_CLI_PARSE_ERRORS_H

#include <CLI/CLI.hpp>

#include <string>

namespace qel::host::cli {

// The message for a parse error of `command` (null: before a command was named).
std::string parse_error_text(const CLI::ParseError& error, const CLI::App* command);

// "-o, --output OUT: the file to write, ..." : an option's names, its value and its help.
std::string what_option_takes(const CLI::Option& option);

}  // namespace qel::host::cli

#endif
