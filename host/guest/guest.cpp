#include "host/guest/guest.h"

#include <capstone/capstone.h>
#include <unicorn/unicorn.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace qel::host {
namespace {

constexpr uint32_t kPage = 0x1000;
constexpr uint32_t kPanelsSize = 41;

// arg_count decides how many words serve_trap reads and then removes from the guest's stack, so it
// must equal what the guest pushes; a wrong count leaves ESP off after the service returns.
const PanelsService kServices[] = {
    {24, "element_list_query", 1},   {25, "element_list_install", 2}, {26, "element_list_initialize", 1},
    {27, "element_list_update", 1},  {28, "element_list_generate", 2}, {29, "element_list_plot", 1},
    {31, "element_list_kill", 1},    {40, "lookup_var", 1},
};

uint32_t page_floor(uint32_t v) { return v & ~(kPage - 1); }
// Works in 64 bits so that a region ending at 4 GiB rounds to 0x100000000 instead of wrapping to
// 0.
uint64_t page_ceil(uint64_t v) { return (v + kPage - 1) & ~uint64_t(kPage - 1); }

uint32_t to_uc_prot(uint32_t p) {
    return (p & PROT_READ ? UC_PROT_READ : 0) | (p & PROT_WRITE ? UC_PROT_WRITE : 0) |
           (p & PROT_EXEC ? UC_PROT_EXEC : 0);
}

const char* access_name(int type) {
    switch (type) {
        case UC_MEM_READ_UNMAPPED: return "read from unmapped";
        case UC_MEM_WRITE_UNMAPPED: return "write to unmapped";
        case UC_MEM_FETCH_UNMAPPED: return "fetch from unmapped";
        case UC_MEM_WRITE_PROT: return "write to read-only";
        case UC_MEM_READ_PROT: return "read from unreadable";
        case UC_MEM_FETCH_PROT: return "fetch from non-executable";
        default: return "invalid access to";
    }
}

const int kCalleeSaved[] = {UC_X86_REG_EBX, UC_X86_REG_ESI, UC_X86_REG_EDI, UC_X86_REG_EBP};
const char* kCalleeSavedNames[] = {"EBX", "ESI", "EDI", "EBP"};

// "mov eax, dword ptr [0]" for the instruction at `address`, or "" if it cannot be read.
std::string disassemble_one(uc_engine* uc, uint32_t address) {
    uint8_t bytes[16];
    if (uc_mem_read(uc, address, bytes, sizeof bytes) != UC_ERR_OK) return "";
    csh handle;
    if (cs_open(CS_ARCH_X86, CS_MODE_32, &handle) != CS_ERR_OK) return "";
    cs_insn* insn = nullptr;
    std::string text;
    if (cs_disasm(handle, bytes, sizeof bytes, address, 1, &insn) == 1) {
        text = std::string(insn->mnemonic) + (insn->op_str[0] ? " " : "") + insn->op_str;
        cs_free(insn, 1);
    }
    cs_close(&handle);
    return text;
}

std::atomic<uint64_t> guests_made_so_far{0};

}  // namespace

const PanelsService* find_panels_service(uint32_t position) {
    for (const PanelsService& s : kServices)
        if (s.position == position) return &s;
    return nullptr;
}

double Float80::to_double() const {
    // x86-64 long double is the same 80-bit format, so the conversion is the hardware's.
    static_assert(sizeof(long double) >= 10);
    // The low 8 bytes are the significand and the next 2 the sign and exponent: 0x8000000000000000
    // with 0x3fff is 1.0.
    long double value = 0;
    std::memcpy(&value, &significand, 8);
    std::memcpy(reinterpret_cast<char*>(&value) + 8, &sign_exponent, 2);
    return static_cast<double>(value);
}

// One active call(). instruction_limit is an absolute value of executed_, not a remaining count,
// so instructions run by nested calls also count against the outer ones.
struct Guest::Frame {
    const std::string* routine;  // the caller's, which outlives the call
    uint64_t instruction_limit;
};

