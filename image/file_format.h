#pragma once
// The formats a write file may come in. The three text and object formats are told apart by
// their content; raw binary has no mark of its own and is only taken when the user says where it
// goes.

namespace zelvo::srecord {

enum class FileFormat {
    SRecord,  ///< Motorola S-records
    IntelHex, ///< Intel HEX (records 00 to 05)
    Elf,      ///< an ELF object: its PT_LOAD segments at their physical addresses
    Binary,   ///< raw bytes from a given address on
};

} // namespace zelvo::srecord
