// guest.h - a 32-bit x86 guest under Unicorn in which gauge module code runs.
//
// Guest memory layout (addresses are guest addresses):
//   0x00000000-0x0000ffff  unmapped, so null-pointer use faults
//   0x00010000             host page: the PANELS table (41 words), read-only to the guest
//   0x00020000             trap page: PANELS entry i points at 0x00020000 + 4*i; the
//                          return sentinel of host calls is 0x00020800
//   0x00100000-0x001fffff  the guest stack (1 MiB)
//   image base             the module, mapped by map_region (see image_mapping.h)
// The CPU model is the Pentium (UC_CPU_X86_PENTIUM).
//
// call() pushes the arguments and the sentinel, runs until the sentinel comes back and
// then checks the stdcall contract: ESP must be 4 + 4*nargs above where it was at the
// call, and EBX, ESI, EDI, EBP must be preserved. A call is bounded by an instruction
// budget; a fault, an exhausted budget or a broken contract is a GuestError naming the
// routine and the guest address. When the guest calls a PANELS entry, emulation stops in
// the trap page, the host reads the arguments, runs the ServiceHandler (which may call
// back into the guest), removes return address and arguments and resumes at the return
// address. An unknown position is a GuestError naming the position.
//
// save_state() keeps the guest's memory, registers and trace between calls, and
// restore_state() puts them back, so that a run from a kept moment (a module as it was
// loaded) leaves nothing behind; pages of zeros are not kept. A restore needs the same
// regions mapped as when the state was saved; it counts as a write to memory.
#ifndef QEL_HOST_GUEST_H
#define QEL_HOST_GUEST_H

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "host/guest/guest_trace.h"
#include "host/base/host_error.h"

struct uc_struct;
struct uc_context;

namespace qel::host {

constexpr uint32_t kHostPageAddress = 0x00010000;
constexpr uint32_t kPanelsAddress = kHostPageAddress;
constexpr uint32_t kTrapPageAddress = 0x00020000;
constexpr uint32_t kReturnSentinel = kTrapPageAddress + 0x800;
constexpr uint32_t kStackBase = 0x00100000;
constexpr uint32_t kStackSize = 0x00100000;
constexpr uint64_t kDefaultInstructionBudget = 1'000'000;

enum Protection : uint32_t { PROT_NONE = 0, PROT_READ = 1, PROT_WRITE = 2, PROT_EXEC = 4 };

// A PANELS service as the host serves it: its name and its number of argument words.
struct PanelsService {
    uint32_t position;
    const char* name;
    uint32_t arg_count;
};
const PanelsService* find_panels_service(uint32_t position);  // null if not served

struct ServiceCall {
    uint32_t position;
    const PanelsService* service;
    std::vector<uint32_t> args;
};
using ServiceHandler = std::function<void(const ServiceCall&)>;

struct CallResult {
    uint32_t eax = 0;
    uint64_t instructions = 0;      // executed by this call, nested calls included
};

// An x87 register as stored: 64-bit significand and sign+exponent word.
struct Float80 {
    uint64_t significand = 0;
    uint16_t sign_exponent = 0;
    double to_double() const;       // exact where representable, else round to nearest
};

struct ValueCallResult {
    double value = 0;
    Float80 st0;
    uint64_t instructions = 0;
};

// The guest between two calls, as save_state() kept it.
struct GuestState {
    struct Region {
        uint32_t start;
        uint64_t size;
        bool operator==(const Region&) const = default;
    };
    std::vector<Region> regions;          // every mapped region, in address order
    std::vector<uint32_t> page_addresses;  // the pages that are not all zero ...
    std::vector<uint8_t> page_bytes;       // ... and their bytes, a page each
    std::shared_ptr<uc_context> registers;
    GuestTrace trace;
};

class Guest {
public:
    Guest();
    ~Guest();
    Guest(const Guest&) = delete;
    Guest& operator=(const Guest&) = delete;

