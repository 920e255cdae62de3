// The two warning lights' own update routines, run in the guest: the lookups and their
// order, the one read-modify-write of the lamp icon's draw_flags, both decision tables
// with their boundaries, and a randomised comparison with a reference written from the
// decision tables. Last, the lamp as the host draws it before and after a first update.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <iostream>
#include <limits>
#include <random>

#include "host/panel/gauge_module.h"
#include "tests/modules/module_fixture.h"
#include "tests/support/module_values.h"
#include "host/draw/renderer.h"

namespace qel::test {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// ---- The reference: the decision tables, read as they are worded ---------------------------

// Tokens 363 and 364 are read as zero or non-zero; 0.0, -0.0 and NaN are zero.
bool reads_as_zero(double token_value) { return token_value == 0.0 || std::isnan(token_value); }

bool volts_lamp_lit(double volts, double token_364) {
    if (volts >= 22.0) return false;  // a NaN voltage counts as below 22
    return !reads_as_zero(token_364);
}

bool oil_lamp_lit(double psf, double token_364, double token_363) {
    if (psf >= 2150.0) return false;  // a NaN pressure passes this test...
    if (!reads_as_zero(token_364)) return true;
    return psf > 1900.0 && !reads_as_zero(token_363);  // ...but not this one
}

// ---- One light in the guest --------------------------------------------------------------

struct LightModule {
    const char* file_name;
    std::vector<uint32_t> lookup_order;       // tokens, in the order lookup_var must see them
    std::vector<uint32_t> declaration_order;  // the token variables as laid out in the module
    uint32_t background_draw_flags;
};

std::ostream& operator<<(std::ostream& out, const LightModule& light) { return out << light.file_name; }

const LightModule kVolts{"Qel_Volts_Warn.gau", {364, 753}, {364, 753}, kBackgroundDrawFlags};
const LightModule kOil{"Qel_Oil_Warn.gau", {364, 363, 418}, {418, 363, 364}, kElementDrawFlags};

// The icon's draw flags as built, lit, and put out.
constexpr uint32_t kLitFlags = kElementDrawFlags;
constexpr uint32_t kDarkFlags = kElementDrawFlags | DRAW_HIDDEN;

class Light {
public:
    explicit Light(const LightModule& light, uint32_t base = 0) : module(light.file_name, base) {
        icon_flags = module.children().at(0) + offsetof(ELEMENT_HEADER, draw_flags);
        update_address = module.gauge_header().update_routine.address;
    }
    void set_icon_flags(uint32_t flags) { module.guest->write_value(icon_flags, flags); }
    uint32_t icon_flags_now() const { return module.read<uint32_t>(icon_flags); }
    // One update with these token values; true when the lamp is lit afterwards.
    bool update(const std::map<uint32_t, double>& tokens) {
        module.tokens = tokens;
        module.call("update_routine", update_address);
        return (icon_flags_now() & DRAW_HIDDEN) == 0;
    }

