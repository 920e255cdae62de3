// output_check.h - whether an output may be written where the user named it, asked once
// before any work starts: standard output ("-") is no place for binary data when it is a
// terminal, a file's name ends in its format's extension (a device or a pipe takes any
// name), and no output is an input's file or another output's (output_clash).
// Each refusal is one message that names the output; the command makes it a usage error.
#ifndef QEL_HOST_OUTPUT_OUTPUT_CHECK_H
#define QEL_HOST_OUTPUT_OUTPUT_CHECK_H

#include <optional>
#include <string>
#include <vector>

#include "host/output/output_file.h"

namespace qel::host {

// What an output is written as.
struct OutputFormat {
    std::string extension;  // ".png", in lower case
    std::string writer;     // what writes it there: "render writes PNG pictures", "--log writes CSV"
    bool binary = true;     // refused on a terminal
};

// "-o - would write binary data to the terminal; ...", or none where `output` is not "-" or
// standard output is no terminal.
std::optional<std::string> terminal_refusal(const NamedPath& output);

// "x.gif: render writes PNG pictures: name a .png file, or - for standard output", or none
// where `path` is "-", a device, a pipe or a name with the format's extension.
std::optional<std::string> format_refusal(const std::string& path, const OutputFormat& format);

// The first reason `output` may not be written as `format` beside `inputs` and the command's
// `other_outputs`: binary data for a terminal, then its format, then a clash.
std::optional<std::string> output_refusal(const NamedPath& output, const OutputFormat& format,
                                          const std::vector<NamedPath>& inputs,
                                          const std::vector<NamedPath>& other_outputs = {});

}  // namespace qel::host

#endif