    // Maps [address, address + size) (page-rounded) and copies contents to its start.
    void map_region(uint32_t address, uint32_t size, uint32_t protection, std::span<const uint8_t> contents = {});
    // Unmaps the regions within [address, address + size) (page-rounded); a region that
    // lies partly in it is an error.
    void unmap_region(uint32_t address, uint32_t size);

    GuestState save_state() const;
    void restore_state(const GuestState& state);

    void read(uint32_t address, void* out, size_t size) const;
    void write(uint32_t address, const void* data, size_t size);
    template <class T>
    T read(uint32_t address) const {
        T value;
        read(address, &value, sizeof value);
        return value;
    }
    template <class T>
    void write_value(uint32_t address, const T& value) {
        write(address, &value, sizeof value);
    }
    std::string read_string(uint32_t address, size_t max_length = 256) const;

    void set_service_handler(ServiceHandler handler) { handler_ = std::move(handler); }
    const ServiceHandler& service_handler() const { return handler_; }

    CallResult call(const std::string& routine, uint32_t address, std::span<const uint32_t> args = {});
    // A routine returning a double in ST0 (a value callback); the value is popped
    // from the x87 stack afterwards, as a caller would.
    ValueCallResult call_value(const std::string& routine, uint32_t address, std::span<const uint32_t> args);

    void set_fpu_control_word(uint16_t word);
    uint16_t fpu_control_word() const;

    void set_instruction_budget(uint64_t budget) { budget_ = budget; }
    uint64_t instruction_budget() const { return budget_; }
    uint64_t instructions_executed() const { return executed_; }

    // Time spent inside the emulator (the guest's instructions and Unicorn's entry and
    // exit) since the guest was made, to tell the host's own share of a frame from it.
    std::chrono::nanoseconds emulator_time() const { return emulator_time_; }

    // Writes to guest memory so far, the guest's outside the stack (the trace's writes,
    // counted even when the trace is cleared) and the host's through write(): what the
    // host has read from guest memory is still current while this count stands.
    uint64_t memory_write_count() const { return memory_writes_; }

    GuestTrace& trace() { return trace_; }
    const GuestTrace& trace() const { return trace_; }
    const std::string& current_routine() const;

    // How many guests this process has made: each is an emulator of its own (uc_open), made
    // once per module load, so that a caller can tell it loaded a module once.
    static uint64_t guests_made();

private:
    struct Frame;
    enum class Stop { none, sentinel, trap, bad_trap, budget };

    static void on_code(uc_struct* uc, uint64_t address, uint32_t size, void* self);
    static void on_write(uc_struct* uc, int type, uint64_t address, int size, int64_t value, void* self);
    static bool on_invalid(uc_struct* uc, int type, uint64_t address, int size, int64_t value, void* self);

    uint32_t reg(int id) const;
    void set_reg(int id, uint32_t value);
    void check(int err, const char* what) const;
    [[noreturn]] void fail_unicorn(int err, const std::string& what) const;
    void serve_trap(uint32_t position);
    [[noreturn]] void fail_run(int err, const Frame& frame);
    std::vector<GuestState::Region> mapped_regions() const;
    void require_between_calls(const char* what) const;

    // Non-executable regions, mapped over memory of the host's own (see map_region).
    struct DataRegion {
        uint32_t start;
        uint64_t size;
        std::unique_ptr<uint8_t, void (*)(void*)> memory;
    };
    // The host memory behind [address, address + size), when it lies in one data region.
    uint8_t* data_at(uint32_t address, size_t size) const;

    std::vector<DataRegion> data_regions_;  // declared before uc_: destroyed after uc_close
    uc_struct* uc_ = nullptr;
    ServiceHandler handler_;
    uint64_t budget_ = kDefaultInstructionBudget;
    uint64_t executed_ = 0;
    std::vector<Frame> frames_;
    Stop stop_ = Stop::none;
    uint32_t stop_address_ = 0;
    int fault_type_ = 0;
    uint64_t fault_address_ = 0;
    GuestTrace trace_;
    std::chrono::nanoseconds emulator_time_{0};
    uint64_t memory_writes_ = 0;
};

}  // namespace qel::host

#endif
