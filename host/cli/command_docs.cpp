#include "host/cli/command_docs.h"

#include <memory>

#include "host/base/trimmed.h"
#include "host/cli/version.h"
#include "host/output/output_file.h"

namespace qel::host::cli {
namespace {

const CLI::Formatter& formatter_of(const CLI::App& app) {
    static const CLI::Formatter plain;
    const auto* own = dynamic_cast<const CLI::Formatter*>(app.get_formatter().get());
    return own ? *own : plain;
}

// CLI11's texts without the spaces and line ends its layout puts around them.
std::string layout_free(const std::string& text) { return std::string(trimmed(text, " \n")); }

CommandDoc describe(const CLI::App& app, const std::string& program) {
    const CLI::Formatter& format = formatter_of(app);
    CommandDoc doc;
    doc.name = app.get_parent() ? app.get_name() : "";
    doc.summary = layout_free(app.get_description());
    if (doc.summary.rfind(program + ": ", 0) == 0) doc.summary.erase(0, program.size() + 2);
    const std::string shown = doc.name.empty() ? program : program + " " + doc.name;
    doc.usage = layout_free(format.make_usage(&app, shown));
    if (doc.usage.rfind("Usage: ", 0) == 0) doc.usage.erase(0, 7);
    doc.footer = layout_free(app.get_footer());
    for (const CLI::Option* opt : app.get_options()) {
        if (opt->get_group().empty()) continue;  // hidden, as in --help
        if (opt->get_positional()) {
            doc.arguments.push_back({opt->get_name(), opt->get_description(),
                                     opt->get_items_expected_max() > 1});
            continue;
        }
        OptionDoc o;
        for (const std::string& s : opt->get_snames()) o.names.push_back("-" + s);
        for (const std::string& l : opt->get_lnames()) o.names.push_back("--" + l);
        o.value = layout_free(format.make_option_opts(opt));
        o.help = format.make_option_desc(opt);
        o.takes_value = opt->get_expected_max() != 0;  // a flag expects no value
        o.repeatable = opt->get_expected_max() > 1 || opt->get_multi_option_policy() == CLI::MultiOptionPolicy::TakeAll;
        doc.options.push_back(o);
    }
    return doc;
}

void write_file(const std::string& path, const std::string& text) {
    OutputFile out(path);
    out.write(text);
    out.commit();
}

}  // namespace

std::vector<CommandDoc> command_docs(const CLI::App& app) {
    std::vector<CommandDoc> docs = {describe(app, "gauge-host")};
    for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; }))
        docs.push_back(describe(*sub, "gauge-host"));
    return docs;
}

void write_command_docs(const CLI::App& app, const std::string& dir) {
    const std::vector<CommandDoc> docs = command_docs(app);
    for (const CommandDoc& doc : docs) {
        const std::string page = doc.name.empty() ? "gauge-host.1" : "gauge-host-" + doc.name + ".1";
        write_file(dir + "/" + page, man_page(doc, docs, host_version(), version_date()));
    }
    write_file(dir + "/gauge-host.bash", bash_completion(docs));
    write_file(dir + "/_gauge-host", zsh_completion(docs));
}

}  // namespace qel::host::cli
