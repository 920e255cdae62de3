// lifecycle.cpp - the seven standard lifecycle routines. Each hands the gauge's root
// element to the one matching host service and returns; the install argument and the
// generate phase pass through unchanged. The query routine reaches the root through the
// gauge header's element_list, the others read the root-element variable directly.
#include "frame/frame.h"

namespace qel {

void QEL_STDCALL standard_query() {
    panels_service<ElementService>(PANELS_element_list_query)(*gauge_header.element_list);
}

void QEL_STDCALL standard_install(uint32_t install_argument) {
    panels_service<ElementServiceWithArg>(PANELS_element_list_install)(gauge_root, install_argument);
}

void QEL_STDCALL standard_initialize() {
    panels_service<ElementService>(PANELS_element_list_initialize)(gauge_root);
}

void QEL_STDCALL standard_update() {
    panels_service<ElementService>(PANELS_element_list_update)(gauge_root);
}

void QEL_STDCALL standard_generate(uint32_t phase) {
    panels_service<ElementServiceWithArg>(PANELS_element_list_generate)(gauge_root, phase);
}

void QEL_STDCALL standard_draw() {
    panels_service<ElementService>(PANELS_element_list_plot)(gauge_root);
}

void QEL_STDCALL standard_kill() {
    panels_service<ElementService>(PANELS_element_list_kill)(gauge_root);
}

}  // namespace qel
