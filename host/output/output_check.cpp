#include "host/output/output_check.h"

#include <unistd.h>

namespace qel::host {

std::optional<std::string> terminal_refusal(const NamedPath& output) {
    if (output.path != "-" || ::isatty(STDOUT_FILENO) != 1) return std::nullopt;
    return output.role + " - would write binary data to the terminal; redirect standard output or name a file";
}

std::optional<std::string> format_refusal(const std::string& path, const OutputFormat& format) {
    if (path == "-" || is_device_or_pipe(path) || lower_case_extension(path) == format.extension) return std::nullopt;
    return path + ": " + format.writer + ": name a " + format.extension + " file, or - for standard output";
}

std::optional<std::string> output_refusal(const NamedPath& output, const OutputFormat& format,
                                          const std::vector<NamedPath>& inputs,
                                          const std::vector<NamedPath>& other_outputs) {
    if (format.binary)
        if (std::optional<std::string> refusal = terminal_refusal(output)) return refusal;
    if (std::optional<std::string> refusal = format_refusal(output.path, format)) return refusal;
    std::vector<NamedPath> outputs{output};
    outputs.insert(outputs.end(), other_outputs.begin(), other_outputs.end());
    return output_clash(inputs, outputs);
}

}  // namespace qel::host
