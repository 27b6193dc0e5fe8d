// The parts of the 64-bit little-endian ELF layout that reading a module's section headers
// needs, for Windows builds, which have no <elf.h>.  Field names and values are the format's
// own, so the same reading code compiles on both systems.
#pragma once

#include <cstdint>

#define ELFMAG "\177ELF"
#define SELFMAG 4
#define EI_CLASS 4
#define EI_DATA 5
#define ELFCLASS32 1
#define ELFCLASS64 2
#define ELFDATA2LSB 1
#define SHN_XINDEX 0xFFFF
#define SHT_NOBITS 8

struct Elf64_Ehdr {
    unsigned char e_ident[16];
    uint16_t e_type;
    uint16_t e_machine;
    uint32_t e_version;
    uint64_t e_entry;
    uint64_t e_phoff;
    uint64_t e_shoff;
    uint32_t e_flags;
    uint16_t e_ehsize;
    uint16_t e_phentsize;
    uint16_t e_phnum;
    uint16_t e_shentsize;
    uint16_t e_shnum;
    uint16_t e_shstrndx;
};

struct Elf64_Shdr {
    uint32_t sh_name;
    uint32_t sh_type;
    uint64_t sh_flags;
    uint64_t sh_addr;
    uint64_t sh_offset;
    uint64_t sh_size;
    uint32_t sh_link;
    uint32_t sh_info;
    uint64_t sh_addralign;
    uint64_t sh_entsize;
};

// The file's records are read with memcpy, so the structs must have the file's sizes.
static_assert(sizeof(Elf64_Ehdr) == 64, "ELF64 file header is 64 bytes");
static_assert(sizeof(Elf64_Shdr) == 64, "ELF64 section header is 64 bytes");
