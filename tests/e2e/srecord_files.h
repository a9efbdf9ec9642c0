#pragma once
// Write files for the end-to-end runs, and the flash layouts the chips of CHIPDEF.INI have.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace zelvo::test {

struct AddressRange {
    std::uint32_t first; ///< first address
    std::uint32_t end;   ///< one past the last
};

/// The flash a chip of the bundled CHIPDEF.INI has, ascending; the image holds these back to back.
std::vector<AddressRange> flashLayout(const std::string& chip);

/// Bytes by address: what a write file defines.
using Program = std::map<std::uint32_t, std::uint8_t>;

/// A program with data in every range of the layout: blocks at range starts and ends, a block
/// whose only byte is its last, scattered bytes; seeded so that runs repeat.
Program makeProgram(const std::vector<AddressRange>& layout, unsigned seed);

/// The program as S2 records (32 bytes each, ascending), with S0 and S8, CR LF.
std::string toSRecords(const Program& program);

/// The image the program must give: the layout's bytes in order, 0xFF where nothing is defined.
std::string toImage(const Program& program, const std::vector<AddressRange>& layout);

/// Offset of `address` in the image of `layout`, or -1 when the chip lacks it.
long long imageOffset(const std::vector<AddressRange>& layout, std::uint32_t address);

} // namespace zelvo::test
