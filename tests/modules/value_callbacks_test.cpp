// The engine gauge's three value callbacks, run in the guest, compared bit for bit with
// binary64 arithmetic done natively (x86-64 SSE2 doubles are exact binary64, the same
// operations in the same order), under every x87 precision and rounding mode a host
// process may leave behind.
//
// The many-input comparison runs as a guest batch: a small hand-assembled driver loop in
// the guest calls the callback once per input, setting the host's control word before
// each call and storing ST0 (all 80 bits) and the control word after it, so one emulator
// start covers thousands of calls.
#include <gtest/gtest.h>

#include <bit>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>

#include "tests/modules/guest_module.h"

namespace qel::test {
namespace {

// ---- The binary64 reference ----------------------------------------------------------

double clamp_reference(double x, double upper) {
    if (x > upper) return upper;
    if (x < 0.0 || std::isnan(x)) return 0.0;
    return x;
}
double oil_temp_reference(double v) {
    double x = v - 459.67;
    x = x - 32.0;
    x = x / 9.0;
    x = x * 5.0;
    return clamp_reference(x, 100.0);
}
double oil_press_reference(double v) { return clamp_reference(v / 144.0, 100.0); }
double fuel_press_reference(double v) { return clamp_reference(v / 144.0, 7.0); }

// What an x87 unit at 53-bit precision gives for v / 144 once stored as a double: the
// quotient rounded to 53 bits with the unit's wider exponent, then rounded again to a
// subnormal by the store. Run on the host's own x87 unit.
double x87_stored_quotient(double v) {
    const double divisor = 144.0;
    uint16_t host_word, pc53_nearest;
    double out;
    asm volatile("fnstcw %0" : "=m"(host_word));
    pc53_nearest = uint16_t((host_word & ~0x0F00) | 0x0200);
    asm volatile("fldcw %[exact]\n\tfldl %[v]\n\tfdivl %[d]\n\tfstpl %[out]\n\tfldcw %[host]"
                 : [out] "=m"(out)
                 : [exact] "m"(pc53_nearest), [v] "m"(v), [d] "m"(divisor), [host] "m"(host_word));
    return out;
}
double no_double_rounding(double) { return std::numeric_limits<double>::quiet_NaN(); }

struct Callback {
    const char* name;
    size_t needle_index;  // in the root's children list
    double (*reference)(double);
    double (*double_rounded)(double);  // the x87 unit's result where it rounds twice
};
const Callback kCallbacks[] = {
    {"oil_temp_celsius", 0, oil_temp_reference, no_double_rounding},
    {"oil_press_psi", 1, oil_press_reference, x87_stored_quotient},
    {"fuel_press_psi", 2, fuel_press_reference, x87_stored_quotient},
};

// ---- x87 modes ---------------------------------------------------------------------------

enum : uint16_t { kAllExceptionsMasked = 0x007F };
struct X87Mode {
    int precision_bits;
    uint16_t precision_control;  // bits 8-9
    const char* rounding;
    uint16_t rounding_control;   // bits 10-11
    uint16_t control_word() const { return uint16_t(kAllExceptionsMasked | precision_control << 8 | rounding_control << 10); }
};
std::vector<X87Mode> all_x87_modes() {
    std::vector<X87Mode> modes;
    for (auto [bits, pc] : {std::pair{24, 0}, {53, 2}, {64, 3}})
        for (auto [name, rc] : {std::pair{"nearest", 0}, {"down", 1}, {"up", 2}, {"toward zero", 3}})
            modes.push_back({bits, uint16_t(pc), name, uint16_t(rc)});
    return modes;
}
std::string describe(const X87Mode& m) {
    return std::to_string(m.precision_bits) + "-bit precision, rounding " + m.rounding;
}

uint64_t bits(double d) { return std::bit_cast<uint64_t>(d); }
std::string show(double d) {
    char text[64];
    std::snprintf(text, sizeof text, "%.17g (0x%016llx)", d, static_cast<unsigned long long>(bits(d)));
    return text;
}
// The 80-bit register holds exactly this double (the callback returned a binary64 value,
// not a wider intermediate that the caller would round once more).
bool holds_exactly(const host::Float80& st0, double d) {
    long double wide = d;
    host::Float80 expected;
    std::memcpy(&expected.significand, &wide, 8);
    std::memcpy(&expected.sign_exponent, reinterpret_cast<char*>(&wide) + 8, 2);
    return expected.significand == st0.significand && expected.sign_exponent == st0.sign_exponent;
}

// ---- The module in the guest -------------------------------------------------------------

class ValueCallbacks : public ::testing::Test {
protected:
    GuestModule module{"Qel_Oil.gau"};

