# qel_module(NAME SOURCES... ) - one gauge module: a free-standing PE32 DLL named NAME.gau.
#
# No C runtime and no imports: the module is data plus a few routines, entered at DllMain.
# The image base is fixed and time stamps are left out so two builds give the same bytes;
# base relocations stay so the host may load the module anywhere. Pentium baseline: the
# x87 unit for floating point, nothing from SSE or later.
enable_language(RC)

set(QEL_FRAME_DIR ${CMAKE_SOURCE_DIR}/frame)
include(${CMAKE_CURRENT_LIST_DIR}/module_flags.cmake)

function(qel_module name)
  add_library(${name} SHARED
    ${ARGN}
    ${QEL_FRAME_DIR}/linkage.cpp
    ${QEL_FRAME_DIR}/lifecycle.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/${name}.def
    ${CMAKE_CURRENT_SOURCE_DIR}/${name}.rc)
  set_target_properties(${name} PROPERTIES
    PREFIX "" SUFFIX ".gau"
    LIBRARY_OUTPUT_DIRECTORY ${QEL_MODULE_DIR}
    RUNTIME_OUTPUT_DIRECTORY ${QEL_MODULE_DIR}
    ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    LINK_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/${name}.def;${CMAKE_SOURCE_DIR}/cmake/module.ld")
  # Includes are written from the repository root ("frame/elements.h").
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_options(${name} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${QEL_MODULE_CXX_FLAGS}>)
  target_link_options(${name} PRIVATE ${QEL_MODULE_LINK_FLAGS})
  # The resource script finds the painted bitmaps and the shared version block here.
  set_property(SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/${name}.rc APPEND PROPERTY
    INCLUDE_DIRECTORIES ${QEL_ART_DIR} ${CMAKE_SOURCE_DIR})
  set_property(SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/${name}.rc APPEND PROPERTY
    OBJECT_DEPENDS ${QEL_ART_DIR}/painted.stamp ${QEL_FRAME_DIR}/version_block.rc)
endfunction()