Guest::Guest() {
    check(uc_open(UC_ARCH_X86, UC_MODE_32, &uc_), "uc_open");
    ++guests_made_so_far;
    check(uc_ctl_set_cpu_model(uc_, UC_CPU_X86_PENTIUM), "uc_ctl_set_cpu_model(PENTIUM)");

    std::vector<uint32_t> panels(kPanelsSize);
    for (uint32_t i = 0; i < kPanelsSize; ++i) panels[i] = kTrapPageAddress + 4 * i;
    map_region(kHostPageAddress, kPage, PROT_READ,
               {reinterpret_cast<const uint8_t*>(panels.data()), panels.size() * 4});
    // hlt everywhere: never executed (the code hook stops first), but harmless if it were.
    std::vector<uint8_t> traps(kPage, 0xf4);
    map_region(kTrapPageAddress, kPage, PROT_READ | PROT_EXEC, traps);
    map_region(kStackBase, kStackSize, PROT_READ | PROT_WRITE);

    uc_hook hook;
    check(uc_hook_add(uc_, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(&Guest::on_code), this, 1, 0),
          "uc_hook_add(code)");
    check(uc_hook_add(uc_, &hook, UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(&Guest::on_write), this, 1, 0),
          "uc_hook_add(write)");
    check(uc_hook_add(uc_, &hook, UC_HOOK_MEM_INVALID, reinterpret_cast<void*>(&Guest::on_invalid), this, 1, 0),
          "uc_hook_add(invalid)");
}

Guest::~Guest() {
    if (uc_) uc_close(uc_);  // before the memory behind the data regions goes
}

// The message is built only when the call failed: a frame makes thousands of these calls.
void Guest::check(int err, const char* what) const {
    if (err != UC_ERR_OK) fail_unicorn(err, what);
}

void Guest::fail_unicorn(int err, const std::string& what) const {
    throw GuestError("unicorn " + what + " failed: " + uc_strerror(static_cast<uc_err>(err)));
}

// Address 0x401234 with size 0x2000 maps 0x401000 up to 0x404000, and contents land at 0x401234.
void Guest::map_region(uint32_t address, uint32_t size, uint32_t protection, std::span<const uint8_t> contents) {
    uint32_t start = page_floor(address);
    uint64_t end = page_ceil(uint64_t(address) + size);
    if (protection & PROT_EXEC) {
        if (int err = uc_mem_map(uc_, start, end - start, to_uc_prot(protection)))
            fail_unicorn(err, "uc_mem_map(" + hex32(start) + ", " + hex32(end - start) + ")");
    } else {
        // Pages that hold no code are backed by memory of the host's own, which the host
        // then reads and writes directly: through Unicorn every host write would also look
        // for translated code to throw away, and each read and write costs a lookup of the
        // region. No code is ever translated from these pages, so there is none to go stale.
        DataRegion region{start, end - start, {static_cast<uint8_t*>(std::aligned_alloc(kPage, end - start)), std::free}};
        if (!region.memory) throw GuestError("out of memory for " + std::to_string(end - start) + " bytes of guest memory");
        // aligned_alloc leaves its bytes undefined, so they are cleared before the guest can see
        // them; what contents does not cover reads as zero.
        std::memset(region.memory.get(), 0, end - start);
        if (int err = uc_mem_map_ptr(uc_, start, end - start, to_uc_prot(protection), region.memory.get()))
            fail_unicorn(err, "uc_mem_map_ptr(" + hex32(start) + ", " + hex32(end - start) + ")");
        data_regions_.push_back(std::move(region));
    }
    if (!contents.empty()) write(address, contents.data(), contents.size());
}

void Guest::unmap_region(uint32_t address, uint32_t size) {
    const uint64_t start = page_floor(address), end = page_ceil(uint64_t(address) + size);
    for (const GuestState::Region& r : mapped_regions()) {
        const bool apart = r.start + r.size <= start || r.start >= end;
        if (apart) continue;
        if (r.start < start || r.start + r.size > end)
            throw GuestError("cannot unmap " + hex32(uint32_t(start)) + ".." + hex32(uint32_t(end - 1)) +
                             ": it cuts the region mapped at " + hex32(r.start));
        if (int err = uc_mem_unmap(uc_, r.start, r.size))
            fail_unicorn(err, "uc_mem_unmap(" + hex32(r.start) + ", " + hex32(uint32_t(r.size)) + ")");
    }
    // Only once Unicorn has let go of it may the memory behind a data region go.
    std::erase_if(data_regions_, [&](const DataRegion& r) { return r.start >= start && r.start + r.size <= end; });
}

