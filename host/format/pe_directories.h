// pe_directories.h - the export, import and base-relocation directories of a PeImage.
//
// read_exports: the DLL name and the named exports (name -> RVA). Export names must be
// nul-terminated inside the image; a forwarder (an RVA inside the export directory) is
// rejected, since a gauge module forwards nothing.
// require_no_imports: a gauge module imports nothing, so any import descriptor (or delay
// import) is a ModuleError "module imports NAME from DLL".
// read_relocations: the HIGHLOW fix-up RVAs; only HIGHLOW and ABSOLUTE entries are allowed.
#ifndef QEL_HOST_PE_DIRECTORIES_H
#define QEL_HOST_PE_DIRECTORIES_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "host/format/pe_image.h"

namespace qel::host {

struct ExportDirectory {
    std::string dll_name;
    uint32_t ordinal_base = 0;
    std::map<std::string, uint32_t> named;  // export name -> RVA
};

ExportDirectory read_exports(const PeImage& image);

void require_no_imports(const PeImage& image);

// RVAs of the 32-bit words to which the load delta is added, in directory order.
std::vector<uint32_t> read_relocations(const PeImage& image);

}  // namespace qel::host

#endif