    uint32_t callback(const Callback& c) const { return module.child_needle(c.needle_index).needle.value_callback.address; }
    uint32_t source(const Callback& c) const {
        return module.children().at(c.needle_index) + offsetof(ELEMENT_NEEDLE, source);
    }

    // One call, as the host makes it: the needle's own source holds the input.
    host::ValueCallResult call(const Callback& c, double input, uint16_t control_word) {
        module.guest->write_value(source(c) + offsetof(MODULE_VAR, value), input);
        module.guest->set_fpu_control_word(control_word);
        uint32_t arg = source(c);
        host::ValueCallResult r = module.guest->call_value(c.name, callback(c), {&arg, 1});
        EXPECT_EQ(module.guest->fpu_control_word(), control_word) << c.name << " did not restore the control word";
        return r;
    }
};

// Hand-assembled guest code: ST0 = 1/3 at whatever precision the control word sets.
const uint8_t kOneThird[] = {
    0xD9, 0xE8,  // fld1
    0xD9, 0xE8,  // fld1
    0xD8, 0xC1,  // fadd st(0), st(1)
    0xD8, 0xC1,  // fadd st(0), st(1)     st0 = 3, st1 = 1
    0xDE, 0xF9,  // fdivp st(1), st(0)    st0 = 1/3
    0xC3,        // ret
};
constexpr uint32_t kProbeCode = 0x00300000;

// Whether the emulator honours the x87 precision control at all decides what the
// per-precision runs below can show, so it is checked on its own first.
TEST_F(ValueCallbacks, EmulatorHonoursX87PrecisionControl) {
    module.guest->map_region(kProbeCode, 0x1000, host::PROT_READ | host::PROT_EXEC, kOneThird);
    std::map<int, uint64_t> significand;
    for (auto [bits, word] : {std::pair{24, 0x007F}, {53, 0x027F}, {64, 0x037F}}) {
        module.guest->set_fpu_control_word(uint16_t(word));
        significand[bits] = module.guest->call_value("one third", kProbeCode, {}).st0.significand;
    }
    std::printf("1/3 significand: PC=24 %016llx, PC=53 %016llx, PC=64 %016llx\n",
                (unsigned long long)significand[24], (unsigned long long)significand[53],
                (unsigned long long)significand[64]);
    // Rounded to nearest at 24, 53 and 64 bits: the low 40, 11 and 0 bits are zero.
    EXPECT_EQ(significand[24], 0xAAAAAB0000000000ull) << "precision control 24 bits is not emulated";
    EXPECT_EQ(significand[53], 0xAAAAAAAAAAAAA800ull) << "precision control 53 bits is not emulated";
    EXPECT_EQ(significand[64], 0xAAAAAAAAAAAAAAABull);
}

// ---- Every edge case, bit for bit, in every mode --------------------------------------------

struct EdgeCase {
    size_t callback;  // index into kCallbacks
    double input;
    double expected;
};
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
enum { kOilTemp, kOilPress, kFuelPress };

const EdgeCase kEdgeCases[] = {
    {kOilTemp, 491.67, 0.0},  // 32 F: the unmerged subtractions give exactly zero
    {kOilTemp, 459.67, 0.0},  // 0 F, below zero Celsius
    {kOilTemp, 0.0, 0.0},
    {kOilTemp, 1000.0, 100.0},
    {kOilTemp, 671.67, oil_temp_reference(671.67)},  // within rounding of 100, never above
    {kOilTemp, kNaN, 0.0},
    {kOilTemp, -kNaN, 0.0},
    {kOilTemp, kInf, 100.0},
    {kOilTemp, -kInf, 0.0},
    {kOilPress, 7200.0, 50.0},
    {kOilPress, 14400.0, 100.0},  // the bound reached by computation
    {kOilPress, 14544.0, 100.0},
    {kOilPress, -144.0, 0.0},
    {kOilPress, 0.0, 0.0},
    {kOilPress, -0.0, -0.0},  // a computed zero passes, its sign included
    {kOilPress, kNaN, 0.0},
    {kOilPress, kInf, 100.0},
    {kOilPress, -kInf, 0.0},
    {kFuelPress, 720.0, 5.0},
    {kFuelPress, 1008.0, 7.0},
    {kFuelPress, 1440.0, 7.0},
    {kFuelPress, 1007.0, 1007.0 / 144.0},  // just under 7, unclamped
    {kFuelPress, -144.0, 0.0},
    {kFuelPress, 0.0, 0.0},
    {kFuelPress, -0.0, -0.0},
    {kFuelPress, kNaN, 0.0},
    {kFuelPress, kInf, 7.0},
    {kFuelPress, -kInf, 0.0},
};

TEST_F(ValueCallbacks, EdgeCasesBitForBitInEveryX87Mode) {
    ASSERT_LE(oil_temp_reference(671.67), 100.0);
    ASSERT_NEAR(oil_temp_reference(671.67), 100.0, 1e-12);
    ASSERT_LT(1007.0 / 144.0, 7.0);
    for (const X87Mode& mode : all_x87_modes()) {
        for (const EdgeCase& e : kEdgeCases) {
            const Callback& c = kCallbacks[e.callback];
            host::ValueCallResult r = call(c, e.input, mode.control_word());
            EXPECT_EQ(bits(r.value), bits(e.expected))
                << c.name << "(" << show(e.input) << ") under " << describe(mode) << " gave " << show(r.value)
                << ", expected " << show(e.expected);
            EXPECT_TRUE(holds_exactly(r.st0, r.value)) << c.name << "(" << show(e.input) << ") returned a wider value";
        }
    }
}

// A needle whose source the host has not filled yet reads 0.0, and shows 0.
TEST_F(ValueCallbacks, UnfilledSourceShowsZero) {
    for (const Callback& c : kCallbacks) {
        ASSERT_EQ(bits(module.read<double>(source(c) + offsetof(MODULE_VAR, value))), 0u);
        uint32_t arg = source(c);
        host::ValueCallResult r = module.guest->call_value(c.name, callback(c), {&arg, 1});
        EXPECT_EQ(bits(r.value), 0u) << c.name;
    }
}

// Guest::call leaves 16 bytes above the argument; a callback that wrote into its caller's
// frame (or its own argument) would change them. Writes anywhere else are in the trace.
TEST_F(ValueCallbacks, WriteNothingOutsideTheirStackFrame) {
    constexpr uint32_t kCallerArea = host::kStackBase + host::kStackSize - 20;  // the argument, then the gap
    const uint8_t canary[20] = {0x5A, 0x5A, 0x5A, 0x5A, 0xC3, 0xC3, 0xC3, 0xC3, 0xA5, 0xA5,
                                0xA5, 0xA5, 0x3C, 0x3C, 0x3C, 0x3C, 0x11, 0x22, 0x33, 0x44};
    for (const Callback& c : kCallbacks) {
        for (double input : {0.0, -0.0, 500.0, 1000.0, 1e300, -1e300, kNaN, kInf, 4.9e-324}) {
            module.guest->write(kCallerArea + 4, canary + 4, 16);
            module.guest->trace().clear();
            call(c, input, 0x027F);
            EXPECT_TRUE(module.guest->trace().writes.empty())
                << c.name << "(" << show(input) << ") wrote to " << host::hex32(module.guest->trace().writes[0].address);
            EXPECT_TRUE(module.guest->trace().service_calls.empty()) << c.name << " called a host service";
            uint8_t after[16];
            module.guest->read(kCallerArea + 4, after, 16);
            EXPECT_EQ(0, std::memcmp(after, canary + 4, 16)) << c.name << " wrote above its stack frame";
            EXPECT_EQ(module.read<uint32_t>(kCallerArea), source(c)) << c.name << " overwrote its argument";
        }
    }
}

// ---- Many inputs, as a guest batch ---------------------------------------------------------------

// stdcall batch(vars, out, callback, count, control_word): for each of `count` MODULE_VARs
// at `vars`: load the control word, call the callback with the variable's address, store
// ST0 as 10 bytes and the control word as 2 at `out` (12 bytes a result).
const uint8_t kBatchDriver[] = {
    0x53, 0x56, 0x57, 0x55,  // push ebx, esi, edi, ebp
    0x8B, 0x74, 0x24, 0x14,  // mov esi, [esp+20]    vars
    0x8B, 0x7C, 0x24, 0x18,  // mov edi, [esp+24]    out
    0x8B, 0x5C, 0x24, 0x1C,  // mov ebx, [esp+28]    callback
    0x8B, 0x6C, 0x24, 0x20,  // mov ebp, [esp+32]    count
    // loop:
    0xD9, 0x6C, 0x24, 0x24,  // fldcw [esp+36]
    0x56,                    // push esi
    0xFF, 0xD3,              // call ebx             (the callback removes its argument)
    0xDB, 0x3F,              // fstp tbyte [edi]
    0xD9, 0x7F, 0x0A,        // fnstcw [edi+10]
    0x83, 0xC6, uint8_t(sizeof(MODULE_VAR)),  // add esi, 28
    0x83, 0xC7, 0x0C,        // add edi, 12
    0x4D,                    // dec ebp
    0x75, 0xEB,              // jnz loop
    0x5D, 0x5F, 0x5E, 0x5B,  // pop ebp, edi, esi, ebx
    0xC2, 0x14, 0x00,        // ret 20
};
static_assert(sizeof(MODULE_VAR) < 0x80, "the step is a sign-extended 8-bit immediate");

constexpr uint32_t kDriverCode = 0x00300000;
constexpr uint32_t kInputVars = 0x00400000;
constexpr uint32_t kBatchSize = 20'000;
// Results go to the bottom of the guest stack, far below any frame in use: the trace
// leaves stack writes out, so any traced write during a batch is the callback's.
constexpr uint32_t kResults = host::kStackBase;
constexpr size_t kInputsPerCallback = 100'000;

// Normal and subnormal values, neighbours of every boundary, signed zeros, infinities and
// NaNs (quiet, signalling, with payloads), then random doubles of every kind.
std::vector<double> comparison_inputs() {
    std::vector<double> inputs;
    auto add_neighbours = [&](double centre, int count) {
        double up = centre, down = centre;
        inputs.push_back(centre);
        for (int i = 0; i < count; ++i) {
            inputs.push_back(up = std::nextafter(up, kInf));
            inputs.push_back(down = std::nextafter(down, -kInf));
        }
    };
    const double max = std::numeric_limits<double>::max(), min_normal = std::numeric_limits<double>::min();
    const double min_subnormal = std::numeric_limits<double>::denorm_min();
    for (double special : {0.0, -0.0, kInf, -kInf, kNaN, -kNaN, max, -max, min_normal, -min_normal, min_subnormal,
                           -min_subnormal, std::nextafter(min_normal, 0.0)})
        inputs.push_back(special);
    for (uint64_t nan : {0x7FF0000000000001ull, 0xFFF0000000000001ull, 0x7FF4000000000000ull, 0x7FF8000000000001ull,
                         0xFFFFFFFFFFFFFFFFull, 0x7FFFFFFFFFFFFFFFull})
        inputs.push_back(std::bit_cast<double>(nan));
    // Where the results cross 0 and the bounds, and the rows' own values.
    for (double boundary : {0.0, 459.67, 491.67, 671.67, 1000.0, 14400.0, 14544.0, 7200.0, 1008.0, 1007.0, 720.0,
                            1440.0, -144.0, 144.0 * min_normal, 144.0, min_normal})
        add_neighbours(boundary, 200);
    for (double boundary : {-0.0, min_normal, -min_normal, min_subnormal, -min_subnormal}) add_neighbours(boundary, 50);

    std::mt19937_64 random(20261220);
    std::uniform_real_distribution<double> temperature(-200.0, 1200.0), pressure(-3000.0, 20000.0);
    std::uniform_int_distribution<uint64_t> any_bits, subnormal_bits(1, (uint64_t(1) << 52) - 1);
    std::uniform_int_distribution<int> kind(0, 4);
    while (inputs.size() < kInputsPerCallback) {
        switch (kind(random)) {
            case 0: inputs.push_back(std::bit_cast<double>(any_bits(random))); break;
            case 1: inputs.push_back(temperature(random)); break;
            case 2: inputs.push_back(pressure(random)); break;
            case 3: {  // subnormal, either sign
                uint64_t b = subnormal_bits(random) | (any_bits(random) & (uint64_t(1) << 63));
                inputs.push_back(std::bit_cast<double>(b));
                break;
            }
            default:  // small normals whose quotient by 144 is subnormal
                inputs.push_back(std::ldexp(std::uniform_real_distribution<double>(1.0, 144.0)(random), -1022) *
                                 (any_bits(random) & 1 ? 1.0 : -1.0));
        }
    }
    return inputs;
}

struct BatchResult {
    host::Float80 st0;
    uint16_t control_word;
};
static_assert(sizeof(host::Float80) >= 10);

class ValueCallbacksBatch : public ValueCallbacks {
protected:
    void SetUp() override {
        module.guest->map_region(kDriverCode, 0x1000, host::PROT_READ | host::PROT_EXEC, kBatchDriver);
        module.guest->map_region(kInputVars, kBatchSize * sizeof(MODULE_VAR), host::PROT_READ | host::PROT_WRITE);
        module.guest->set_instruction_budget(uint64_t(kBatchSize) * 200);
    }

