#include "host/cli/parse_errors.h"

namespace qel::host::cli {
namespace {

// The option an error is about: CLI11 starts its messages with the option's name.
const CLI::Option* option_named_in(const std::string& message, const CLI::App& command) {
    for (const CLI::Option* o : command.get_options()) {
        const std::string name = o->get_name();
        if (!name.empty() && message.compare(0, name.size(), name) == 0 &&
            (message.size() == name.size() || message[name.size()] == ':' || message[name.size()] == ' '))
            return o;
    }
    return nullptr;
}

}  // namespace

std::string what_option_takes(const CLI::Option& o) {
    std::string names;
    for (const std::string& s : o.get_snames()) names += (names.empty() ? "-" : ", -") + s;
    for (const std::string& l : o.get_lnames()) names += (names.empty() ? "--" : ", --") + l;
    if (names.empty()) names = o.get_name(true);  // a positional argument
    const std::string type = o.get_type_size() == 0 ? "" : o.get_type_name();
    return names + (type.empty() || !o.nonpositional() ? "" : " " + type) + ": " + o.get_description();
}

std::string parse_error_text(const CLI::ParseError& error, const CLI::App* command) {
    const std::string message = error.what();
    const CLI::Option* option = command ? option_named_in(message, *command) : nullptr;
    if (!option) return message;
    const std::string name = option->nonpositional() ? option->get_name() : "the " + option->get_name(true);
    if (dynamic_cast<const CLI::RequiredError*>(&error))
        return option->nonpositional() ? name + " is required; " + what_option_takes(*option)
                                       : "no " + option->get_name(true) + " given: " + option->get_description();
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&error)) {
        if (option->count() > 1 && option->get_items_expected_max() == 1)
            return name + " was given " + std::to_string(option->count()) + " times; it takes one value, once: " +
                   what_option_takes(*option);
        return name + " needs a value; " + what_option_takes(*option);
    }
    return message;
}

}  // namespace qel::host::cli