std::vector<GuestState::Region> Guest::mapped_regions() const {
    uc_mem_region* regions = nullptr;
    uint32_t count = 0;
    check(uc_mem_regions(uc_, &regions, &count), "uc_mem_regions");
    std::vector<GuestState::Region> out;
    for (uint32_t i = 0; i < count; ++i)
        out.push_back({uint32_t(regions[i].begin), uint64_t(regions[i].end) - regions[i].begin + 1});
    uc_free(regions);
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.start < b.start; });
    return out;
}

void Guest::require_between_calls(const char* what) const {
    if (!frames_.empty())
        throw GuestError(std::string(what) + " the guest's state in the middle of routine '" + current_routine() + "'");
}

GuestState Guest::save_state() const {
    require_between_calls("cannot save");
    GuestState state;
    state.regions = mapped_regions();
    std::vector<uint8_t> page(kPage);
    for (const GuestState::Region& r : state.regions)
        for (uint64_t address = r.start; address < r.start + r.size; address += kPage) {
            read(uint32_t(address), page.data(), kPage);
            if (std::all_of(page.begin(), page.end(), [](uint8_t b) { return b == 0; })) continue;
            state.page_addresses.push_back(uint32_t(address));
            state.page_bytes.insert(state.page_bytes.end(), page.begin(), page.end());
        }
    uc_context* registers = nullptr;
    check(uc_context_alloc(uc_, &registers), "uc_context_alloc");
    state.registers.reset(registers, [](uc_context* c) { uc_context_free(c); });
    check(uc_context_save(uc_, registers), "uc_context_save");
    state.trace = trace_;
    return state;
}

void Guest::restore_state(const GuestState& state) {
    require_between_calls("cannot restore");
    if (mapped_regions() != state.regions)
        throw GuestError("cannot restore the guest's state: its memory has been mapped differently since it was saved");
    std::vector<uint8_t> now(kPage);
    const std::vector<uint8_t> zeros(kPage, 0);
    size_t kept = 0;
    for (const GuestState::Region& r : state.regions)
        for (uint64_t address = r.start; address < r.start + r.size; address += kPage) {
            const bool stored = kept < state.page_addresses.size() && state.page_addresses[kept] == address;
            const uint8_t* then = stored ? state.page_bytes.data() + kept++ * kPage : zeros.data();
            read(uint32_t(address), now.data(), kPage);
            if (std::equal(now.begin(), now.end(), then)) continue;  // most pages: no write, no code thrown away
            write(uint32_t(address), then, kPage);
            if (!data_at(uint32_t(address), kPage))  // translated code from the page is stale now
                check(uc_ctl_remove_cache(uc_, address, address + kPage), "uc_ctl_remove_cache");
        }
    check(uc_context_restore(uc_, state.registers.get()), "uc_context_restore");
    trace_ = state.trace;
    ++memory_writes_;  // what the host read from memory before may be stale
}

uint64_t Guest::guests_made() { return guests_made_so_far; }

// The whole range must lie inside one region: in a region of 0x1000 bytes, 4 bytes at offset 0xffc
// fit and at 0xffd do not. On null, read() and write() go through Unicorn instead, which also
// covers executable pages.
uint8_t* Guest::data_at(uint32_t address, size_t size) const {
    for (const DataRegion& r : data_regions_)
        if (address >= r.start && uint64_t(address) - r.start + size <= r.size) return r.memory.get() + (address - r.start);
    return nullptr;
}

void Guest::read(uint32_t address, void* out, size_t size) const {
    if (const uint8_t* data = data_at(address, size)) {
        std::memcpy(out, data, size);
        return;
    }
    if (int err = uc_mem_read(uc_, address, out, size))
        fail_unicorn(err, "uc_mem_read(" + hex32(address) + ", " + std::to_string(size) + ")");
}

void Guest::write(uint32_t address, const void* data, size_t size) {
    // Counted here because Unicorn's write hook fires for the guest's own stores, not for writes
    // made by the host.
    ++memory_writes_;
    if (uint8_t* to = data_at(address, size)) {
        std::memcpy(to, data, size);
        return;
    }
    if (int err = uc_mem_write(uc_, address, data, size))
        fail_unicorn(err, "uc_mem_write(" + hex32(address) + ", " + std::to_string(size) + ")");
}