    std::vector<BatchResult> run_batch(const Callback& c, std::span<const double> inputs, uint16_t control_word) {
        std::vector<MODULE_VAR> vars(inputs.size());
        for (size_t i = 0; i < inputs.size(); ++i) vars[i] = MODULE_VAR{0, {0}, 0, inputs[i], 0};
        module.guest->write(kInputVars, vars.data(), vars.size() * sizeof(MODULE_VAR));
        module.guest->trace().clear();
        const uint32_t args[] = {kInputVars, kResults, callback(c), uint32_t(inputs.size()), control_word};
        module.guest->call(std::string("batch of ") + c.name, kDriverCode, args);
        EXPECT_TRUE(module.guest->trace().writes.empty())
            << c.name << " wrote to " << host::hex32(module.guest->trace().writes[0].address);
        std::vector<uint8_t> raw(inputs.size() * 12);
        module.guest->read(kResults, raw.data(), raw.size());
        std::vector<BatchResult> results(inputs.size());
        for (size_t i = 0; i < inputs.size(); ++i) {
            std::memcpy(&results[i].st0.significand, &raw[i * 12], 8);
            std::memcpy(&results[i].st0.sign_exponent, &raw[i * 12 + 8], 2);
            std::memcpy(&results[i].control_word, &raw[i * 12 + 10], 2);
        }
        return results;
    }
};

// Bit for bit, except that a subnormal result may differ in its last place where the
// x87 unit rounds twice (first to 53 bits with its wider exponent, then to the subnormal
// on the store): such a result must be exactly the twice-rounded quotient, one unit in
// the last place away. They are counted and reported; any other difference fails.
TEST_F(ValueCallbacksBatch, AgreeWithBinary64OnManyInputsInEveryX87Mode) {
    const std::vector<double> inputs = comparison_inputs();
    ASSERT_GE(inputs.size(), kInputsPerCallback);
    const auto start = std::chrono::steady_clock::now();
    uint64_t calls = 0;
    for (const Callback& c : kCallbacks) {
        for (const X87Mode& mode : all_x87_modes()) {
            size_t mismatches = 0, double_roundings = 0, wider = 0, control_word_changes = 0;
            for (size_t first = 0; first < inputs.size(); first += kBatchSize) {
                std::span<const double> chunk(inputs.data() + first, std::min<size_t>(kBatchSize, inputs.size() - first));
                std::vector<BatchResult> results = run_batch(c, chunk, mode.control_word());
                for (size_t i = 0; i < chunk.size(); ++i) {
                    const double got = results[i].st0.to_double(), expected = c.reference(chunk[i]);
                    calls++;
                    if (results[i].control_word != mode.control_word()) ++control_word_changes;
                    if (!holds_exactly(results[i].st0, got)) ++wider;
                    if (bits(got) == bits(expected)) continue;
                    const bool subnormal = std::fpclassify(expected) == FP_SUBNORMAL || std::fpclassify(got) == FP_SUBNORMAL;
                    const uint64_t distance = bits(got) > bits(expected) ? bits(got) - bits(expected) : bits(expected) - bits(got);
                    if (subnormal && distance == 1 && bits(got) == bits(c.double_rounded(chunk[i]))) {
                        ++double_roundings;
                        continue;
                    }
                    if (++mismatches <= 5)
                        ADD_FAILURE() << c.name << "(" << show(chunk[i]) << ") under " << describe(mode) << " gave "
                                      << show(got) << ", binary64 gives " << show(expected);
                }
            }
            EXPECT_EQ(mismatches, 0u) << c.name << " under " << describe(mode);
            EXPECT_EQ(wider, 0u) << c.name << " under " << describe(mode) << " returned values wider than binary64";
            EXPECT_EQ(control_word_changes, 0u) << c.name << " under " << describe(mode) << " left the control word changed";
            if (double_roundings != 0)
                std::printf("%s under %s: %zu subnormal results off by one in the last place (double rounding)\n",
                            c.name, describe(mode).c_str(), double_roundings);
            ::testing::Test::RecordProperty(std::string(c.name) + " pc" + std::to_string(mode.precision_bits) + " rc" +
                                                std::to_string(mode.rounding_control) + " double roundings",
                                            std::to_string(double_roundings));
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%llu callback calls in %.1f s (%.2f us a call)\n", (unsigned long long)calls, seconds,
                1e6 * seconds / double(calls));
}

}  // namespace
}  // namespace qel::test
