// Fuzz target: the PE image reader and the export, import and relocation directories.
// Input: a whole module file. A HostError is the expected answer to a malformed file;
// anything else escaping (a crash, a sanitizer report, another exception) is a finding.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "host/base/host_error.h"
#include "host/format/pe_directories.h"
#include "host/format/pe_image.h"

using namespace qel::host;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        PeImage image = PeImage::parse(std::vector<uint8_t>(data, data + size));
        // Each directory on its own, so that an error in one does not hide the others.
        try {
            ExportDirectory exports = read_exports(image);
            for (const auto& [name, rva] : exports.named) image.section_at_rva(rva);
        } catch (const HostError&) {
        }
        try {
            require_no_imports(image);
        } catch (const HostError&) {
        }
        try {
            for (uint32_t rva : read_relocations(image)) image.read_at_rva<uint32_t>(rva, "fix-up word");
        } catch (const HostError&) {
        }
        try {
            image.string_at_rva(image.entry_point_rva, "entry point bytes");
        } catch (const HostError&) {
        }
    } catch (const HostError&) {
    }
    return 0;
}