std::string Guest::read_string(uint32_t address, size_t max_length) const {
    std::string text;
    // The nul must fall within the limit, so the default of 256 accepts at most 255 characters.
    for (size_t i = 0; i < max_length; ++i) {
        char c = read<char>(address + uint32_t(i));
        if (c == '\0') return text;
        text.push_back(c);
    }
    throw GuestError("string at guest address " + hex32(address) + " has no nul within " +
                     std::to_string(max_length) + " bytes");
}

uint32_t Guest::reg(int id) const {
    uint32_t value = 0;
    check(uc_reg_read(uc_, id, &value), "uc_reg_read");
    return value;
}

void Guest::set_reg(int id, uint32_t value) { check(uc_reg_write(uc_, id, &value), "uc_reg_write"); }

void Guest::set_fpu_control_word(uint16_t word) {
    uint32_t value = word;
    check(uc_reg_write(uc_, UC_X86_REG_FPCW, &value), "uc_reg_write(FPCW)");
}

uint16_t Guest::fpu_control_word() const {
    uint32_t value = 0;
    check(uc_reg_read(uc_, UC_X86_REG_FPCW, &value), "uc_reg_read(FPCW)");
    return uint16_t(value);
}

// The reference leads to the string given to call(), so it holds only while that call is active;
// the static serves when no call is.
const std::string& Guest::current_routine() const {
    static const std::string none = "(host)";
    return frames_.empty() ? none : *frames_.back().routine;
}

// Runs before each guest instruction, so a stop here leaves that instruction undone. Addresses in
// the trap page are handled first and are not counted in executed_.
void Guest::on_code(uc_struct* uc, uint64_t address, uint32_t, void* self_ptr) {
    auto* self = static_cast<Guest*>(self_ptr);
    if (address >= kTrapPageAddress && address < kTrapPageAddress + kPage) {
        self->stop_address_ = uint32_t(address);
        // The sentinel is word 512 of the page, clear of the 41 table entries. Of the rest,
        // 0x200a0 is entry 40 and a trap, while 0x200a4 (index 41) and 0x20002 (not a multiple of
        // 4) are bad traps.
        if (address == kReturnSentinel)
            self->stop_ = Stop::sentinel;
        else if ((address - kTrapPageAddress) % 4 == 0 && (address - kTrapPageAddress) / 4 < kPanelsSize)
            self->stop_ = Stop::trap;
        else
            self->stop_ = Stop::bad_trap;
        uc_emu_stop(uc);
        return;
    }
    // back() is valid because emulation starts only inside call(), after its frame is pushed. With
    // a budget of 1000, the 1001st instruction is counted but not run.
    if (++self->executed_ > self->frames_.back().instruction_limit) {
        self->stop_ = Stop::budget;
        self->stop_address_ = uint32_t(address);
        uc_emu_stop(uc);
    }
}

void Guest::on_write(uc_struct*, int, uint64_t address, int size, int64_t value, void* self_ptr) {
    auto* self = static_cast<Guest*>(self_ptr);
    if (address >= kStackBase && address < uint64_t(kStackBase) + kStackSize) return;
    ++self->memory_writes_;
    // next_sequence is shared with the service calls, so the two lists can be merged in order of
    // occurrence.
    self->trace_.writes.push_back(
        {self->trace_.next_sequence++, uint32_t(address), uint32_t(size), uint64_t(value), self->current_routine()});
}

// Returning false leaves the access unresolved, so uc_emu_start returns an error and call() hands
// the noted fault to fail_run.
bool Guest::on_invalid(uc_struct*, int type, uint64_t address, int, int64_t, void* self_ptr) {
    auto* self = static_cast<Guest*>(self_ptr);
    self->fault_type_ = type;
    self->fault_address_ = address;
    return false;
}

