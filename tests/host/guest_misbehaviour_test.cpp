// A real module whose lifecycle routine misbehaves: the first bytes of one routine of the
// tachometer are replaced with a short faulty sequence, the module is loaded relocated,
// and the host must stop the routine with an error that names it and the guest address.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "host/panel/gauge_module.h"
#include "tests/support/module_files.h"
#include "host/base/host_error.h"

namespace qel::host {
namespace {

constexpr uint32_t kLoadBase = 0x20000000;
constexpr uint64_t kBudget = 100000;

struct Misbehaviour {
    const char* name;
    size_t header_field;                            // offset of the routine pointer in GAUGEHDR
    std::vector<uint8_t> code;                      // written over the routine's first bytes
    std::function<void(GaugeModule&)> call;
    std::function<std::string(uint32_t)> expected;  // the whole message, given the routine's address
};

std::ostream& operator<<(std::ostream& os, const Misbehaviour& m) { return os << m.name; }

const Misbehaviour kCases[] = {
    {"endless_loop", offsetof(GAUGEHDR, update_routine), {0xeb, 0xfe},  // jmp $
     [](GaugeModule& m) { m.update(); },
     [](uint32_t at) {
         return "routine 'update_routine' exhausted its instruction budget of 100000 instructions at EIP " + hex32(at);
     }},
    {"read_outside_image_and_stack", offsetof(GAUGEHDR, draw_routine),
     {0xa1, 0x00, 0x00, 0x00, 0x70, 0xc3},  // mov eax, [0x70000000]; ret
     [](GaugeModule& m) { m.draw(); },
     [](uint32_t at) {
         return "routine 'draw_routine' faulted: read from unmapped guest address 0x70000000 at EIP " + hex32(at) +
                " (mov eax, dword ptr [0x70000000])";
     }},
    {"write_outside_image_and_stack", offsetof(GAUGEHDR, query_routine),
     {0xa3, 0x00, 0x00, 0x00, 0x70, 0xc3},  // mov [0x70000000], eax; ret
     [](GaugeModule& m) { m.query(); },
     [](uint32_t at) {
         return "routine 'query_routine' faulted: write to unmapped guest address 0x70000000 at EIP " + hex32(at) +
                " (mov dword ptr [0x70000000], eax)";
     }},
    {"unbalanced_stack", offsetof(GAUGEHDR, install_routine), {0xc3},  // ret, leaving its argument
     [](GaugeModule& m) { m.install(0); },
     [](uint32_t at) {
         return "routine 'install_routine' at " + hex32(at) +
                " broke the stdcall contract: it took 1 argument(s), so the stack should rise by 8 bytes on return, "
                "but it rose by 4";
     }},
    {"panels_position_not_served", offsetof(GAUGEHDR, generate_routine),
     {0xff, 0x15, 0x78, 0x00, 0x01, 0x00, 0xc3},  // call [PANELS + 30 * 4]; ret
     [](GaugeModule& m) { m.generate(0); },
     [](uint32_t at) {
         return "routine 'generate_routine' called PANELS position 30, which is not a service this host offers "
                "(return address " + hex32(at + 6) + ")";
     }},
};

class GuestMisbehaviour : public ::testing::TestWithParam<Misbehaviour> {};

TEST_P(GuestMisbehaviour, StopsTheRoutineAndNamesItAndTheAddress) {
    const Misbehaviour& c = GetParam();
    std::vector<uint8_t> bytes = test::read_module_bytes("Qel_RPM");

    // Find the routine through Linkage -> GAUGEHDR in the file, and patch its first bytes.
    PeImage image = PeImage::parse(bytes);
    auto at_address = [&](uint32_t address) { return image.rva_to_offset(address - image.image_base, 4, "test"); };
    auto word_at = [&](uint64_t offset) {
        uint32_t v;
        std::memcpy(&v, &bytes.at(offset), 4);
        return v;
    };
    uint32_t linkage = image.image_base + read_exports(image).named.at("Linkage");
    uint32_t header = word_at(at_address(linkage) + offsetof(MODULE_LINKAGE, gauge_headers));
    uint32_t routine = word_at(at_address(header) + c.header_field);
    std::memcpy(&bytes.at(image.rva_to_offset(routine - image.image_base, c.code.size(), "routine")), c.code.data(),
                c.code.size());

    LoadOptions options;
    options.base = kLoadBase;
    options.instruction_budget = kBudget;
    auto module = GaugeModule::load_image(PeImage::parse(std::move(bytes)), options);
    std::string error = "(no error)";
    try {
        c.call(*module);
    } catch (const GuestError& e) {
        error = e.what();
    }
    EXPECT_EQ(error, c.expected(routine - image.image_base + kLoadBase));
    // The host is still in charge afterwards: an untouched routine runs.
    EXPECT_NO_THROW(module->kill());
}

INSTANTIATE_TEST_SUITE_P(PatchedTachometer, GuestMisbehaviour, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qel::host
