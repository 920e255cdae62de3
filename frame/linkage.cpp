// linkage.cpp - the DLL entry and the two exported records through which the host finds
// the gauge and hands the module its service table. Nothing here runs at load but DllMain,
// and DllMain only says yes.
#include "frame.h"

namespace {
void QEL_STDCALL module_init() {}
void QEL_STDCALL module_deinit() {}
}  // namespace

extern "C" {

constinit qel::IMPORT_ENTRY ImportTable[2] = {
    {qel::PANELS_SERVICE_ID, nullptr},  // the host stores PANELS here
    {0, nullptr},
};

constinit qel::MODULE_LINKAGE Linkage = {
    qel::MODULE_ID, module_init, module_deinit, 0, 0, 0, {&qel::gauge_header, nullptr}};

int QEL_STDCALL DllMain(void*, uint32_t, void*) { return 1; }

}  // extern "C"