void Guest::fail_run(int err, const Frame& frame) {
    uint32_t eip = reg(UC_X86_REG_EIP);
    std::string message = "routine '" + *frame.routine + "' ";
    // Type 0 means the invalid-access hook did not fire, for instance on an undefined opcode;
    // Unicorn's own error text is used then.
    if (fault_type_ != 0)
        message += std::string("faulted: ") + access_name(fault_type_) + " guest address " + hex32(fault_address_) +
                   " at EIP " + hex32(eip);
    else
        message += std::string("stopped with ") + uc_strerror(static_cast<uc_err>(err)) + " at EIP " + hex32(eip);
    std::string instruction = disassemble_one(uc_, eip);
    if (!instruction.empty()) message += " (" + instruction + ")";
    fault_type_ = 0;
    throw GuestError(message);
}

void Guest::serve_trap(uint32_t trap_address) {
    uint32_t position = (trap_address - kTrapPageAddress) / 4;
    uint32_t esp = reg(UC_X86_REG_ESP);
    const PanelsService* service = find_panels_service(position);
    if (service == nullptr)
        throw GuestError("routine '" + current_routine() + "' called PANELS position " + std::to_string(position) +
                         ", which is not a service this host offers (return address " +
                         hex32(read<uint32_t>(esp)) + ")");
    uint32_t return_address = read<uint32_t>(esp);
    ServiceCall call{position, service, std::vector<uint32_t>(service->arg_count)};
    if (service->arg_count) read(esp + 4, call.args.data(), 4 * service->arg_count);
    // Recorded before the handler runs, so guest writes made by a callback get later sequence
    // numbers than the service call that led to them.
    trace_.service_calls.push_back({trace_.next_sequence++, position, service->name, call.args, current_routine()});
    if (handler_) handler_(call);
    // stdcall: the service removes its return address and its arguments.
    set_reg(UC_X86_REG_ESP, esp + 4 + 4 * service->arg_count);
    // A service with two arguments raises ESP by 12. The handler may have run guest code, so both
    // registers are set from values read before it.
    set_reg(UC_X86_REG_EIP, return_address);
}

CallResult Guest::call(const std::string& routine, uint32_t address, std::span<const uint32_t> args) {
    bool nested = !frames_.empty();
    // A nested call (a value callback from inside a service) runs below the stopped
    // caller's stack, leaving a gap so the caller's arguments stay untouched.
    uint32_t esp = nested ? reg(UC_X86_REG_ESP) - 64 : kStackBase + kStackSize - 16;
    // Pushed last to first, so args[0] ends up just above the return address. A top-level call
    // with two arguments starts at 0x1ffff0, puts the sentinel at 0x1fffe4 and expects ESP back at
    // 0x1ffff0.
    for (size_t i = args.size(); i-- > 0;) {
        esp -= 4;
        write_value<uint32_t>(esp, args[i]);
    }
    esp -= 4;
    write_value<uint32_t>(esp, kReturnSentinel);
    uint32_t expected_esp = esp + 4 + 4 * uint32_t(args.size());

    uint32_t saved_regs[4], saved_esp = reg(UC_X86_REG_ESP), saved_eip = reg(UC_X86_REG_EIP);
    for (int i = 0; i < 4; ++i) saved_regs[i] = reg(kCalleeSaved[i]);
    set_reg(UC_X86_REG_ESP, esp);

    uint64_t start_count = executed_;
    frames_.push_back({&routine, executed_ + budget_});
    // Pops the frame on a throw as well. Otherwise the next top-level call would be taken for a
    // nested one, and current_routine() could follow a dangling pointer.
    struct PopFrame {
        std::vector<Frame>& frames;
        ~PopFrame() { frames.pop_back(); }
    } pop{frames_};

    uint32_t eip = address;
    for (;;) {
        // A nested call made during serve_trap leaves Stop::sentinel behind; without the reset, a
        // later stop with no recorded reason would pass for a return.
        stop_ = Stop::none;
        fault_type_ = 0;
        const auto entered = std::chrono::steady_clock::now();
        int err = uc_emu_start(uc_, eip, 0, 0, 0);
        emulator_time_ += std::chrono::steady_clock::now() - entered;
        if (err != UC_ERR_OK) fail_run(err, frames_.back());
        if (stop_ == Stop::sentinel) break;
        if (stop_ == Stop::trap) {
            serve_trap(stop_address_);
            eip = reg(UC_X86_REG_EIP);
            continue;
        }
        if (stop_ == Stop::budget)
            throw GuestError("routine '" + routine + "' exhausted its instruction budget of " +
                             std::to_string(budget_) + " instructions at EIP " + hex32(stop_address_));
        if (stop_ == Stop::bad_trap)
            throw GuestError("routine '" + routine + "' jumped into the host trap page at " + hex32(stop_address_) +
                             ", which is no PANELS entry");
        // Reached when the emulator came back without an error and no hook recorded a reason.
        throw GuestError("routine '" + routine + "' stopped unexpectedly at EIP " + hex32(reg(UC_X86_REG_EIP)));
    }

    uint32_t actual_esp = reg(UC_X86_REG_ESP);
    // With two arguments the rise must be 12 bytes; a routine ending in a plain ret, which removes
    // only the return address, would show 4.
    if (actual_esp != expected_esp) {
        int64_t expected_delta = int64_t(expected_esp) - int64_t(esp), actual_delta = int64_t(actual_esp) - int64_t(esp);
        throw GuestError("routine '" + routine + "' at " + hex32(address) + " broke the stdcall contract: it took " +
                         std::to_string(args.size()) +
                         " argument(s), so the stack should rise by " + std::to_string(expected_delta) +
                         " bytes on return, but it rose by " + std::to_string(actual_delta));
    }
    for (int i = 0; i < 4; ++i)
        if (reg(kCalleeSaved[i]) != saved_regs[i])
            throw GuestError("routine '" + routine + "' at " + hex32(address) + " broke the stdcall contract: " +
                             kCalleeSavedNames[i] +
                             " was " + hex32(saved_regs[i]) + " at the call and " + hex32(reg(kCalleeSaved[i])) +
                             " on return");
    CallResult result{reg(UC_X86_REG_EAX), executed_ - start_count};
    if (nested) {
        // On return ESP is 64 bytes below the stopped caller's; without the restore, each further
        // callback from the same service would start another 64 bytes lower.
        set_reg(UC_X86_REG_ESP, saved_esp);
        set_reg(UC_X86_REG_EIP, saved_eip);
    }
    return result;
}

