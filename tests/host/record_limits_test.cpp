// The record reader at each bound of its limits table: records built in memory, each case
// at the bound (read whole, no problem) and one past it (the problem, whose message prints
// the bound); and records that end exactly at the image's last byte, and one byte past it.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "host/records/gauge_records.h"
#include "host/records/record_limits.h"
#include "host/records/record_source.h"

namespace qel::host {
namespace {

const RecordLimits& kLimits = kRecordLimits;
constexpr uint32_t kBase = 0x10000000;

// Records laid one after another from kBase; `trim` bytes cut off the image's end.
class Image {
public:
    template <class T>
    uint32_t add(const T& record) {
        const uint32_t at = kBase + uint32_t(bytes_.size());
        bytes_.resize(bytes_.size() + sizeof(T));
        std::memcpy(bytes_.data() + (at - kBase), &record, sizeof(T));
        return at;
    }
    uint32_t add_bytes(const std::string& text) {
        const uint32_t at = kBase + uint32_t(bytes_.size());
        bytes_.insert(bytes_.end(), text.begin(), text.end());
        return at;
    }
    // A null-ended list of words.
    uint32_t add_list(const std::vector<uint32_t>& words) {
        const uint32_t at = kBase + uint32_t(bytes_.size());
        for (uint32_t w : words) add(w);
        add(uint32_t(0));
        return at;
    }
    std::vector<uint8_t> bytes(size_t trim = 0) const { return {bytes_.begin(), bytes_.end() - long(trim)}; }

private:
    std::vector<uint8_t> bytes_;
};

class MemorySource final : public RecordSource {
public:
    explicit MemorySource(std::vector<uint8_t> bytes)
        : RecordSource(kBase, uint32_t(bytes.size())), bytes_(std::move(bytes)) {}

protected:
    void copy(uint32_t address, void* out, uint64_t length) const override {
        std::memcpy(out, bytes_.data() + (address - kBase), length);
    }

private:
    std::vector<uint8_t> bytes_;
};

ELEMENT_STATIC_IMAGE static_image(uint32_t children = 0, uint32_t failures = 0) {
    ELEMENT_STATIC_IMAGE e{};
    e.header.kind = ELEMENT_KIND_STATIC_IMAGE;
    e.header.children.address = children;
    e.header.failures.address = failures;
    return e;
}

ELEMENT_NEEDLE needle(uint32_t curve, uint32_t rows) {
    ELEMENT_NEEDLE n{};
    n.header.kind = ELEMENT_KIND_NEEDLE;
    n.curve.address = curve;
    n.curve_rows = rows;
    return n;
}

uint32_t add_curve(Image& image, uint32_t rows) {
    uint32_t at = 0;
    for (uint32_t i = 0; i < rows; ++i) {
        const uint32_t row = image.add(NONLINEARITY{.point = {int32_t(10 + i), 5}, .value = double(i), .degrees = 0});
        if (i == 0) at = row;
    }
    return at;
}

static_assert(sizeof(ELEMENT_NEEDLE) == 224 && sizeof(NONLINEARITY) == 24);  // as the messages below count them

struct Built {
    Image image;
    uint32_t root = 0;
    size_t trim = 0;
};

// A chain `levels` deep below the root, built from its deepest element up.
Built chain(uint32_t levels) {
    Built b;
    uint32_t below = b.image.add(static_image());
    for (uint32_t i = 0; i < levels; ++i) below = b.image.add(static_image(b.image.add_list({below})));
    b.root = below;
    return b;
}

// A root with `children` children.
Built wide(uint32_t children) {
    Built b;
    std::vector<uint32_t> kids;
    for (uint32_t i = 0; i < children; ++i) kids.push_back(b.image.add(static_image()));
    b.root = b.image.add(static_image(b.image.add_list(kids)));
    return b;
}

// A root over `parents` elements of `each` children: 1 + parents * (1 + each) elements.
Built tree_of(uint32_t parents, uint32_t each, uint32_t extra) {
    Built b;
    std::vector<uint32_t> tops;
    for (uint32_t p = 0; p < parents; ++p) {
        std::vector<uint32_t> kids;
        for (uint32_t i = 0; i < each + (p == 0 ? extra : 0); ++i) kids.push_back(b.image.add(static_image()));
        tops.push_back(b.image.add(static_image(b.image.add_list(kids))));
    }
    b.root = b.image.add(static_image(b.image.add_list(tops)));
    return b;
}

// A root whose failure list holds `pairs` pairs before its end pair, the image ending
// with that end pair.
Built failures(uint32_t pairs, size_t trim = 0) {
    Built b;
    b.root = b.image.add(static_image(0, kBase + uint32_t(sizeof(ELEMENT_STATIC_IMAGE))));
    for (uint32_t i = 0; i <= pairs; ++i)
        b.image.add(FAILURE_RECORD{.failure_key = i == pairs ? 0 : 20 + i, .failure_action = 1});
    b.trim = trim;
    return b;
}

// A needle of `rows` calibration rows whose table is the image's last bytes.
Built needle_with_curve(uint32_t rows, size_t trim = 0) {
    Built b;
    const uint32_t curve = kBase + uint32_t(sizeof(ELEMENT_NEEDLE));
    b.root = b.image.add(needle(curve, rows));
    add_curve(b.image, rows);
    b.trim = trim;
    return b;
}

// A root whose children list (two children, then its null) is the image's last bytes.
Built children_last(size_t trim) {
    Built b;
    const uint32_t first = b.image.add(static_image()), second = b.image.add(static_image());
    b.root = b.image.add(static_image(kBase + 3 * uint32_t(sizeof(ELEMENT_STATIC_IMAGE))));
    b.image.add_list({first, second});
    b.trim = trim;
    return b;
}

// A needle record that is the image's last bytes.
Built needle_last(size_t trim) {
    Built b;
    const uint32_t curve = add_curve(b.image, 2);
    b.root = b.image.add(needle(curve, 2));
    b.trim = trim;
    return b;
}

struct LimitCase {
    const char* name;
    std::function<Built()> build;
    size_t elements;           // read, when sound
    const char* problem;       // empty: sound; else in the first problem's message
};

std::ostream& operator<<(std::ostream& os, const LimitCase& c) { return os << c.name; }

// The messages name the bounds as the table holds them (8 levels, 64 children, 256
// elements, 32 failure pairs, 1 to 64 rows, 256 name bytes), written out here so that a
// table changed without its message, or a message without its table, is caught.
const LimitCase kCases[] = {
    {"depth_at_the_bound", [] { return chain(kLimits.depth); }, kLimits.depth + 1, ""},
    {"depth_one_past", [] { return chain(kLimits.depth + 1); }, 0, "lies more than 8 levels deep"},
    {"children_at_the_bound", [] { return wide(kLimits.children); }, kLimits.children + 1, ""},
    {"children_one_past", [] { return wide(kLimits.children + 1); }, 0, "has no null within 64 entries"},
    // 1 + 5 * 51 = 256 elements, then one more.
    {"elements_at_the_bound", [] { return tree_of(5, 50, 0); }, kLimits.elements, ""},
    {"elements_one_past", [] { return tree_of(5, 50, 1); }, 0, "the element tree holds at most 256 elements"},
    {"failures_at_the_bound", [] { return failures(kLimits.failures); }, 1, ""},
    {"failures_one_past", [] { return failures(kLimits.failures + 1); }, 0, "has no end pair within 32 entries"},
    {"curve_rows_at_the_top", [] { return needle_with_curve(kLimits.max_curve_rows); }, 1, ""},
    {"curve_rows_one_past_the_top", [] { return needle_with_curve(kLimits.max_curve_rows + 1); }, 0,
     "curve_rows 65; a needle needs 1 to 64 calibration rows"},
    {"curve_rows_at_the_bottom", [] { return needle_with_curve(kLimits.min_curve_rows); }, 1, ""},
    {"curve_rows_one_under_the_bottom", [] { return needle_with_curve(kLimits.min_curve_rows - 1); }, 0,
     "curve_rows 0; a needle needs 1 to 64 calibration rows"},
    // The image's last bytes: the curve table, a needle record, a children list's null, a
// failure list's end pair.
    {"curve_ending_at_the_image_end", [] { return needle_with_curve(9); }, 1, ""},
    {"curve_one_byte_past_the_image_end", [] { return needle_with_curve(9, 1); }, 0,
     "curve: 216 bytes at 0x100000e0 lie outside the module image"},
    {"needle_ending_at_the_image_end", [] { return needle_last(0); }, 1, ""},
    {"needle_one_byte_past_the_image_end", [] { return needle_last(1); }, 0, "record: 224 bytes at 0x10000030 lie outside"},
    {"children_ending_at_the_image_end", [] { return children_last(0); }, 3, ""},
    {"children_one_byte_past_the_image_end", [] { return children_last(1); }, 0, "children list entry 2: 4 bytes at"},
    {"failures_ending_at_the_image_end", [] { return failures(3); }, 1, ""},
    {"failures_one_byte_past_the_image_end", [] { return failures(3, 1); }, 0, "failures list entry 3: 8 bytes at"},
};

class RecordLimitsTest : public ::testing::TestWithParam<LimitCase> {};

TEST_P(RecordLimitsTest, AtTheBoundAndOnePast) {
    const LimitCase& c = GetParam();
    const Built b = c.build();
    const MemorySource source(b.image.bytes(b.trim));
    const ElementTree tree = read_element_tree(source, b.root);
    if (std::string(c.problem).empty()) {
        EXPECT_TRUE(tree.sound()) << tree.problems.front().message();
        EXPECT_EQ(tree.size(), c.elements);
    } else {
        ASSERT_FALSE(tree.sound());
        EXPECT_NE(tree.problems.front().message().find(c.problem), std::string::npos) << tree.problems.front().message();
    }
}

INSTANTIATE_TEST_SUITE_P(Records, RecordLimitsTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The gauge name: as long as the bound, one byte longer, and its nul the image's last byte.
TEST(RecordLimits, TheGaugeNameAtItsBoundAndAtTheImageEnd) {
    struct Case {
        size_t length;
        size_t trim;     // bytes cut off after the nul
        const char* problem;
    };
    const Case cases[] = {
        {kLimits.gauge_name, 0, ""},
        {kLimits.gauge_name + 1, 0, "gauge_name at 0x10000000 has no nul within 256 bytes"},
        {5, 0, ""},
        {5, 1, "gauge_name: 1 byte at 0x10000005 lies outside the module image"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.length << " bytes, " << c.trim << " cut");
        Image image;
        const std::string name(c.length, 'q');
        GAUGEHDR header{};
        header.gauge_name.address = image.add_bytes(name + '\0');
        const MemorySource source(image.bytes(c.trim));
        if (std::string(c.problem).empty()) {
            EXPECT_EQ(read_gauge_name(source, header), name);
        } else {
            try {
                read_gauge_name(source, header);
                ADD_FAILURE() << "read a name of " << c.length << " bytes";
            } catch (const HostError& e) {
                EXPECT_NE(std::string(e.what()).find(c.problem), std::string::npos) << e.what();
            }
        }
    }
}

}  // namespace
}  // namespace qel::host
