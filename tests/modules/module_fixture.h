// module_fixture.h - what the module tests share on top of GuestModule (guest_module.h):
// the four module files, the parsed image of each (cached per process), and LoadedModule,
// a GuestModule that also serves lookup_var from a token table and runs routines with a
// fresh trace, so a test can say which services a routine called and what it wrote.
#ifndef QEL_TESTS_MODULES_MODULE_FIXTURE_H
#define QEL_TESTS_MODULES_MODULE_FIXTURE_H

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/modules/guest_module.h"

namespace qel::test {

// A gtest parameter name from a module file name: "Qel_Volts_Warn".
inline std::string module_test_name(const std::string& file_name) { return file_name.substr(0, file_name.find('.')); }

inline const host::PeImage& module_image(const std::string& file_name) {
    static std::map<std::string, std::unique_ptr<host::PeImage>> cache;
    auto& slot = cache[file_name];
    if (!slot) slot = std::make_unique<host::PeImage>(host::PeImage::read_file(module_path(file_name)));
    return *slot;
}

class LoadedModule : public GuestModule {
public:
    // base 0: the image's preferred base. lookup_var fills a variable's `value` from
    // `tokens`; a token missing there leaves the variable as it was.
    explicit LoadedModule(const std::string& file_name, uint32_t base = 0) : GuestModule(file_name, base) {
        guest->set_service_handler([this](const host::ServiceCall& call) {
            if (call.position != PANELS_lookup_var) return;
            auto value = tokens.find(read<uint32_t>(call.args[0] + offsetof(MODULE_VAR, token)));
            if (value != tokens.end()) guest->write_value(call.args[0] + offsetof(MODULE_VAR, value), value->second);
        });
    }

    std::map<uint32_t, double> tokens;

    // ImportTable as the module defines it, before the host stores PANELS into it.
    std::vector<IMPORT_ENTRY> import_table_as_defined() const {
        std::vector<IMPORT_ENTRY> entries;
        for (uint32_t rva = import_table - mapped.base; entries.size() < 16; rva += sizeof(IMPORT_ENTRY)) {
            entries.push_back(image.read_at_rva<IMPORT_ENTRY>(rva, "ImportTable entry"));
            if (entries.back().service_id == 0) break;
        }
        return entries;
    }
    // Stores a PANELS address into the first ImportTable entry, as the host does at load.
    void set_panels(uint32_t panels_address) {
        guest->write_value<uint32_t>(import_table + offsetof(IMPORT_ENTRY, service_table), panels_address);
    }
    uint32_t entry_point() const { return mapped.base + image.entry_point_rva; }
    uint32_t root_variable_address() const { return gauge_header().element_list.address; }
    ELEMENT_HEADER element(uint32_t address) const { return read<ELEMENT_HEADER>(address); }

    // A null-ended list of 32-bit words, without the null.
    std::vector<uint32_t> pointer_list(uint32_t address) const {
        std::vector<uint32_t> out;
        for (uint32_t word; out.size() < 64 && (word = read<uint32_t>(address)) != 0; address += 4) out.push_back(word);
        return out;
    }
    // The section an address lies in, or null.
    const host::Section* section_of(uint32_t address) const {
        return mapped.contains(address) ? image.section_at_rva(address - mapped.base) : nullptr;
    }

    // Calls a routine with a fresh trace; the Guest checks the stdcall contract.
    host::CallResult call(const std::string& routine, uint32_t address, std::vector<uint32_t> args = {}) {
        guest->trace().clear();
        return guest->call(routine, address, args);
    }
    const host::GuestTrace& trace() const { return guest->trace(); }
};

}  // namespace qel::test

#endif