    LoadedModule module;
    uint32_t icon_flags = 0;
    uint32_t update_address = 0;
};

std::map<uint32_t, double> volts_tokens(double volts, double token_364) { return {{753, volts}, {364, token_364}}; }
std::map<uint32_t, double> oil_tokens(double psf, double token_364, double token_363) {
    return {{418, psf}, {364, token_364}, {363, token_363}};
}

std::string describe_writes(const host::GuestTrace& trace) {
    std::string text = std::to_string(trace.writes.size()) + " guest write(s):";
    for (const host::TracedWrite& w : trace.writes)
        text += " " + std::to_string(w.size) + " bytes at " + host::hex32(w.address);
    return text;
}

// Loaded away from its preferred base: the update routine's addresses of its variables
// and of the icon must have been relocated.
class LightUpdate : public testing::TestWithParam<LightModule> {
protected:
    Light light{GetParam(), kRelocatedBase};
    bool is_volts() const { return GetParam().lookup_order.size() == 2; }
    std::map<uint32_t, double> lit_tokens() const { return is_volts() ? volts_tokens(12, 1) : oil_tokens(0, 1, 0); }
    std::map<uint32_t, double> out_tokens() const { return is_volts() ? volts_tokens(30, 1) : oil_tokens(2150, 1, 1); }
};

std::string light_name(const testing::TestParamInfo<LightModule>& info) { return module_test_name(info.param.file_name); }

INSTANTIATE_TEST_SUITE_P(WarningLights, LightUpdate, testing::Values(kVolts, kOil), light_name);

TEST_P(LightUpdate, LooksUpEachTokenInItsOrderThenWritesOnlyTheIconsDrawFlagsOnce) {
    for (const auto& tokens : {lit_tokens(), out_tokens()}) {
        light.update(tokens);
        const host::GuestTrace& trace = light.module.trace();
        std::vector<uint32_t> looked_up;
        for (const host::TracedServiceCall& call : trace.service_calls) {
            EXPECT_EQ(call.position, uint32_t(PANELS_lookup_var)) << call.name << " called";
            looked_up.push_back(light.module.read<uint32_t>(call.args.at(0) + offsetof(MODULE_VAR, token)));
        }
        EXPECT_EQ(looked_up, GetParam().lookup_order);
        ASSERT_EQ(trace.writes.size(), 1u) << describe_writes(trace);
        EXPECT_EQ(trace.writes[0].address, light.icon_flags);
        EXPECT_EQ(trace.writes[0].size, 4u) << "the whole draw_flags word is written back";
        ASSERT_FALSE(trace.service_calls.empty());
        EXPECT_GT(trace.writes[0].sequence, trace.service_calls.back().sequence) << "decides only after every lookup";
        EXPECT_EQ(light.module.root().draw_flags, GetParam().background_draw_flags);
    }
}

// The variables the module hands to lookup_var, as defined: declared in their stated order,
// in writable data, everything but the token zero. A host that fills nothing leaves them
// at 0.0, and with all values 0.0 the lamp goes out.
TEST_P(LightUpdate, TokenVariablesStartZeroAndAFirstUnfilledUpdatePutsTheLampOut) {
    ASSERT_EQ(light.icon_flags_now() & DRAW_HIDDEN, 0u) << "the lamp is defined lit";
    EXPECT_FALSE(light.update({}));
    std::map<uint32_t, uint32_t> address_of;
    for (const host::TracedServiceCall& call : light.module.trace().service_calls) {
        const uint32_t address = call.args.at(0);
        const MODULE_VAR var = light.module.read<MODULE_VAR>(address);
        SCOPED_TRACE("token variable " + std::to_string(var.token) + " at " + host::hex32(address));
        address_of[var.token] = address;
        EXPECT_TRUE(light.module.section_of(address) &&
                    (light.module.section_of(address)->characteristics & host::IMAGE_SCN_MEM_WRITE));
        EXPECT_EQ(var.host_ref.address, 0u);
        EXPECT_EQ(var.value_type, 0u);
        uint64_t value_bits;
        std::memcpy(&value_bits, &var.value, 8);
        EXPECT_EQ(value_bits, 0u) << "value 0.0";
        EXPECT_EQ(uint64_t{var.previous_value}, 0u);
    }
    const std::vector<uint32_t>& declared = GetParam().declaration_order;
    ASSERT_EQ(address_of.size(), declared.size());
    for (size_t i = 1; i < declared.size(); ++i)
        EXPECT_LT(address_of[declared[i - 1]], address_of[declared[i]])
            << "token " << declared[i - 1] << " is declared before token " << declared[i];
}

// Whatever the other bits hold, and whoever set them, only DRAW_HIDDEN changes.
TEST_P(LightUpdate, KeepsEveryOtherBitOfTheIconsDrawFlags) {
    const uint32_t presets[] = {kLitFlags, kDarkFlags, 0, DRAW_HIDDEN, 0xFFFFFFFF, ~uint32_t(DRAW_HIDDEN),
                                0x80000001, 0x12345678};
    for (uint32_t preset : presets)
        for (bool lit : {true, false}) {
            SCOPED_TRACE("draw_flags " + host::hex32(preset) + (lit ? ", lighting" : ", putting out"));
            light.set_icon_flags(preset);
            EXPECT_EQ(light.update(lit ? lit_tokens() : out_tokens()), lit);
            EXPECT_EQ(light.icon_flags_now(), lit ? preset & ~uint32_t(DRAW_HIDDEN) : preset | DRAW_HIDDEN);
        }
    // Any number of changes keep the built flags.
    light.set_icon_flags(kLitFlags);
    for (int i = 0; i < 5; ++i) {
        light.update(out_tokens());
        EXPECT_EQ(light.icon_flags_now(), kDarkFlags);
        light.update(lit_tokens());
        EXPECT_EQ(light.icon_flags_now(), kLitFlags);
    }
}

// ---- The decision tables ---------------------------------------------------------------

// Each case is run from a lit and from a dark lamp, so that an update that wrote nothing
// cannot pass for one that decided.
template <class Case, class Tokens>
void expect_cases(const LightModule& module, const std::vector<Case>& cases, Tokens tokens_of) {
    Light light(module);
    for (const Case& c : cases)
        for (uint32_t before : {kLitFlags, kDarkFlags}) {
            light.set_icon_flags(before);
            EXPECT_EQ(light.update(tokens_of(c)), c.lit) << c << (before & DRAW_HIDDEN ? " (from dark)" : " (from lit)");
        }
}

struct VoltsCase {
    double volts, token_364;
    bool lit;
};
std::ostream& operator<<(std::ostream& out, const VoltsCase& c) {
    return out << "V " << c.volts << ", S " << c.token_364 << (std::signbit(c.token_364) ? " (negative)" : "");
}

TEST(VoltsWarnDecision, Table) {
    const double below_22 = std::nextafter(22.0, 0.0), above_22 = std::nextafter(22.0, 100.0);
    const std::vector<VoltsCase> cases = {
        {22.0, 1, false},     {below_22, 1, true},  {above_22, 1, false}, {0.0, 1, true},
        {30.0, 1, false},     {kInf, 1, false},     {-kInf, 1, true},     {-5.0, 1, true},
        {12.0, 0.0, false},   {12.0, -0.0, false},  {12.0, -1.0, true},   {12.0, 0.5, true},
        {12.0, 4.9e-324, true}, {12.0, -kInf, true},
        {kNaN, 1, true},      {-kNaN, 1, true},     {12.0, kNaN, false},  {12.0, -kNaN, false},
        {kNaN, kNaN, false},  {22.0, 0.0, false},   {30.0, -1.0, false},
    };
    expect_cases(kVolts, cases, [](const VoltsCase& c) { return volts_tokens(c.volts, c.token_364); });
}

struct OilCase {
    double psf, token_364, token_363;
    bool lit;
};
std::ostream& operator<<(std::ostream& out, const OilCase& c) {
    return out << "P " << c.psf << ", A " << c.token_364 << (std::signbit(c.token_364) ? "(-)" : "") << ", B "
               << c.token_363 << (std::signbit(c.token_363) ? "(-)" : "");
}

TEST(OilWarnDecision, Table) {
    const double below_2150 = std::nextafter(2150.0, 0.0), above_1900 = std::nextafter(1900.0, 3000.0);
    const double below_1900 = std::nextafter(1900.0, 0.0);
    const std::vector<OilCase> cases = {
        // at or above 2150 the lamp is out whatever the tokens say
        {2150.0, 1, 1, false}, {2150.0, 0, 1, false}, {2150.0, -1, -1, false}, {kInf, 1, 1, false},
        {std::nextafter(2150.0, 3000.0), 1, 0, false},
        // below 2150 (or NaN) with token 364 non-zero: lit
        {below_2150, 1, 0, true}, {0.0, 1, 0, true}, {-10.0, 1, 0, true}, {-kInf, 1, 0, true},
        {kNaN, 1, 0, true}, {2000.0, -1, 0, true}, {1000.0, 0.25, kNaN, true},
        // with token 364 zero, only inside the band and with token 363 non-zero
        {0.0, 0, 1, false}, {1900.0, 0, 1, false}, {above_1900, 0, 1, true}, {below_1900, 0, 1, false},
        {below_2150, 0, 1, true}, {2000.0, 0, 0, false}, {2000.0, -0.0, 1, true}, {2000.0, 0, -2.0, true},
        {2000.0, 0, -0.0, false}, {kNaN, 0, 1, false}, {-10.0, 0, 1, false},
        // NaN tokens are zero
        {2000.0, kNaN, 0, false}, {2000.0, kNaN, 1, true}, {2000.0, 0, kNaN, false}, {1000.0, kNaN, 1, false},
        {2000.0, -kNaN, -kNaN, false},
    };
    expect_cases(kOil, cases, [](const OilCase& c) { return oil_tokens(c.psf, c.token_364, c.token_363); });
}

// ---- Randomised comparison with the reference -------------------------------------------

constexpr uint32_t kSeed = 20261220;
constexpr int kTriples = 100'000;

// Values that sit on or next to every threshold, the zeros, NaNs and the extremes.
std::vector<double> special_values() {
    std::vector<double> v = {0.0, -0.0, 1.0, -1.0, 0.5, -2.0, kNaN, -kNaN,
                             std::numeric_limits<double>::signaling_NaN(), kInf, -kInf,
                             std::numeric_limits<double>::denorm_min(), -std::numeric_limits<double>::denorm_min(),
                             std::numeric_limits<double>::min(), std::numeric_limits<double>::max(),
                             -std::numeric_limits<double>::max()};
    for (double threshold : {22.0, 1900.0, 2150.0}) {
        v.push_back(threshold);
        v.push_back(std::nextafter(threshold, -kInf));
        v.push_back(std::nextafter(threshold, kInf));
        v.push_back(-threshold);
    }
    return v;
}

class RandomValues {
public:
    explicit RandomValues(uint32_t seed) : engine_(seed), specials_(special_values()) {}
    // Specials, uniform values around the light's thresholds, or any 64-bit pattern.
    double next(double low, double high) {
        switch (engine_() % 3) {
            case 0: return specials_[engine_() % specials_.size()];
            case 1: return std::uniform_real_distribution<double>(low, high)(engine_);
            default: {
                const uint64_t bits = (uint64_t(engine_()) << 32) | engine_();
                double d;
                std::memcpy(&d, &bits, 8);
                return d;
            }
        }
    }

private:
    std::mt19937 engine_;
    std::vector<double> specials_;
};

// The x87 unit as a host process may leave it: extended, double or single precision, and
// round to nearest or towards zero. The lights only load and compare, so none may matter.
const uint16_t kControlWords[] = {0x037F, 0x027F, 0x007F, 0x0F7F};

template <class Predicate>
void compare_with_reference(const LightModule& module, double low, double high, Predicate reference) {
    std::cout << "seed " << kSeed << ", " << kTriples << " value triples\n";
    testing::Test::RecordProperty("seed", std::to_string(kSeed));
    Light light(module);
    RandomValues values(kSeed);
    int mismatches = 0;
    for (int i = 0; i < kTriples && mismatches < 10; ++i) {
        const double a = values.next(low, high), b = values.next(-2.0, 2.0), c = values.next(-2.0, 2.0);
        const bool expected = reference(a, b, c);
        const uint16_t control_word = kControlWords[i % 4];
        light.module.guest->set_fpu_control_word(control_word);
        const bool lit = light.update(module.lookup_order.size() == 2 ? volts_tokens(a, b) : oil_tokens(a, b, c));
        const uint16_t control_word_after = light.module.guest->fpu_control_word();
        if (lit != expected || light.module.trace().writes.size() != 1 || control_word_after != control_word) {
            ++mismatches;
            ADD_FAILURE() << "triple " << i << " (" << a << ", " << b << ", " << c << "), control word "
                          << host::hex32(control_word) << ": lamp " << (lit ? "lit" : "out") << ", reference says "
                          << (expected ? "lit" : "out") << "; " << describe_writes(light.module.trace())
                          << "; control word after " << host::hex32(control_word_after);
        }
    }
}

TEST(VoltsWarnDecision, AgreesWithTheReferenceOnRandomValues) {
    compare_with_reference(kVolts, 0.0, 44.0, [](double v, double s, double) { return volts_lamp_lit(v, s); });
}

TEST(OilWarnDecision, AgreesWithTheReferenceOnRandomValues) {
    compare_with_reference(kOil, 1700.0, 2350.0, oil_lamp_lit);
}

// ---- The lamp as the host draws it ----------------------------------------------------

// The middle of the lens: the lamp picture's centre (24, 24) placed at (7, 10).
constexpr int kLensX = 31, kLensY = 34;

std::array<uint8_t, 4> pixel(const host::Raster& raster, int x, int y) {
    const uint8_t* p = raster.at(x, y);
    return {p[0], p[1], p[2], p[3]};
}
std::array<uint8_t, 4> pixel(const host::DecodedBitmap& bitmap, int x, int y) {
    const uint8_t* p = bitmap.rgba_at(x, y);
    return {p[0], p[1], p[2], p[3]};
}

class LampAsDrawn : public testing::TestWithParam<LightModule> {
protected:
    std::unique_ptr<host::GaugeModule> gauge = host::GaugeModule::load(module_path(GetParam().file_name));
    host::Raster draw() {
        gauge->draw();
        return host::render(gauge->services().last_plot(),
                            [this](uint32_t id) -> const host::DecodedBitmap& { return gauge->bitmap(id); });
    }
};

INSTANTIATE_TEST_SUITE_P(WarningLights, LampAsDrawn, testing::Values(kVolts, kOil), light_name);

TEST_P(LampAsDrawn, LitBeforeTheFirstUpdateAndOutAfterOneOnAllZeroValues) {
    const auto lit_lens = pixel(gauge->bitmap(8192), kLensX - 7, kLensY - 10);
    const auto unlit_lens = pixel(gauge->bitmap(4096), kLensX, kLensY);
    ASSERT_NE(lit_lens, unlit_lens) << "the lit lamp must look different from the painted lens";

    EXPECT_EQ(pixel(draw(), kLensX, kLensY), lit_lens) << "before any update";
    gauge->services().clear_tokens();  // every token reads 0.0
    gauge->update();
    EXPECT_EQ(pixel(draw(), kLensX, kLensY), unlit_lens) << "after an update on all-zero values";
    gauge->services().set_token(364, 1.0);
    gauge->update();
    EXPECT_EQ(pixel(draw(), kLensX, kLensY), lit_lens) << "token 364 set at 0 volts / 0 psf";
}

// Around the lit lamp, where its picture is transparent, the background shows: that must be
// the plate (its face, or the arch's outline blending into it), never the unlit lens's rim,
// glass or highlight.
TEST_P(LampAsDrawn, LitLampCoversEveryPixelOfTheUnlitLens) {
    const host::Raster lit = draw();
    const host::DecodedBitmap& lamp = gauge->bitmap(8192);
    const ELEMENT_HEADER icon = gauge->element_tree().at(1).header;
    constexpr std::array<uint8_t, 4> face{33, 33, 33, 255};
    int covered = 0;
    for (int y = 0; y < lamp.height; ++y)
        for (int x = 0; x < lamp.width; ++x) {
            if (lamp.rgba_at(x, y)[3] != 0) {
                ++covered;
                continue;
            }
            const auto shown = pixel(lit, icon.position.x + x, icon.position.y + y);
            const bool outline_over_face = shown[0] == shown[1] && shown[2] < shown[0] && shown[0] > face[0];
            EXPECT_TRUE(shown == face || outline_over_face)
                << "the unlit lens shows at " << icon.position.x + x << "," << icon.position.y + y << ": ("
                << int(shown[0]) << ", " << int(shown[1]) << ", " << int(shown[2]) << ")";
        }
    EXPECT_GT(covered, 1200) << "the lamp is a filled disc";
}

}  // namespace
}  // namespace qel::test
