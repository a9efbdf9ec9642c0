#pragma once
// S-record lines for the tests, built here from the record layout and independently of the reader
// under test, so that a fault shared by both cannot pass unseen.

#include <cstdint>
#include <string>
#include <vector>

namespace zelvo::srecord::test {

inline int addressBytesOf(int type) {
    switch (type) {
    case 2:
    case 6:
    case 8:
        return 3;
    case 3:
    case 7:
        return 4;
    default:
        return 2;
    }
}

inline std::string hexByte(unsigned value) {
    static constexpr char digits[] = "0123456789ABCDEF";
    return {digits[(value >> 4) & 0xF], digits[value & 0xF]};
}

/// One record line without line end; `count` < 0 means the correct byte count, `checksumDelta`
/// is added to the correct checksum.
inline std::string recordLine(int type, std::uint64_t address,
                              const std::vector<std::uint8_t>& data, int count = -1,
                              unsigned checksumDelta = 0) {
    std::vector<std::uint8_t> bytes;
    const int addressBytes = addressBytesOf(type);
    bytes.push_back(static_cast<std::uint8_t>(
        count >= 0 ? count : static_cast<int>(data.size()) + addressBytes + 1));
    for (int i = addressBytes - 1; i >= 0; --i) {
        bytes.push_back(static_cast<std::uint8_t>(address >> (8 * i)));
    }
    bytes.insert(bytes.end(), data.begin(), data.end());
    unsigned sum = 0;
    std::string text = "S" + std::to_string(type);
    for (const std::uint8_t b : bytes) {
        sum += b;
        text += hexByte(b);
    }
    text += hexByte((~sum + checksumDelta) & 0xFF);
    return text;
}

/// A correct record line ending with LF.
inline std::string record(int type, std::uint64_t address,
                          const std::vector<std::uint8_t>& data = {}) {
    return recordLine(type, address, data) + "\n";
}

} // namespace zelvo::srecord::test
