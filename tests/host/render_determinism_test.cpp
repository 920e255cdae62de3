// The same module, tokens and options give the same PNG bytes every time: each picture is
// drawn twice, each time by a freshly loaded module in its own guest, from load to PNG.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "host/panel/gauge_module.h"
#include "host/panel/panel_layout.h"
#include "tests/support/module_files.h"
#include "host/draw/renderer.h"

namespace qel::host {
namespace {

// One row of the test table: a name for the report, the module to load, the token values to set as
// id and value pairs, and the options handed to the renderer.
struct Picture {
    const char* name;
    const char* module;
    std::vector<std::pair<uint32_t, double>> tokens;
    RenderOptions options;
};

// gtest prints a failing parameter through this operator; without it the report would show the raw
// bytes of the struct.
std::ostream& operator<<(std::ostream& os, const Picture& p) { return os << p.name; }

std::vector<uint8_t> draw_png(const Picture& p) {
    auto module = GaugeModule::load(test::module_path(p.module));
    // Tokens go in before install, so the whole start-up and every update run with the same inputs
    // in both runs.
    for (const auto& [token, value] : p.tokens) module->services().set_token(token, value);
    module->install(0);
    module->initialize();
    module->update_until_settled();
    module->draw();
    // The lambda refers to the module, which must outlive the render call. The spelled-out return
    // type matters: a deduced one would copy the bitmap instead of passing on the reference.
    auto pictures = [&](uint32_t id) -> const DecodedBitmap& { return module->bitmap(id); };
    return encode_png(render(module->services().last_plot(), pictures, p.options));
}

const Picture kPictures[] = {
    {"volts_warn_lit", "Qel_Volts_Warn", {{753, 12.0}, {364, 1.0}}, {}},
    {"oil_warn_lit_on_grey", "Qel_Oil_Warn", {{418, 1000.0}, {364, 1.0}, {363, 0.0}}, {0, 0x808080}},
    {"tachometer_2300_scaled", "Qel_RPM", {{390, 2300.0}}, {150, std::nullopt}},
    {"engine_running", "Qel_Oil", {{416, 635.67}, {418, 7200.0}, {425, 720.0}}, {}},
    {"engine_running_scaled", "Qel_Oil", {{416, 635.67}, {418, 7200.0}, {425, 720.0}}, {90, kPanelColour}},
};

class RenderDeterminism : public ::testing::TestWithParam<Picture> {};

TEST_P(RenderDeterminism, TwoFreshRunsGiveTheSameBytes) {
    std::vector<uint8_t> first = draw_png(GetParam());
    std::vector<uint8_t> second = draw_png(GetParam());
    // Two empty results would compare equal, so the size is checked first.
    ASSERT_GT(first.size(), 100u);
    // Comparing inside EXPECT_TRUE keeps a failure short: the two sizes are printed, not the bytes
    // of both pictures.
    EXPECT_TRUE(first == second) << "PNG sizes " << first.size() << " and " << second.size();
}

INSTANTIATE_TEST_SUITE_P(Gauges, RenderDeterminism, ::testing::ValuesIn(kPictures),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qel::host
