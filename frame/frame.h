// frame.h - what the module frame needs from each module, and what it offers to it.
//
// The frame (linkage.cpp, lifecycle.cpp) is built into every module. Each module defines
// `gauge_header` and `gauge_root` in its own records file; the frame defines the exported
// `ImportTable` and `Linkage` and the seven standard lifecycle routines.
#ifndef QEL_FRAME_H
#define QEL_FRAME_H

#include "frame/gauge_abi.h"

namespace qel {

// Supplied by the module.
extern GAUGEHDR gauge_header;
extern ELEMENT_HEADER* gauge_root;  // the root-element variable

// The standard lifecycle routines.
void QEL_STDCALL standard_query();
void QEL_STDCALL standard_install(uint32_t install_argument);
void QEL_STDCALL standard_initialize();
void QEL_STDCALL standard_update();
void QEL_STDCALL standard_generate(uint32_t phase);
void QEL_STDCALL standard_draw();
void QEL_STDCALL standard_kill();

}  // namespace qel

extern "C" qel::IMPORT_ENTRY ImportTable[2];
extern "C" qel::MODULE_LINKAGE Linkage;

namespace qel {

// The host's service table, read afresh from ImportTable on every call: the host may
// store it at any time before it calls a routine, and nothing here caches it.
template <class Service> inline Service* panels_service(PanelsPosition position) {
    auto* const* table = static_cast<void* const*>(ImportTable[0].service_table);
    return reinterpret_cast<Service*>(table[position]);
}

// The gauge header every module carries; only the name, the update routine and the
// default size differ between modules.
constexpr GAUGEHDR make_gauge_header(const char* gauge_name, LifecycleRoutine* update_routine,
                                     uint32_t default_size) {
    return GAUGEHDR{
        .header_version = GAUGE_HEADER_VERSION,
        .gauge_name = gauge_name,
        .element_list = &gauge_root,
        .query_routine = standard_query,
        .install_routine = standard_install,
        .initialize_routine = standard_initialize,
        .update_routine = update_routine,
        .generate_routine = standard_generate,
        .draw_routine = standard_draw,
        .kill_routine = standard_kill,
        .reserved = nullptr,
        .default_size = default_size,
        .host_fields = {},
    };
}

}  // namespace qel

#endif