ValueCallResult Guest::call_value(const std::string& routine, uint32_t address, std::span<const uint32_t> args) {
    // Taken before the call: the old stack top is needed for the check below, and both values for
    // the pop at the end.
    uint32_t status_before = 0, tags_before = 0;
    check(uc_reg_read(uc_, UC_X86_REG_FPSW, &status_before), "uc_reg_read(FPSW)");
    check(uc_reg_read(uc_, UC_X86_REG_FPTAG, &tags_before), "uc_reg_read(FPTAG)");
    CallResult r = call(routine, address, args);
    uint32_t status_after = 0;
    check(uc_reg_read(uc_, UC_X86_REG_FPSW, &status_after), "uc_reg_read(FPSW)");
    uint32_t top_before = (status_before >> 11) & 7, top_after = (status_after >> 11) & 7;
    // A push lowers the 3-bit stack top by one modulo 8, written here as adding 7: from 0 it must
    // go to 7. A routine that leaves no value, or two, is refused.
    if (top_after != ((top_before + 7) & 7))
        throw GuestError("routine '" + routine + "' should return one value on the x87 stack, but the stack top moved from " +
                         std::to_string(top_before) + " to " + std::to_string(top_after));
    uint8_t raw[10];
    check(uc_reg_read(uc_, UC_X86_REG_ST0, raw), "uc_reg_read(ST0)");
    ValueCallResult out;
    std::memcpy(&out.st0.significand, raw, 8);
    std::memcpy(&out.st0.sign_exponent, raw + 8, 2);
    out.value = out.st0.to_double();
    out.instructions = r.instructions;
    // Pop the result as the caller's fstp would: restore the stack top and the tags.
    uint32_t status_popped = (status_after & ~(7u << 11)) | (top_before << 11);
    // Only bits 11 to 13 differ: 0x3800 becomes 0 when the top was 0 before the call, while the
    // exception and condition flags stay as the routine left them.
    check(uc_reg_write(uc_, UC_X86_REG_FPSW, &status_popped), "uc_reg_write(FPSW)");
    check(uc_reg_write(uc_, UC_X86_REG_FPTAG, &tags_before), "uc_reg_write(FPTAG)");
    return out;
}

}  // namespace qel::host
