// gauge_abi.h - the panel host's binary records, exactly as a 32-bit host lays them out.
//
// One header for both sides of the contract: the modules (i686, built with the cross
// compiler) define their records with these types, and the stand-in host (x86-64) reads
// the same records out of guest memory. Pointer fields are guest_ptr<T>: a real pointer
// inside a module, a 32-bit guest address in the host, so every offset is the same in
// both builds. Plain records only; no behaviour lives here.
#ifndef QEL_GAUGE_ABI_H
#define QEL_GAUGE_ABI_H

#include <stddef.h>
#include <stdint.h>

#if defined(__i386__) && defined(_WIN32)
#define QEL_GUEST_SIDE 1
#define QEL_STDCALL __attribute__((stdcall))
template <class T> using guest_ptr = T*;
#else
#define QEL_GUEST_SIDE 0
#define QEL_STDCALL
// A 32-bit guest address standing for a T* in the module's address space.
template <class T> struct guest_ptr {
    uint32_t address;
    constexpr bool is_null() const { return address == 0; }
};
#endif

namespace qel {

// Routine shapes. All follow the stdcall convention: the callee removes its arguments.
using ModuleRoutine = void QEL_STDCALL();
using LifecycleRoutine = void QEL_STDCALL();
using LifecycleRoutineWithArg = void QEL_STDCALL(uint32_t);
struct MODULE_VAR;
using ValueCallback = double QEL_STDCALL(MODULE_VAR*);

#pragma pack(push, 4)

struct PIXPOINT {
    int32_t x;
    int32_t y;
};

// ---- Module linkage ----------------------------------------------------------------

enum : uint32_t { MODULE_ID = 0x13, GAUGE_HEADER_VERSION = 610, PANELS_SERVICE_ID = 15 };

struct GAUGEHDR;

struct IMPORT_ENTRY {
    uint32_t service_id;              // 0 ends the list
    guest_ptr<void> service_table;    // null in the module; the host stores the table here
};

struct MODULE_LINKAGE {
    uint32_t module_id;
    guest_ptr<ModuleRoutine> module_init;
    guest_ptr<ModuleRoutine> module_deinit;
    uint32_t module_flags;
    uint32_t module_priority;
    uint32_t module_version;
    guest_ptr<GAUGEHDR> gauge_headers[2];  // one gauge header, then null
};

struct ELEMENT_HEADER;

struct GAUGEHDR {
    uint32_t header_version;
    guest_ptr<const char> gauge_name;
    guest_ptr<guest_ptr<ELEMENT_HEADER>> element_list;  // the root-element variable
    guest_ptr<LifecycleRoutine> query_routine;
    guest_ptr<LifecycleRoutineWithArg> install_routine;
    guest_ptr<LifecycleRoutine> initialize_routine;
    guest_ptr<LifecycleRoutine> update_routine;
    guest_ptr<LifecycleRoutineWithArg> generate_routine;
    guest_ptr<LifecycleRoutine> draw_routine;
    guest_ptr<LifecycleRoutine> kill_routine;
    guest_ptr<void> reserved;
    uint32_t default_size;
    uint32_t host_fields[10];         // maintained by the host, zero in every module
};

// ---- Host panel services -----------------------------------------------------------

// Positions in the PANELS table, counting from 0. No module uses any other position.
enum PanelsPosition : uint32_t {
    PANELS_element_list_query = 24,
    PANELS_element_list_install = 25,
    PANELS_element_list_initialize = 26,
    PANELS_element_list_update = 27,
    PANELS_element_list_generate = 28,
    PANELS_element_list_plot = 29,
    PANELS_element_list_kill = 31,
    PANELS_lookup_var = 40,
};
enum : uint32_t { PANELS_SIZE = 41 };  // entries a host must provide for positions 0..40

using ElementService = void QEL_STDCALL(ELEMENT_HEADER*);
using ElementServiceWithArg = void QEL_STDCALL(ELEMENT_HEADER*, uint32_t);
using LookupVarService = void QEL_STDCALL(MODULE_VAR*);

struct PANELS {
    guest_ptr<void> service[PANELS_SIZE];
};

struct MODULE_VAR {
    uint32_t token;                   // host token id, 0 for none
    guest_ptr<void> host_ref;         // host's
    uint32_t value_type;              // host's
    double value;                     // the token's current value; no alignment gap before it
    uint64_t previous_value;          // host's
};

// ---- Element tree --------------------------------------------------------------------

enum ElementKind : uint32_t {
    ELEMENT_KIND_STATIC_IMAGE = 0,
    ELEMENT_KIND_NEEDLE = 1,
    ELEMENT_KIND_ICON = 4,
};

enum : uint32_t {
    DRAW_FLAG_BIT0 = 0x00000001,
    DRAW_FLAG_BIT1 = 0x00000002,
    DRAW_FLAG_BIT14 = 0x00004000,
    DRAW_HIDDEN = 0x40000000,
};

struct FAILURE_RECORD {
    uint32_t failure_key;             // 0 ends the list
    uint32_t failure_action;
};

struct ELEMENT_HEADER {
    uint32_t kind;
    uint32_t bitmap_id;
    PIXPOINT position;
    PIXPOINT previous_position;       // host's
    PIXPOINT anchor;
    guest_ptr<GAUGEHDR> gauge;
    guest_ptr<ELEMENT_HEADER> previous_element;  // host's
    guest_ptr<guest_ptr<ELEMENT_HEADER>> children;  // null-ended list, or null
    guest_ptr<FAILURE_RECORD> failures;          // list ended by key 0, or null
    uint32_t draw_flags;
    uint32_t special_flags;
    uint32_t reserved;
};

struct ELEMENT_STATIC_IMAGE {
    ELEMENT_HEADER header;
    uint32_t host_fields[5];
};

struct ELEMENT_ICON {
    ELEMENT_HEADER header;
    MODULE_VAR source;
    guest_ptr<ValueCallback> value_callback;
    uint32_t host_fields_a[5];
    uint32_t icon_setting;
    uint32_t host_fields_b[4];
};

struct NONLINEARITY {
    PIXPOINT point;                   // the needle points from its position through here
    double value;
    double degrees;                   // 0.0 in every row; the direction follows from point
};

struct ELEMENT_NEEDLE {
    ELEMENT_HEADER header;
    MODULE_VAR source;
    guest_ptr<ValueCallback> value_callback;
    uint32_t host_fields_a[3];
    PIXPOINT reference_point;
    guest_ptr<NONLINEARITY> curve;
    uint32_t curve_rows;
    uint32_t rate_limit;
    uint32_t host_fields_b[25];
};

#pragma pack(pop)

// ---- The 32-bit layout, checked in both builds ------------------------------------------

static_assert(sizeof(PIXPOINT) == 8);
static_assert(sizeof(IMPORT_ENTRY) == 8 && offsetof(IMPORT_ENTRY, service_table) == 4);
static_assert(offsetof(MODULE_LINKAGE, module_init) == 4);
static_assert(offsetof(MODULE_LINKAGE, module_deinit) == 8);
static_assert(offsetof(MODULE_LINKAGE, module_flags) == 12);
static_assert(offsetof(MODULE_LINKAGE, module_priority) == 16);
static_assert(offsetof(MODULE_LINKAGE, module_version) == 20);
static_assert(offsetof(MODULE_LINKAGE, gauge_headers) == 24);
static_assert(sizeof(MODULE_LINKAGE) == 32);
static_assert(offsetof(GAUGEHDR, gauge_name) == 4);
static_assert(offsetof(GAUGEHDR, element_list) == 8);
static_assert(offsetof(GAUGEHDR, query_routine) == 12);
static_assert(offsetof(GAUGEHDR, install_routine) == 16);
static_assert(offsetof(GAUGEHDR, initialize_routine) == 20);
static_assert(offsetof(GAUGEHDR, update_routine) == 24);
static_assert(offsetof(GAUGEHDR, generate_routine) == 28);
static_assert(offsetof(GAUGEHDR, draw_routine) == 32);
static_assert(offsetof(GAUGEHDR, kill_routine) == 36);
static_assert(offsetof(GAUGEHDR, reserved) == 40);
static_assert(offsetof(GAUGEHDR, default_size) == 44);
static_assert(sizeof(GAUGEHDR) == 88);
static_assert(sizeof(PANELS) == 4 * PANELS_SIZE);
static_assert(offsetof(MODULE_VAR, host_ref) == 4);
static_assert(offsetof(MODULE_VAR, value_type) == 8);
static_assert(offsetof(MODULE_VAR, value) == 12);
static_assert(offsetof(MODULE_VAR, previous_value) == 20);
static_assert(sizeof(MODULE_VAR) == 28);
static_assert(sizeof(FAILURE_RECORD) == 8);
static_assert(offsetof(ELEMENT_HEADER, bitmap_id) == 4);
static_assert(offsetof(ELEMENT_HEADER, position) == 8);
static_assert(offsetof(ELEMENT_HEADER, previous_position) == 16);
static_assert(offsetof(ELEMENT_HEADER, anchor) == 24);
static_assert(offsetof(ELEMENT_HEADER, gauge) == 32);
static_assert(offsetof(ELEMENT_HEADER, previous_element) == 36);
static_assert(offsetof(ELEMENT_HEADER, children) == 40);
static_assert(offsetof(ELEMENT_HEADER, failures) == 44);
static_assert(offsetof(ELEMENT_HEADER, draw_flags) == 48);
static_assert(offsetof(ELEMENT_HEADER, special_flags) == 52);
static_assert(offsetof(ELEMENT_HEADER, reserved) == 56);
static_assert(sizeof(ELEMENT_HEADER) == 60);
static_assert(sizeof(ELEMENT_STATIC_IMAGE) == 80);
static_assert(offsetof(ELEMENT_ICON, source) == 60);
static_assert(offsetof(ELEMENT_ICON, value_callback) == 88);
static_assert(offsetof(ELEMENT_ICON, icon_setting) == 112);
static_assert(sizeof(ELEMENT_ICON) == 132);
static_assert(offsetof(NONLINEARITY, value) == 8);
static_assert(offsetof(NONLINEARITY, degrees) == 16);
static_assert(sizeof(NONLINEARITY) == 24);
static_assert(offsetof(ELEMENT_NEEDLE, source) == 60);
static_assert(offsetof(ELEMENT_NEEDLE, value_callback) == 88);
static_assert(offsetof(ELEMENT_NEEDLE, reference_point) == 104);
static_assert(offsetof(ELEMENT_NEEDLE, curve) == 112);
static_assert(offsetof(ELEMENT_NEEDLE, curve_rows) == 116);
static_assert(offsetof(ELEMENT_NEEDLE, rate_limit) == 120);
static_assert(sizeof(ELEMENT_NEEDLE) == 224);

}  // namespace qel

#endif
