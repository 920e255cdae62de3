// element_tree.h - reading and validating a gauge's element tree in guest memory.
//
// read_element_tree starts at the root element and follows `children` lists depth
// first (an element, then its children in list order: the drawing order). Every record
// must lie inside the module image, every list must end with its null (or end pair)
// within a bound, the tree must be acyclic and of bounded size, and kinds must be 0, 1
// or 4. A violation is a ModuleError naming the element address and the bad value.
// The records are copies; the host writes back through Guest at the field offsets.
#ifndef QEL_HOST_ELEMENT_TREE_H
#define QEL_HOST_ELEMENT_TREE_H

#include <cstdint>
#include <vector>

#include "frame/gauge_abi.h"
#include "host/guest/guest.h"
#include "host/guest/image_mapping.h"

namespace qel::host {

constexpr uint32_t kMaxElements = 256;
constexpr uint32_t kMaxChildren = 64;
constexpr uint32_t kMaxDepth = 8;
constexpr uint32_t kMaxFailures = 32;
constexpr uint32_t kMaxCurveRows = 64;

struct ElementNode {
    uint32_t address = 0;
    uint32_t depth = 0;                       // 0 for the root
    uint32_t parent = 0;                      // address of the parent, 0 for the root
    ELEMENT_HEADER header{};
    ELEMENT_NEEDLE needle{};                  // valid when header.kind is a needle
    ELEMENT_ICON icon{};                      // valid when header.kind is an icon
    std::vector<FAILURE_RECORD> failures;     // without the end pair
    std::vector<NONLINEARITY> curve;          // needles only
};

std::vector<ElementNode> read_element_tree(const Guest& guest, const MappedImage& image, uint32_t root);

}  // namespace qel::host

#endif
