// inspect, check and render agree on a module whose records the host refuses: patched
// copies of the built Qel_RPM.gau, each with one fault in its records. Every command
// fails, names the file, and names the field at fault; check fails `records` and does
// not go on to run code that the host would refuse to serve.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "host/format/resources.h"
#include "host/records/gauge_records.h"
#include "run_gauge_host.h"

namespace qel::test {
namespace {

struct Patch {
    uint32_t address;  // guest address at the image's preferred base
    uint32_t value;
};

// Where the faults are written, found in the untouched module.
struct RpmRecords {
    host::PeImage image = host::PeImage::read_file(module_path("Qel_RPM"));
    host::ModuleRecords records = host::read_module_records(image);
    uint32_t root() const { return records.tree.front().address; }
    uint32_t needle() const {
        for (const host::ElementNode& e : records.tree)
            if (e.is_needle()) return e.address;
        throw std::runtime_error("Qel_RPM has no needle");
    }
    // Pixel bytes of the dial picture, far from every record: room for a list of
    // words none of which is null.
    uint32_t scratch() const {
        // The table outlives the entry found in it.
        const host::ResourceTable resources = host::read_resources(image);
        const host::ResourceEntry* dial = resources.find(host::RT_BITMAP, 4096, host::LANG_EN_US);
        if (!dial) throw std::runtime_error("Qel_RPM has no bitmap 4096");
        return image.image_base + dial->data_rva + 4096;
    }
    // `count` non-null words at scratch().
    std::vector<Patch> unended_list(uint32_t count) const {
        std::vector<Patch> words;
        for (uint32_t i = 0; i < count; ++i) words.push_back({scratch() + 4 * i, 0x01010101});
        return words;
    }
};

std::string write_patched(const RpmRecords& rpm, const std::vector<Patch>& patches, const std::string& path) {
    std::vector<uint8_t> bytes = read_file(module_path("Qel_RPM"));
    for (const Patch& p : patches) {
        const uint64_t offset = rpm.image.rva_to_offset(p.address - rpm.image.image_base, 4, "patched word");
        std::memcpy(bytes.data() + offset, &p.value, 4);
    }
    write_file(path, bytes);
    return path;
}

std::string rule_line(const std::string& report, const std::string& rule) {
    std::istringstream lines(report);
    for (std::string line; std::getline(lines, line);)
        if (line.size() > 5 && line.compare(5, rule.size() + 1, rule + " ") == 0) return line;
    return "";
}

TEST(RecordAgreement, InspectCheckAndRenderRefuseTheSameFaultNamingFileAndField) {
    const RpmRecords rpm;
    const uint32_t children = rpm.root() + offsetof(ELEMENT_HEADER, children);
    const uint32_t needle = rpm.needle();
    struct Case {
        const char* fault;
        std::vector<Patch> patches;
        std::string field;  // the piece of every command's message that names the field
    };
    std::vector<Patch> unended_children = rpm.unended_list(host::kRecordLimits.children + 1);
    unended_children.push_back({children, rpm.scratch()});
    std::vector<Patch> unended_failures = rpm.unended_list(2 * (host::kRecordLimits.failures + 1));
    unended_failures.push_back({needle + uint32_t(offsetof(ELEMENT_HEADER, failures)), rpm.scratch()});
    const Case cases[] = {
        {"no calibration rows", {{needle + uint32_t(offsetof(ELEMENT_NEEDLE, curve_rows)), 0}},
         "needle " + host::hex32(needle) + " curve_rows 0; a needle needs 1 to 64 calibration rows"},
        {"a children list without its end", unended_children,
         "static image " + host::hex32(rpm.root()) + " children list at " + host::hex32(rpm.scratch()) +
             " has no null within 64 entries"},
        {"an unknown kind", {{needle + uint32_t(offsetof(ELEMENT_HEADER, kind)), 7}},
         "element " + host::hex32(needle) + " kind is 7"},
        {"a failure list without its end", unended_failures,
         "needle " + host::hex32(needle) + " failures list at " + host::hex32(rpm.scratch()) +
             " has no end pair within 32 entries"},
    };
    const std::string dir = scratch_dir();
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        const std::string path = write_patched(rpm, c.patches, dir + "/case" + std::to_string(n++) + ".gau");

        RunResult inspect = run_gauge_host({"inspect", path});
        EXPECT_EQ(inspect.exit_code, 1) << inspect.err;
        EXPECT_NE(inspect.out.find("error: " + c.field), std::string::npos) << inspect.out;  // in its place
        EXPECT_NE(inspect.out.find("gauge_name: qel_rpm"), std::string::npos);              // the rest still shown
        EXPECT_NE(inspect.err.find(path), std::string::npos) << inspect.err;
        EXPECT_NE(inspect.err.find(c.field), std::string::npos) << inspect.err;

        RunResult check = run_gauge_host({"check", path});
        EXPECT_EQ(check.exit_code, 1);
        const std::string records = rule_line(check.out, "records");
        EXPECT_EQ(records.substr(0, 5), "FAIL ") << check.out;
        EXPECT_NE(records.find(c.field), std::string::npos) << records;
        EXPECT_EQ(rule_line(check.out, "lifecycle").substr(0, 5), "SKIP ") << check.out;

        RunResult render = run_gauge_host({"render", path, "-o", dir + "/never.png"});
        EXPECT_NE(render.exit_code, 0);
        EXPECT_NE(render.err.find(path), std::string::npos) << render.err;
        EXPECT_NE(render.err.find(c.field), std::string::npos) << render.err;
    }
}

}  // namespace
}  // namespace qel::test
