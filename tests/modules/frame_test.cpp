// The module frame as every module runs it: DllMain, module_init and module_deinit, and the
// standard lifecycle routines, each of which must hand the root element (and its argument,
// unchanged) to exactly one PANELS service, reading the service table and the root-element
// variable afresh on every call. Every module is loaded away from its preferred base, so
// the routines also run through the base relocations.
#include <gtest/gtest.h>

#include <array>

#include "tests/modules/module_fixture.h"
#include "tests/support/module_values.h"

namespace qel::test {
namespace {

constexpr uint32_t kScratchPage = 0x00040000;      // test-owned guest memory
constexpr uint32_t kSecondPanels = 0x00050000;     // another PANELS table

struct Lifecycle {
    const char* name;
    size_t header_offset;  // of the routine pointer in GAUGEHDR
    uint32_t position;     // the PANELS service it must call
    bool takes_argument;
};

const Lifecycle kLifecycle[] = {
    {"query_routine", offsetof(GAUGEHDR, query_routine), PANELS_element_list_query, false},
    {"install_routine", offsetof(GAUGEHDR, install_routine), PANELS_element_list_install, true},
    {"initialize_routine", offsetof(GAUGEHDR, initialize_routine), PANELS_element_list_initialize, false},
    {"update_routine", offsetof(GAUGEHDR, update_routine), PANELS_element_list_update, false},
    {"generate_routine", offsetof(GAUGEHDR, generate_routine), PANELS_element_list_generate, true},
    {"draw_routine", offsetof(GAUGEHDR, draw_routine), PANELS_element_list_plot, false},
    {"kill_routine", offsetof(GAUGEHDR, kill_routine), PANELS_element_list_kill, false},
};

// Arguments the routines must pass on as they are; the host gives them meaning, not the module.
const uint32_t kArguments[] = {0, 1, 2, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0xDEADBEEF};

class Frame : public testing::TestWithParam<ExpectedModule> {
protected:
    LoadedModule module{GetParam().file_name, kRelocatedBase};

