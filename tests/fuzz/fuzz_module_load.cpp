// Fuzz target: the whole load of a module, up to its first lifecycle call.
// Input: a whole module file. The steps are the host's: parse, check exports and imports,
// map (relocated to a base other than the module's own, so the fix-ups run too), DllMain
// in the guest, linkage, the gauge header and its name, the element tree as the query
// service reads it, every bitmap the tree names and the version block.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "host/panel/gauge_module.h"
#include "host/base/host_error.h"
#include "host/format/version_block.h"

using namespace qel::host;

namespace {

// A base no module asks for, clear of the host's pages and the stack.
constexpr uint32_t kLoadBase = 0x20000000;
// DllMain is a few instructions; a small budget keeps endless guest loops cheap.
constexpr uint64_t kBudget = 20000;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        PeImage image = PeImage::parse(std::vector<uint8_t>(data, data + size));
        LoadOptions options;
        options.base = kLoadBase;
        options.instruction_budget = kBudget;
        auto module = GaugeModule::load_image(std::move(image), options);
        module->gauge_name();
        for (const ElementNode& node : module->element_tree()) module->bitmap(node.header.bitmap_id);
        if (const ResourceEntry* version = module->resources().find(RT_VERSION, 1, LANG_EN_US))
            decode_version_block(ResourceTable::data(module->image(), *version));
    } catch (const HostError&) {
    }
    return 0;
}
