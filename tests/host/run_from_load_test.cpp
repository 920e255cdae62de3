// One load, many runs, on the built modules: a run from the module's load starts where the
// load left it and puts the gauge back as it was, also when it throws; check's running rules
// run that way (the relocated run laid out beside the module in its guest) give the verdicts
// of a check that loads the file itself, and make no guest.
#include <gtest/gtest.h>

#include <stdexcept>

#include "host/check/contract_check.h"
#include "host/panel/gauge_module.h"
#include "tests/support/module_files.h"

namespace qel::host {
namespace {

using test::module_path;

#define REQUIRE_MODULE(name) \
    if (!test::module_built(name)) GTEST_SKIP() << module_path(name) << " not built"

// Started and updated a little off its rest, as a live gauge would be.
void run_live(GaugeModule& m) {
    m.services().set_token(416, 600);
    m.services().set_token(418, 7200);
    m.install(0);
    m.initialize();
    for (int i = 0; i < 5; ++i) m.update();
    m.draw();
}

// The same gauge in both: guest memory, trace, needles, plot and tokens, and again after
// both run on (registers and the x87 unit show there).
void expect_same_gauge(GaugeModule& a, GaugeModule& b) {
    for (int round = 0; round < 2; ++round) {
        const GuestState sa = a.guest().save_state(), sb = b.guest().save_state();
        EXPECT_EQ(sa.page_addresses, sb.page_addresses);
        EXPECT_TRUE(sa.page_bytes == sb.page_bytes) << "guest memory differs";
        EXPECT_EQ(sa.trace.writes.size(), sb.trace.writes.size());
        EXPECT_EQ(sa.trace.service_calls.size(), sb.trace.service_calls.size());
        ASSERT_EQ(a.services().needles().size(), b.services().needles().size());
        for (const auto& [element, needle] : a.services().needles()) {
            EXPECT_EQ(needle.drawn_direction, b.services().needles().at(element).drawn_direction);
            EXPECT_EQ(needle.shown_value, b.services().needles().at(element).shown_value);
        }
        EXPECT_TRUE(a.services().last_plot() == b.services().last_plot());
        EXPECT_EQ(a.services().token_value(418), b.services().token_value(418));
        for (GaugeModule* m : {&a, &b}) {
            for (int i = 0; i < 20; ++i) m->update();
            m->draw();
        }
    }
}

TEST(RunFromLoad, StartsWhereTheLoadLeftTheModuleAndPutsTheGaugeBack) {
    REQUIRE_MODULE("Qel_Oil");
    for (const bool work_throws : {false, true}) {
        SCOPED_TRACE(work_throws ? "work throws" : "work returns");
        auto live = GaugeModule::load(module_path("Qel_Oil"));
        auto undisturbed = GaugeModule::load(module_path("Qel_Oil"));
        run_live(*live);
        run_live(*undisturbed);
        const auto work = [&] {
            // As loaded: nothing set, no needle updated, nothing drawn.
            EXPECT_TRUE(live->services().needles().empty());
            EXPECT_FALSE(live->services().token_set(418));
            EXPECT_TRUE(live->services().last_plot().items.empty());
            live->services().set_token(418, 72720);
            live->install(0);
            live->initialize();
            live->update_until_settled();
            live->draw();
            if (work_throws) throw std::runtime_error("work failed");
        };
        if (work_throws)
            EXPECT_THROW(live->run_from_load(work), std::runtime_error);
        else
            live->run_from_load(work);
        expect_same_gauge(*live, *undisturbed);
    }
}

TEST(RunFromLoad, CheckOnTheLoadedModuleGivesTheVerdictsOfItsOwnLoadAndMakesNoGuest) {
    for (const char* name : test::kModuleNames) {
        REQUIRE_MODULE(name);
        SCOPED_TRACE(name);
        auto live = GaugeModule::load(module_path(name));
        auto undisturbed = GaugeModule::load(module_path(name));
        run_live(*live);
        run_live(*undisturbed);
        const uint64_t guests = Guest::guests_made();
        const std::vector<RuleResult> on_loaded = check_contract(live->image(), live.get());
        EXPECT_EQ(Guest::guests_made(), guests);
        const std::vector<RuleResult> own = check_contract(module_path(name));
        ASSERT_EQ(on_loaded.size(), own.size());
        for (size_t i = 0; i < own.size(); ++i) {
            EXPECT_EQ(on_loaded[i].rule, own[i].rule);
            EXPECT_EQ(verdict_text(on_loaded[i].verdict), std::string(verdict_text(own[i].verdict))) << own[i].rule;
            EXPECT_EQ(on_loaded[i].detail, own[i].detail) << own[i].rule;
        }
        expect_same_gauge(*live, *undisturbed);
    }
}

}  // namespace
}  // namespace qel::host
