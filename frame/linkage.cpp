// linkage.cpp - the DLL entry and the two exported records through which the host finds
// the gauge and hands the module its service table. Nothing here runs at load but DllMain,
// and DllMain only says yes.
#include "frame/frame.h"

namespace {
void QEL_STDCALL module_init() {}
void QEL_STDCALL module_deinit() {}
}  // namespace

extern "C" {

constinit qel::IMPORT_ENTRY ImportTable[2] = {
    {.service_id = qel::PANELS_SERVICE_ID, .service_table = nullptr},  // the host stores PANELS here
    {.service_id = 0, .service_table = nullptr},
};

constinit qel::MODULE_LINKAGE Linkage = {
    .module_id = qel::MODULE_ID,
    .module_init = module_init,
    .module_deinit = module_deinit,
    .module_flags = 0,
    .module_priority = 0,
    .module_version = 0,
    .gauge_headers = {&qel::gauge_header, nullptr},
};

int QEL_STDCALL DllMain(void*, uint32_t, void*) { return 1; }

}  // extern "C"
