/* Layout of a gauge module. Code and read-only constants share .text; the records live
   in .data, where the host may write into them. There is no import section at all (a
   module imports nothing), no constructor lists (nothing runs at load) and no unwind
   tables. The export, resource and relocation sections keep their names: the linker
   finds the data directories by them. */
OUTPUT_FORMAT(pei-i386)
SECTIONS
{
  . = SIZEOF_HEADERS;
  . = ALIGN(__section_alignment__);
  .text __image_base__ + ( __section_alignment__ < 0x1000 ? . : __section_alignment__ ) :
  {
    *(.text) *(SORT(.text$*)) *(.text.*)
    *(.rdata) *(SORT(.rdata$*)) *(.rdata.*) *(.rodata) *(.rodata.*)
  }
  .data BLOCK(__section_alignment__) :
  {
    *(.data) *(SORT(.data$*)) *(.data.*)
    *(.bss) *(.bss.*) *(COMMON)
  }
  .edata BLOCK(__section_alignment__) : { *(.edata) }
  .rsrc BLOCK(__section_alignment__) : { *(.rsrc) *(SORT(.rsrc$*)) }
  .reloc BLOCK(__section_alignment__) : { *(.reloc) }
  /DISCARD/ :
  {
    *(.idata*) *(.ctors*) *(.dtors*) *(.eh_frame*) *(.gcc_except_table)
    *(.comment) *(.note*) *(.debug*) *(.drectve) *(.tls*) *(.CRT*)
  }
}
