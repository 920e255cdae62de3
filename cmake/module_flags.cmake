# The compile and link flags of a gauge module, in one place for the modules' own build
# and for the test gauges that the host's tests build with the cross compiler.
# Free-standing Pentium code (x87 only), no runtime, no imports, no time stamp, a fixed
# image base with relocations kept, and the module linker script.
set(QEL_MODULE_CXX_FLAGS
  -O2 -march=pentium -mtune=pentium -mno-sse -mno-mmx -mfpmath=387
  -ffreestanding -fno-exceptions -fno-rtti -fno-asynchronous-unwind-tables
  -fno-unwind-tables -fno-ident -fno-stack-protector -fno-threadsafe-statics
  -fno-builtin -fno-toplevel-reorder -mno-stack-arg-probe -mno-accumulate-outgoing-args
  -mpreferred-stack-boundary=3 -falign-functions=1 -falign-jumps=1 -falign-loops=1 -falign-labels=1
  -Wall -Wextra -Werror)
set(QEL_MODULE_LINK_FLAGS
  -nostdlib -nostartfiles -nodefaultlibs -static-libgcc
  -Wl,-T,${CMAKE_CURRENT_LIST_DIR}/module.ld
  -Wl,--entry,_DllMain@12
  -Wl,--no-insert-timestamp
  -Wl,--image-base,0x10000000
  -Wl,--enable-reloc-section
  -Wl,--disable-auto-import
  -Wl,--disable-runtime-pseudo-reloc
  -Wl,--build-id=none
  -s)