    // The standard routines of this module: a light's own update routine is tested with the lights.
    std::vector<Lifecycle> standard_routines() const {
        std::vector<Lifecycle> out;
        for (const Lifecycle& r : kLifecycle)
            if (!(GetParam().own_update && r.position == PANELS_element_list_update)) out.push_back(r);
        return out;
    }
    uint32_t routine_address(const Lifecycle& r) const {
        return module.read<uint32_t>(module.gauge_header_address() + uint32_t(r.header_offset));
    }
    // Calls the routine once (with `argument` if it takes one) and returns the one service call.
    host::TracedServiceCall call_once(const Lifecycle& r, uint32_t argument = 0) {
        std::vector<uint32_t> args;
        if (r.takes_argument) args.push_back(argument);
        module.call(r.name, routine_address(r), args);
        EXPECT_EQ(module.trace().service_calls.size(), 1u) << r.name << " must call exactly one service";
        EXPECT_TRUE(module.trace().writes.empty()) << r.name << " wrote to " << host::hex32(module.trace().writes[0].address);
        if (module.trace().service_calls.empty()) return {};
        return module.trace().service_calls[0];
    }
    std::vector<uint32_t> expected_args(const Lifecycle& r, uint32_t root, uint32_t argument = 0) const {
        return r.takes_argument ? std::vector<uint32_t>{root, argument} : std::vector<uint32_t>{root};
    }
};

std::string param_name(const testing::TestParamInfo<ExpectedModule>& info) {
    return module_test_name(info.param.file_name);
}

INSTANTIATE_TEST_SUITE_P(AllModules, Frame, testing::ValuesIn(expected_modules()), param_name);

TEST_P(Frame, DllMainSaysYesToEveryReasonAndDoesNothingElse) {
    const std::array<uint32_t, 2> others[] = {{0, 0}, {kRelocatedBase, 0xFFFFFFFF}, {0x12345678, 1}};
    for (uint32_t reason : {0u, 1u, 2u, 3u})
        for (const auto& [instance, reserved] : others) {
            SCOPED_TRACE("reason " + std::to_string(reason) + ", instance " + host::hex32(instance) + ", reserved " +
                         host::hex32(reserved));
            EXPECT_EQ(module.call("DllMain", module.entry_point(), {instance, reason, reserved}).eax, 1u);
            EXPECT_TRUE(module.trace().service_calls.empty());
            EXPECT_TRUE(module.trace().writes.empty());
        }
}

TEST_P(Frame, ModuleInitAndDeinitDoNothing) {
    const MODULE_LINKAGE linkage = module.linkage();
    for (int round = 0; round < 2; ++round)
        for (auto [name, address] : {std::pair{"module_init", linkage.module_init.address},
                                     std::pair{"module_deinit", linkage.module_deinit.address}}) {
            module.call(name, address);
            EXPECT_TRUE(module.trace().service_calls.empty()) << name;
            EXPECT_TRUE(module.trace().writes.empty()) << name;
        }
}

TEST_P(Frame, EachRoutineHandsTheRootToItsOneServiceEveryTimeItIsCalled) {
    const uint32_t root = module.root_address();
    for (const Lifecycle& r : standard_routines())
        for (uint32_t argument : r.takes_argument ? std::vector<uint32_t>(std::begin(kArguments), std::end(kArguments))
                                                  : std::vector<uint32_t>{0})
            for (int round = 0; round < 2; ++round) {
                SCOPED_TRACE(std::string(r.name) + " argument " + host::hex32(argument) + " round " +
                             std::to_string(round));
                const host::TracedServiceCall call = call_once(r, argument);
                EXPECT_EQ(call.position, r.position);
                EXPECT_EQ(call.args, expected_args(r, root, argument));
            }
}

// The same services in another order, so a call through the new table lands on a
// different position than one through the old: 1-argument services rotate, the two
// 2-argument services swap.
uint32_t moved_position(uint32_t p) {
    switch (p) {
        case 24: return 26;
        case 26: return 27;
        case 27: return 29;
        case 29: return 31;
        case 31: return 40;
        case 40: return 24;
        case 25: return 28;
        case 28: return 25;
        default: return p;
    }
}

TEST_P(Frame, ReadsThePanelsPointerAfreshOnEveryCall) {
    std::array<uint32_t, PANELS_SIZE> permuted;
    for (uint32_t p = 0; p < PANELS_SIZE; ++p) permuted[p] = host::kTrapPageAddress + 4 * moved_position(p);
    module.guest->map_region(kSecondPanels, 0x1000, host::PROT_READ,
                             {reinterpret_cast<const uint8_t*>(permuted.data()), sizeof permuted});
    for (const Lifecycle& r : standard_routines()) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(call_once(r).position, r.position);
        module.set_panels(kSecondPanels);
        EXPECT_EQ(call_once(r).position, moved_position(r.position));
        module.set_panels(host::kPanelsAddress);
        EXPECT_EQ(call_once(r).position, r.position);
    }
}

TEST_P(Frame, ReadsTheRootElementVariableAfreshOnEveryCall) {
    const uint32_t variable = module.root_variable_address(), root = module.root_address();
    for (const Lifecycle& r : standard_routines()) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(call_once(r, 7).args, expected_args(r, root, 7));
        // The routines never look into the element, so any value will do.
        module.guest->write_value<uint32_t>(variable, 0x0BADF00D);
        EXPECT_EQ(call_once(r, 7).args, expected_args(r, 0x0BADF00D, 7));
        module.guest->write_value<uint32_t>(variable, root);
        EXPECT_EQ(call_once(r, 7).args, expected_args(r, root, 7));
    }
}

// Only the query routine goes through the header's element_list; the others read the
// root-element variable itself.
TEST_P(Frame, QueryRoutineFollowsTheHeadersElementList) {
    const uint32_t root = module.root_address();
    const uint32_t other_variable = kScratchPage + 0x10;
    module.guest->map_region(kScratchPage, 0x1000, host::PROT_READ | host::PROT_WRITE);
    module.guest->write_value<uint32_t>(other_variable, 0x00C0FFEE);
    module.guest->write_value<uint32_t>(module.gauge_header_address() + offsetof(GAUGEHDR, element_list), other_variable);
    for (const Lifecycle& r : standard_routines()) {
        SCOPED_TRACE(r.name);
        const uint32_t expected_root = r.position == PANELS_element_list_query ? 0x00C0FFEE : root;
        EXPECT_EQ(call_once(r).args, expected_args(r, expected_root));
    }
}

}  // namespace
}  // namespace qel::test
