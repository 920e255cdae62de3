// guest_module.h - one built gauge module laid out in an emulated guest, with its records
// reachable by guest address: Linkage, the gauge header, the element tree, the needles.
//
// The module file comes from QEL_MODULE_DIR. Loading maps the image (relocated when
// `base` is not the preferred ImageBase) and stores the host's PANELS address in the
// first ImportTable entry, as the host does before it calls any gauge routine. Records
// are read straight out of guest memory through the ABI header's own declarations.
#ifndef QEL_TESTS_MODULES_GUEST_MODULE_H
#define QEL_TESTS_MODULES_GUEST_MODULE_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/format/dib.h"
#include "frame/gauge_abi.h"
#include "host/guest/guest.h"
#include "host/guest/image_mapping.h"
#include "host/format/pe_directories.h"
#include "host/format/pe_image.h"
#include "host/format/resources.h"
#include "tests/support/module_files.h"

namespace qel::test {


// A base other than every module's ImageBase: records read there have been relocated.
constexpr uint32_t kRelocatedBase = 0x30000000;

// Host fields of a record start zero.
template <size_t N> bool all_zero(const uint32_t (&words)[N]) {
    for (uint32_t w : words)
        if (w != 0) return false;
    return true;
}

struct NeedleRecord {
    uint32_t address = 0;  // guest address of the ELEMENT_NEEDLE
    ELEMENT_NEEDLE needle{};
    std::vector<NONLINEARITY> rows;
};

class GuestModule {
public:
    // base 0 loads at the module's preferred ImageBase.
    explicit GuestModule(const std::string& file_name, uint32_t base = 0)
        : image(host::PeImage::read_file(module_path(file_name))),
          exports(host::read_exports(image)),
          guest(std::make_unique<host::Guest>()) {
        mapped = host::map_image(*guest, image, base == 0 ? image.image_base : base);
        import_table = export_address("ImportTable");
        linkage_address = export_address("Linkage");
        guest->write_value<uint32_t>(import_table + offsetof(IMPORT_ENTRY, service_table), host::kPanelsAddress);
    }

    host::PeImage image;
    host::ExportDirectory exports;
    std::unique_ptr<host::Guest> guest;
    host::MappedImage mapped;
    uint32_t import_table = 0;
    uint32_t linkage_address = 0;

    uint32_t export_address(const std::string& name) const {
        auto it = exports.named.find(name);
        if (it == exports.named.end()) throw host::ModuleError("module exports no " + name);
        return mapped.base + it->second;
    }
    template <class T> T read(uint32_t address) const { return guest->read<T>(address); }

    MODULE_LINKAGE linkage() const { return read<MODULE_LINKAGE>(linkage_address); }
    uint32_t gauge_header_address() const { return linkage().gauge_headers[0].address; }
    GAUGEHDR gauge_header() const { return read<GAUGEHDR>(gauge_header_address()); }
    uint32_t root_address() const { return read<uint32_t>(gauge_header().element_list.address); }
    ELEMENT_HEADER root() const { return read<ELEMENT_HEADER>(root_address()); }

    // The root's children list, without its ending null.
    std::vector<uint32_t> children() const {
        std::vector<uint32_t> out;
        uint32_t list = root().children.address;
        for (uint32_t i = 0; i < 16; ++i) {
            uint32_t child = read<uint32_t>(list + 4 * i);
            if (child == 0) return out;
            out.push_back(child);
        }
        throw host::ModuleError("children list has no ending null within 16 entries");
    }

    NeedleRecord needle_at(uint32_t address) const {
        NeedleRecord r{address, read<ELEMENT_NEEDLE>(address), {}};
        for (uint32_t i = 0; i < r.needle.curve_rows; ++i)
            r.rows.push_back(read<NONLINEARITY>(r.needle.curve.address + i * uint32_t(sizeof(NONLINEARITY))));
        return r;
    }
    NeedleRecord child_needle(size_t index) const { return needle_at(children().at(index)); }

    // The image's executable sections, as guest address ranges.
    bool in_code(uint32_t address) const {
        for (const host::Section& s : image.sections)
            if ((s.characteristics & host::IMAGE_SCN_MEM_EXECUTE) && address >= mapped.base + s.virtual_address &&
                address < mapped.base + s.virtual_address + s.mapped_size())
                return true;
        return false;
    }
};

// Bitmap resource `id` (language 1033) of a module image, decoded; throws if absent.
inline host::DecodedBitmap module_bitmap(const host::PeImage& image, uint32_t id) {
    host::ResourceTable table = host::read_resources(image);
    const host::ResourceEntry* entry = table.find(host::RT_BITMAP, id, host::LANG_EN_US);
    if (entry == nullptr) throw host::ModuleError("no bitmap resource " + std::to_string(id));
    return host::decode_dib(host::ResourceTable::data(image, *entry));
}

}  // namespace qel::test

#endif
