// The Pentium baseline: no module holds an instruction a Pentium cannot run, reached from
// any of its entry points, and the host's emulated CPU is a Pentium, under which the
// modules' routines run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "host/check/code_audit.h"
#include "host/panel/gauge_module.h"
#include "tests/modules/guest_module.h"

namespace qel::test {
namespace {

const char* const kModules[] = {"Qel_Volts_Warn.gau", "Qel_Oil_Warn.gau", "Qel_RPM.gau", "Qel_Oil.gau"};

// Every routine the host may enter, as addresses at the preferred base: the PE entry,
// module_init and module_deinit, the gauge header's routines and every value callback
// the element tree names.
std::vector<uint32_t> entry_points(const GuestModule& m) {
    std::vector<uint32_t> entries{m.image.image_base + m.image.entry_point_rva};
    const MODULE_LINKAGE linkage = m.linkage();
    entries.push_back(linkage.module_init.address);
    entries.push_back(linkage.module_deinit.address);
    const GAUGEHDR h = m.gauge_header();
    for (uint32_t routine : {h.query_routine.address, h.install_routine.address, h.initialize_routine.address,
                             h.update_routine.address, h.generate_routine.address, h.draw_routine.address,
                             h.kill_routine.address})
        entries.push_back(routine);
    for (uint32_t child : m.children()) {
        const ELEMENT_HEADER e = m.read<ELEMENT_HEADER>(child);
        uint32_t callback = 0;
        if (e.kind == ELEMENT_KIND_NEEDLE) callback = m.read<ELEMENT_NEEDLE>(child).value_callback.address;
        if (e.kind == ELEMENT_KIND_ICON) callback = m.read<ELEMENT_ICON>(child).value_callback.address;
        if (callback != 0) entries.push_back(callback);
    }
    return entries;
}

class PentiumAudit : public testing::TestWithParam<const char*> {};
INSTANTIATE_TEST_SUITE_P(AllModules, PentiumAudit, testing::ValuesIn(kModules),
                         [](const testing::TestParamInfo<const char*>& info) {
                             std::string name = info.param;
                             return name.substr(0, name.find('.'));
                         });

TEST_P(PentiumAudit, NoInstructionBeyondThePentiumFromAnyEntryPoint) {
    GuestModule module(GetParam());
    const std::vector<uint32_t> entries = entry_points(module);
    const host::CodeAudit audit = host::audit_code(module.image, entries);
    for (const host::AuditedInstruction& i : audit.beyond_pentium)
        ADD_FAILURE() << host::hex32(i.address) << ": " << i.text << " is beyond the Pentium";
    for (const std::string& problem : audit.problems) ADD_FAILURE() << problem;
    // The audit saw the code it was pointed at: every entry is a decoded instruction.
    for (uint32_t entry : entries)
        EXPECT_TRUE(std::any_of(audit.instructions.begin(), audit.instructions.end(),
                                [&](const host::AuditedInstruction& i) { return i.address == entry; }))
            << "entry " << host::hex32(entry) << " was not disassembled";
}

// The engine gauge's callbacks switch the x87 control word: the audit reached them.
TEST(PentiumAuditCoverage, ReachesTheValueCallbacksControlWordSwitches) {
    GuestModule module("Qel_Oil.gau");
    const host::CodeAudit audit = host::audit_code(module.image, entry_points(module));
    size_t loads = 0, stores = 0;
    for (const host::AuditedInstruction& i : audit.instructions) {
        loads += i.text.rfind("fldcw", 0) == 0;
        stores += i.text.rfind("fnstcw", 0) == 0;
    }
    EXPECT_GE(loads, 6u) << "three callbacks, each switching in and back out";
    EXPECT_GE(stores, 3u);
}

// ---- The emulated CPU ------------------------------------------------------------------

constexpr uint32_t kProbeCode = 0x00300000;
const uint8_t kCpuidSignature[] = {0x53, 0xB8, 0x01, 0x00, 0x00, 0x00, 0x0F, 0xA2, 0x5B, 0xC3};
// push ebx; mov eax, 1; cpuid; mov eax, edx; pop ebx; ret
const uint8_t kCpuidFeatures[] = {0x53, 0xB8, 0x01, 0x00, 0x00, 0x00, 0x0F, 0xA2, 0x89, 0xD0, 0x5B, 0xC3};

class EmulatedCpu : public testing::Test {
protected:
    std::unique_ptr<host::GaugeModule> gauge = host::GaugeModule::load(module_path("Qel_Oil.gau"));
    uint32_t run(const std::string& name, std::span<const uint8_t> code) {
        static uint32_t next = kProbeCode;
        const uint32_t at = next;
        next += 0x1000;
        gauge->guest().map_region(at, 0x1000, host::PROT_READ | host::PROT_EXEC, code);
        return gauge->guest().call(name, at).eax;
    }
};

// The host selects the Pentium model: CPUID reports family 5. Unicorn 2.0.1 keeps one
// feature set for every model (CMOV, SSE and SSE2 included, so it would run them), which
// is why the audit above, not the emulator, is what keeps later instructions out.
TEST_F(EmulatedCpu, IsAPentium) {
    const uint32_t signature = run("cpuid signature", kCpuidSignature);
    EXPECT_EQ((signature >> 8) & 0xF, 5u) << "CPU family " << ((signature >> 8) & 0xF) << ", not the Pentium's 5";
    const uint32_t features = run("cpuid features", kCpuidFeatures);
    if (features & (1u << 15 | 1u << 25 | 1u << 26))
        std::printf("emulator reports CPUID features %08x under the Pentium model (CMOV/SSE/SSE2 bits set)\n", features);
}

// Under that CPU the engine gauge's standard routines and its value callbacks run: one
// update turns the oil pressure needle from rest towards 50 psi.
TEST_F(EmulatedCpu, RunsTheModulesLifecycleAndCallbacks) {
    run("cpuid signature", kCpuidSignature);  // the same guest
    gauge->query();
    gauge->install(0);
    gauge->initialize();
    gauge->services().set_token(418, 7200.0);
    gauge->update();
    gauge->draw();
    EXPECT_EQ(gauge->guest().trace().service_calls.back().name, "element_list_plot");
    const host::ElementNode oil_pressure = gauge->element_tree().at(2);
    EXPECT_EQ(gauge->services().needles().at(oil_pressure.address).shown_value, 50.0);
    gauge->kill();
}

}  // namespace
}  // namespace qel::test
