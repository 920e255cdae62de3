// The emulated guest on hand-assembled routines: the stdcall checks, the instruction
// budget, faults, PANELS traps (also with a call back into the guest from inside a
// service), the write trace and x87 results.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "host/guest/guest.h"

namespace qel::host {
namespace {

constexpr uint32_t kCode = 0x00400000, kData = 0x00500000;

class GuestTest : public ::testing::Test {
protected:
    // Places a routine in the code region and returns its address.
    uint32_t routine(std::vector<uint8_t> bytes) {
        uint32_t at = kCode + next_;
        code_.resize(next_, 0xcc);
        code_.insert(code_.end(), bytes.begin(), bytes.end());
        next_ = (uint32_t(code_.size()) + 15) & ~15u;
        return at;
    }
    void map() {
        guest.map_region(kCode, 0x1000, PROT_READ | PROT_EXEC, code_);
        guest.map_region(kData, 0x1000, PROT_READ | PROT_WRITE);
    }
    std::string error_of(const std::function<void()>& f) {
        try {
            f();
        } catch (const GuestError& e) {
            return e.what();
        }
        return "(no error)";
    }

    Guest guest;
    std::vector<uint8_t> code_;
    uint32_t next_ = 0;
};

TEST_F(GuestTest, StdcallContractIsChecked) {
    uint32_t ret4 = routine({0xc2, 0x04, 0x00});               // ret 4
    uint32_t clobber = routine({0xbb, 5, 0, 0, 0, 0xc3});      // mov ebx, 5; ret
    map();
    uint32_t one[] = {7}, two[] = {7, 8};
    EXPECT_NO_THROW(guest.call("takes_one", ret4, one));
    EXPECT_EQ(error_of([&] { guest.call("takes_one", ret4, two); }),
              "routine 'takes_one' at " + hex32(ret4) +
                  " broke the stdcall contract: it took 2 argument(s), so the stack should rise by "
                  "12 bytes on return, but it rose by 8");
    EXPECT_NE(error_of([&] { guest.call("clobbers_ebx", clobber); }).find("EBX was"), std::string::npos);
}

TEST_F(GuestTest, BudgetFaultsAndCountsNameTheRoutineAndAddress) {
    uint32_t spin = routine({0xeb, 0xfe});                     // jmp $
    uint32_t read_null = routine({0xa1, 0, 0, 0, 0, 0xc3});    // mov eax, [0]
    uint32_t write_code = routine({0xa3, 0, 0, 0x40, 0, 0xc3});  // mov [0x400000], eax
    uint32_t three = routine({0x90, 0x90, 0xc3});              // nop; nop; ret
    map();
    guest.set_instruction_budget(1000);
    EXPECT_EQ(error_of([&] { guest.call("spin", spin); }),
              "routine 'spin' exhausted its instruction budget of 1000 instructions at EIP 0x00400000");
    EXPECT_EQ(error_of([&] { guest.call("read_null", read_null); }),
              "routine 'read_null' faulted: read from unmapped guest address 0x00000000 at EIP 0x00400010 "
              "(mov eax, dword ptr [0])");
    EXPECT_NE(error_of([&] { guest.call("write_code", write_code); }).find("write to read-only guest address 0x00400000"),
              std::string::npos);
    // The guest stays usable after errors, and counts exactly what ran.
    EXPECT_EQ(guest.call("three", three).instructions, 3u);
}

TEST_F(GuestTest, ServiceCallsTrapToTheHostAndResumeAfterTheCall) {
    // push 0x1234; call [PANELS + 40*4]; mov dword [kData], 0xdeadbeef; mov eax, 7; ret
    uint32_t caller = routine({0x68, 0x34, 0x12, 0, 0, 0xff, 0x15, 0xa0, 0x00, 0x01, 0x00,
                               0xc7, 0x05, 0x00, 0x00, 0x50, 0x00, 0xef, 0xbe, 0xad, 0xde,
                               0xb8, 7, 0, 0, 0, 0xc3});
    uint32_t unknown = routine({0xff, 0x15, 0x78, 0x00, 0x01, 0x00, 0xc3});  // call [PANELS + 30*4]
    map();
    std::vector<ServiceCall> served;
    guest.set_service_handler([&](const ServiceCall& c) { served.push_back(c); });

    EXPECT_EQ(guest.call("caller", caller).eax, 7u);
    ASSERT_EQ(served.size(), 1u);
    EXPECT_EQ(served[0].position, 40u);
    EXPECT_EQ(served[0].args, std::vector<uint32_t>{0x1234});
    ASSERT_EQ(guest.trace().service_calls.size(), 1u);
    EXPECT_EQ(guest.trace().service_calls[0].name, "lookup_var");
    EXPECT_EQ(guest.trace().service_calls[0].caller, "caller");
    // The push and the call's return address went to the stack; only the store is traced.
    ASSERT_EQ(guest.trace().writes.size(), 1u);
    EXPECT_EQ(guest.trace().writes[0].address, kData);
    EXPECT_EQ(guest.trace().writes[0].size, 4u);
    EXPECT_EQ(guest.trace().writes[0].value, 0xdeadbeefu);
    EXPECT_LT(guest.trace().service_calls[0].sequence, guest.trace().writes[0].sequence);

    EXPECT_NE(error_of([&] { guest.call("unknown", unknown); }).find("called PANELS position 30"), std::string::npos);
}

// mov eax, [esp+4]; fld qword [eax+12]; ret 4 - a value callback reading MODULE_VAR.value
const std::vector<uint8_t> kReadValue = {0x8b, 0x44, 0x24, 0x04, 0xdd, 0x40, 0x0c, 0xc2, 0x04, 0x00};

TEST_F(GuestTest, ValueCallbacksReturnSt0AndArePopped) {
    uint32_t read_value = routine(kReadValue);
    // fld1; fld qword [kData+0x40] (3.0); fdivp; ret
    uint32_t third = routine({0xd9, 0xe8, 0xdd, 0x05, 0x40, 0x00, 0x50, 0x00, 0xde, 0xf9, 0xc3});
    uint32_t two_values = routine({0xd9, 0xe8, 0xd9, 0xe8, 0xc3});  // fld1; fld1; ret
    map();
    guest.write_value<double>(kData + 0x40, 3.0);
    uint32_t var = kData + 0x100;
    uint32_t args[] = {var};
    // More calls than the x87 stack has registers: each result must have been popped.
    for (int i = 0; i < 12; ++i) {
        guest.write_value<double>(var + 12, 0.1 * i);
        EXPECT_EQ(guest.call_value("read_value", read_value, args).value, 0.1 * i);
    }
    // The control word the caller sets governs the guest's precision; ST0's raw bits show it.
    guest.set_fpu_control_word(0x037f);  // 64-bit significand
    ValueCallResult extended = guest.call_value("third", third, {});
    EXPECT_EQ(extended.st0.significand, 0xaaaaaaaaaaaaaaabull);
    EXPECT_EQ(extended.value, 1.0 / 3.0);
    guest.set_fpu_control_word(0x027f);  // 53-bit significand
    EXPECT_EQ(guest.call_value("third", third, {}).st0.significand, 0xaaaaaaaaaaaaa800ull);
    EXPECT_EQ(guest.fpu_control_word(), 0x027f);

    EXPECT_NE(error_of([&] { guest.call_value("two_values", two_values, {}); }).find("x87 stack"), std::string::npos);
}

TEST_F(GuestTest, ServiceMayCallBackIntoTheGuest) {
    // push kData+0x100; call [PANELS + 40*4]; ret
    uint32_t caller = routine({0x68, 0x00, 0x01, 0x50, 0x00, 0xff, 0x15, 0xa0, 0x00, 0x01, 0x00, 0xc3});
    uint32_t read_value = routine(kReadValue);
    map();
    guest.write_value<double>(kData + 0x100 + 12, 2.5);
    double seen = 0;
    guest.set_service_handler([&](const ServiceCall& c) {
        uint32_t arg[] = {c.args[0]};
        seen = guest.call_value("nested_callback", read_value, arg).value;
    });
    EXPECT_NO_THROW(guest.call("caller", caller));
    EXPECT_EQ(seen, 2.5);
}

}  // namespace
}  // namespace qel::host
