// pe_format.h - the PE32 records a gauge module's file is made of, as plain structs.
//
// The DOS header, the COFF file header, the PE32 optional header, section headers, the
// export and import directories, base-relocation blocks and the resource directory, with
// the format's own field names and constants, laid out exactly as the file stores them
// (little-endian, no padding) and checked by a static_assert on every offset and size.
// The readers (pe_image, pe_directories, resources) copy these out of a ByteView; the
// tests' image builders write them. Records only: no reading, no checking, no behaviour.
#ifndef QEL_HOST_PE_FORMAT_H
#define QEL_HOST_PE_FORMAT_H

#include <cstddef>
#include <cstdint>

namespace qel::host {

enum : uint16_t {
    IMAGE_DOS_SIGNATURE = 0x5a4d,  // "MZ"
    IMAGE_FILE_MACHINE_I386 = 0x014c,
    IMAGE_FILE_EXECUTABLE_IMAGE = 0x0002,
    IMAGE_FILE_32BIT_MACHINE = 0x0100,
    IMAGE_FILE_DLL = 0x2000,
    IMAGE_NT_OPTIONAL_HDR32_MAGIC = 0x010b,
};

enum : uint32_t { IMAGE_NT_SIGNATURE = 0x00004550 };  // "PE\0\0"

enum DataDirectoryIndex : uint32_t {
    IMAGE_DIRECTORY_ENTRY_EXPORT = 0,
    IMAGE_DIRECTORY_ENTRY_IMPORT = 1,
    IMAGE_DIRECTORY_ENTRY_RESOURCE = 2,
    IMAGE_DIRECTORY_ENTRY_SECURITY = 4,  // holds a file offset, not an RVA
    IMAGE_DIRECTORY_ENTRY_BASERELOC = 5,
    IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT = 13,
    IMAGE_NUMBEROF_DIRECTORY_ENTRIES = 16,
};

enum : uint32_t {
    IMAGE_SCN_CNT_CODE = 0x00000020,
    IMAGE_SCN_CNT_INITIALIZED_DATA = 0x00000040,
    IMAGE_SCN_MEM_EXECUTE = 0x20000000,
    IMAGE_SCN_MEM_READ = 0x40000000,
    IMAGE_SCN_MEM_WRITE = 0x80000000,
};

enum : uint32_t { IMAGE_ORDINAL_FLAG32 = 0x80000000 };
enum : uint16_t { IMAGE_REL_BASED_ABSOLUTE = 0, IMAGE_REL_BASED_HIGHLOW = 3 };
// In a resource directory entry: the name is a string / the target is a subdirectory.
enum : uint32_t { IMAGE_RESOURCE_NAME_IS_STRING = 0x80000000, IMAGE_RESOURCE_DATA_IS_DIRECTORY = 0x80000000 };

enum : uint32_t { IMAGE_SIZEOF_SHORT_NAME = 8 };

#pragma pack(push, 1)

struct IMAGE_DOS_HEADER {
    uint16_t e_magic;
    uint16_t e_cblp, e_cp, e_crlc, e_cparhdr, e_minalloc, e_maxalloc, e_ss, e_sp, e_csum, e_ip, e_cs, e_lfarlc,
        e_ovno;
    uint16_t e_res[4];
    uint16_t e_oemid, e_oeminfo;
    uint16_t e_res2[10];
    uint32_t e_lfanew;  // file offset of the PE signature
};

struct IMAGE_FILE_HEADER {
    uint16_t Machine;
    uint16_t NumberOfSections;
    uint32_t TimeDateStamp;
    uint32_t PointerToSymbolTable;
    uint32_t NumberOfSymbols;
    uint16_t SizeOfOptionalHeader;
    uint16_t Characteristics;
};

struct IMAGE_DATA_DIRECTORY {
    uint32_t VirtualAddress;
    uint32_t Size;
};

// The fixed part of the PE32 optional header, up to NumberOfRvaAndSizes; the data
// directories follow it, NumberOfRvaAndSizes of them.
struct IMAGE_OPTIONAL_HEADER32 {
    uint16_t Magic;
    uint8_t MajorLinkerVersion, MinorLinkerVersion;
    uint32_t SizeOfCode;
    uint32_t SizeOfInitializedData;
    uint32_t SizeOfUninitializedData;
    uint32_t AddressOfEntryPoint;
    uint32_t BaseOfCode;
    uint32_t BaseOfData;
    uint32_t ImageBase;
    uint32_t SectionAlignment;
    uint32_t FileAlignment;
    uint16_t MajorOperatingSystemVersion, MinorOperatingSystemVersion;
    uint16_t MajorImageVersion, MinorImageVersion;
    uint16_t MajorSubsystemVersion, MinorSubsystemVersion;
    uint32_t Win32VersionValue;
    uint32_t SizeOfImage;
    uint32_t SizeOfHeaders;
    uint32_t CheckSum;
    uint16_t Subsystem;
    uint16_t DllCharacteristics;
    uint32_t SizeOfStackReserve, SizeOfStackCommit, SizeOfHeapReserve, SizeOfHeapCommit;
    uint32_t LoaderFlags;
    uint32_t NumberOfRvaAndSizes;
};

struct IMAGE_SECTION_HEADER {
    uint8_t Name[IMAGE_SIZEOF_SHORT_NAME];
    uint32_t VirtualSize;
    uint32_t VirtualAddress;
    uint32_t SizeOfRawData;
    uint32_t PointerToRawData;
    uint32_t PointerToRelocations;
    uint32_t PointerToLinenumbers;
    uint16_t NumberOfRelocations;
    uint16_t NumberOfLinenumbers;
    uint32_t Characteristics;
};

struct IMAGE_EXPORT_DIRECTORY {
    uint32_t Characteristics;
    uint32_t TimeDateStamp;
    uint16_t MajorVersion, MinorVersion;
    uint32_t Name;
    uint32_t Base;
    uint32_t NumberOfFunctions;
    uint32_t NumberOfNames;
    uint32_t AddressOfFunctions;
    uint32_t AddressOfNames;
    uint32_t AddressOfNameOrdinals;
};

struct IMAGE_IMPORT_DESCRIPTOR {
    uint32_t OriginalFirstThunk;  // the import lookup table
    uint32_t TimeDateStamp;
    uint32_t ForwarderChain;
    uint32_t Name;
    uint32_t FirstThunk;          // the import address table
};

// A hint/name entry of the import lookup table: Hint, then the nul-ended name.
struct IMAGE_IMPORT_BY_NAME {
    uint16_t Hint;
    char Name[1];
};

// One block of the base-relocation directory: the page, the block's size, then 16-bit
// entries (type in the top 4 bits, offset in the page below).
struct IMAGE_BASE_RELOCATION {
    uint32_t VirtualAddress;
    uint32_t SizeOfBlock;
};

struct IMAGE_RESOURCE_DIRECTORY {
    uint32_t Characteristics;
    uint32_t TimeDateStamp;
    uint16_t MajorVersion, MinorVersion;
    uint16_t NumberOfNamedEntries;
    uint16_t NumberOfIdEntries;
};

struct IMAGE_RESOURCE_DIRECTORY_ENTRY {
    uint32_t Name;          // an id, or IMAGE_RESOURCE_NAME_IS_STRING | offset of the name
    uint32_t OffsetToData;  // a data entry, or IMAGE_RESOURCE_DATA_IS_DIRECTORY | offset
};

struct IMAGE_RESOURCE_DATA_ENTRY {
    uint32_t OffsetToData;  // an RVA, despite the name
    uint32_t Size;
    uint32_t CodePage;
    uint32_t Reserved;
};

#pragma pack(pop)

// ---- The file layout, checked ----------------------------------------------------------

static_assert(offsetof(IMAGE_DOS_HEADER, e_magic) == 0);
static_assert(offsetof(IMAGE_DOS_HEADER, e_lfanew) == 0x3c);
static_assert(sizeof(IMAGE_DOS_HEADER) == 64);

static_assert(offsetof(IMAGE_FILE_HEADER, Machine) == 0);
static_assert(offsetof(IMAGE_FILE_HEADER, NumberOfSections) == 2);
static_assert(offsetof(IMAGE_FILE_HEADER, TimeDateStamp) == 4);
static_assert(offsetof(IMAGE_FILE_HEADER, PointerToSymbolTable) == 8);
static_assert(offsetof(IMAGE_FILE_HEADER, NumberOfSymbols) == 12);
static_assert(offsetof(IMAGE_FILE_HEADER, SizeOfOptionalHeader) == 16);
static_assert(offsetof(IMAGE_FILE_HEADER, Characteristics) == 18);
static_assert(sizeof(IMAGE_FILE_HEADER) == 20);

static_assert(sizeof(IMAGE_DATA_DIRECTORY) == 8 && offsetof(IMAGE_DATA_DIRECTORY, Size) == 4);

static_assert(offsetof(IMAGE_OPTIONAL_HEADER32, Magic) == 0);
static_assert(offsetof(IMAGE_OPTIONAL_HEADER32, MajorLinkerVersion) == 2);
static_assert(offsetof(IMAGE_OPTIONAL_HEADER32, SizeOfCode) == 4);
static_assert(offsetof(IMAGE_OPTIONAL_HEADER32, SizeOfInitializedData) == 8);
static_assert(offsetof(IMAGE_OPTIONAL_HEADER32, SizeOfUninitializedData) == 12);
static_assert(offsetof(IMAGE_OPTIONAL_HEADER32, AddressOfEntryPoint) == 16);
static_assert(offsetof(IMAGE_OPTIONAL_HEADER32, BaseOfCode) == 20);
static_assert(offsetof(IMAGE_OPTIONAL_HEADER32, BaseOfData) == 24);
static_assert(offsetof(IMAGE_OPTIONAL_HEADER32, ImageBase) == 28);
static_assert(offsetof(IMAGE_OPTIONAL_HEADER32, SectionAlignment) == 32);
static_assert(offsetof(IMAGE_OPTIONAL_HEADER32, FileAlignment) == 36);
static_assert(offsetof(IMAGE_OPTIONAL_HEADER32, MajorOperatingSystemVersion) == 40);
static_assert(offsetof(IMAGE_OPTIONAL_HEADER32, MajorImageVersion) == 44);
static_assert(offsetof(IMAGE_OPTIONAL_HEADER32, MajorSubsystemVersion) == 48);
static_assert(offsetof(IMAGE_OPTIONAL_HEADER32, Win32VersionValue) == 52);
static_assert(offsetof(IMAGE_OPTIONAL_HEADER32, SizeOfImage) == 56);
static_assert(offsetof(IMAGE_OPTIONAL_HEADER32, SizeOfHeaders) == 60);
static_assert(offsetof(IMAGE_OPTIONAL_HEADER32, CheckSum) == 64);
static_assert(offsetof(IMAGE_OPTIONAL_HEADER32, Subsystem) == 68);
static_assert(offsetof(IMAGE_OPTIONAL_HEADER32, DllCharacteristics) == 70);
static_assert(offsetof(IMAGE_OPTIONAL_HEADER32, SizeOfStackReserve) == 72);
static_assert(offsetof(IMAGE_OPTIONAL_HEADER32, SizeOfHeapCommit) == 84);
static_assert(offsetof(IMAGE_OPTIONAL_HEADER32, LoaderFlags) == 88);
static_assert(offsetof(IMAGE_OPTIONAL_HEADER32, NumberOfRvaAndSizes) == 92);
static_assert(sizeof(IMAGE_OPTIONAL_HEADER32) == 96);

static_assert(offsetof(IMAGE_SECTION_HEADER, Name) == 0);
static_assert(offsetof(IMAGE_SECTION_HEADER, VirtualSize) == 8);
static_assert(offsetof(IMAGE_SECTION_HEADER, VirtualAddress) == 12);
static_assert(offsetof(IMAGE_SECTION_HEADER, SizeOfRawData) == 16);
static_assert(offsetof(IMAGE_SECTION_HEADER, PointerToRawData) == 20);
static_assert(offsetof(IMAGE_SECTION_HEADER, PointerToRelocations) == 24);
static_assert(offsetof(IMAGE_SECTION_HEADER, PointerToLinenumbers) == 28);
static_assert(offsetof(IMAGE_SECTION_HEADER, NumberOfRelocations) == 32);
static_assert(offsetof(IMAGE_SECTION_HEADER, NumberOfLinenumbers) == 34);
static_assert(offsetof(IMAGE_SECTION_HEADER, Characteristics) == 36);
static_assert(sizeof(IMAGE_SECTION_HEADER) == 40);

static_assert(offsetof(IMAGE_EXPORT_DIRECTORY, TimeDateStamp) == 4);
static_assert(offsetof(IMAGE_EXPORT_DIRECTORY, MajorVersion) == 8);
static_assert(offsetof(IMAGE_EXPORT_DIRECTORY, Name) == 12);
static_assert(offsetof(IMAGE_EXPORT_DIRECTORY, Base) == 16);
static_assert(offsetof(IMAGE_EXPORT_DIRECTORY, NumberOfFunctions) == 20);
static_assert(offsetof(IMAGE_EXPORT_DIRECTORY, NumberOfNames) == 24);
static_assert(offsetof(IMAGE_EXPORT_DIRECTORY, AddressOfFunctions) == 28);
static_assert(offsetof(IMAGE_EXPORT_DIRECTORY, AddressOfNames) == 32);
static_assert(offsetof(IMAGE_EXPORT_DIRECTORY, AddressOfNameOrdinals) == 36);
static_assert(sizeof(IMAGE_EXPORT_DIRECTORY) == 40);

static_assert(offsetof(IMAGE_IMPORT_DESCRIPTOR, TimeDateStamp) == 4);
static_assert(offsetof(IMAGE_IMPORT_DESCRIPTOR, ForwarderChain) == 8);
static_assert(offsetof(IMAGE_IMPORT_DESCRIPTOR, Name) == 12);
static_assert(offsetof(IMAGE_IMPORT_DESCRIPTOR, FirstThunk) == 16);
static_assert(sizeof(IMAGE_IMPORT_DESCRIPTOR) == 20);
static_assert(offsetof(IMAGE_IMPORT_BY_NAME, Name) == 2);

static_assert(offsetof(IMAGE_BASE_RELOCATION, SizeOfBlock) == 4 && sizeof(IMAGE_BASE_RELOCATION) == 8);

static_assert(offsetof(IMAGE_RESOURCE_DIRECTORY, MajorVersion) == 8);
static_assert(offsetof(IMAGE_RESOURCE_DIRECTORY, NumberOfNamedEntries) == 12);
static_assert(offsetof(IMAGE_RESOURCE_DIRECTORY, NumberOfIdEntries) == 14);
static_assert(sizeof(IMAGE_RESOURCE_DIRECTORY) == 16);
static_assert(offsetof(IMAGE_RESOURCE_DIRECTORY_ENTRY, OffsetToData) == 4 && sizeof(IMAGE_RESOURCE_DIRECTORY_ENTRY) == 8);
static_assert(offsetof(IMAGE_RESOURCE_DATA_ENTRY, Size) == 4);
static_assert(offsetof(IMAGE_RESOURCE_DATA_ENTRY, CodePage) == 8);
static_assert(sizeof(IMAGE_RESOURCE_DATA_ENTRY) == 16);

}  // namespace qel::host

#endif
