// extract_seeds - writes the fuzz targets' seed corpora from built modules.
//
// Usage: extract_seeds OUT_DIR MODULE.gau...
// OUT_DIR/pe_image and OUT_DIR/module_load get the module files as they stand,
// OUT_DIR/resources each module's resource section (its RVA in four bytes, then its
// stored bytes), OUT_DIR/version_block and OUT_DIR/dib the version blocks and bitmaps.
// A module that the readers refuse is an error: seeds must be valid files.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "host/base/host_error.h"
#include "host/format/pe_image.h"
#include "host/format/resources.h"

namespace fs = std::filesystem;
using namespace qel::host;

namespace {

void write_file(const fs::path& path, std::span<const uint8_t> head, std::span<const uint8_t> body) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(head.data()), std::streamsize(head.size()));
    out.write(reinterpret_cast<const char*>(body.data()), std::streamsize(body.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

void extract(const fs::path& out_dir, const fs::path& module_path) {
    PeImage image = PeImage::read_file(module_path.string());
    std::string stem = module_path.stem().string();
    write_file(out_dir / "pe_image" / (stem + ".gau"), {}, image.bytes());
    write_file(out_dir / "module_load" / (stem + ".gau"), {}, image.bytes());

    const DataDirectory& dir = image.directory(IMAGE_DIRECTORY_ENTRY_RESOURCE);
    const Section* rsrc = image.section_at_rva(dir.rva);
    if (rsrc == nullptr || rsrc->virtual_address != dir.rva)
        throw FormatError(module_path.string() + ": resource directory does not start a section");
    uint8_t rva[4];
    std::memcpy(rva, &rsrc->virtual_address, 4);
    uint32_t stored = std::min(rsrc->raw_size, rsrc->mapped_size());
    write_file(out_dir / "resources" / (stem + ".rsrc"), rva,
               image.bytes_at_rva(rsrc->virtual_address, stored, "resource section"));

    for (const ResourceEntry& entry : read_resources(image).entries) {
        auto bytes = ResourceTable::data(image, entry);
        if (entry.type.id == RT_VERSION && !entry.type.is_name)
            write_file(out_dir / "version_block" / (stem + ".ver"), {}, bytes);
        if (entry.type.id == RT_BITMAP && !entry.type.is_name)
            write_file(out_dir / "dib" / (stem + "_" + entry.name.to_string() + ".dib"), {}, bytes);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: extract_seeds OUT_DIR MODULE.gau...\n");
        return 2;
    }
    try {
        for (int i = 2; i < argc; ++i) extract(argv[1], argv[i]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "extract_seeds: %s\n", e.what());
        return 1;
    }
    return 0;
}
