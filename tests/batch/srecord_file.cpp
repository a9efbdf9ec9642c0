/*
 * Makes S-record text from address and data, and the flat image to compare a conversion with. A
 * test passes DataRecords, its own or those of richRecords(), to srecordText(), which formats each
 * through recordLine(), and saves the text as a file. srecCatImage() then has the external
 * srec_cat cut the wanted ranges out of that file, so the reference does not depend on the
 * converter under test.
 */
#include "tests/batch/srecord_file.h"

#include "platform/child_process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>

namespace zelvo::test {

std::string recordLine(int type, std::uint32_t address, const std::vector<std::uint8_t>& data) {
    // S0, S1, S5, S9: 16-bit address field; S2, S6, S8: 24-bit; S3, S7: 32-bit.
    const int addressBytes = (type == 2 || type == 6 || type == 8) ? 3
                             : (type == 3 || type == 7)            ? 4
                                                                   : 2;
    std::vector<std::uint8_t> body;
    // The count byte covers address, data and checksum and must fit in 255. An S2 record therefore
    // carries at most 251 data bytes (3 + 251 + 1) and an S3 record 250; with more the cast would
    // wrap and the line would be wrong.
    body.push_back(static_cast<std::uint8_t>(addressBytes + data.size() + 1));
    for (int i = addressBytes - 1; i >= 0; --i) {
        body.push_back(static_cast<std::uint8_t>(address >> (8 * i)));
    }
    body.insert(body.end(), data.begin(), data.end());
    unsigned sum = 0;
    for (std::uint8_t b : body) {
        sum += b;
    }
    // The checksum is the inverted low byte of the sum over count, address and data. For the S8
    // terminator the body is 04 00 00 00, the sum 4 and the checksum FB, so the line reads
    // S804000000FB.
    body.push_back(static_cast<std::uint8_t>(~sum));
    std::string line = "S" + std::to_string(type);
    for (std::uint8_t b : body) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02X", b);
        line += hex;
    }
    return line;
}

std::string srecordText(const std::vector<DataRecord>& records) {
    std::string text = recordLine(0, 0, {'Z', 'E', 'L', 'V', 'O'}) + "\r\n";
    for (const DataRecord& r : records) {
        text += recordLine(r.type, r.address, r.data) + "\r\n";
    }
    return text + recordLine(8, 0, {}) + "\r\n";
}

std::vector<std::uint8_t> patternBytes(std::size_t count, std::uint32_t seed) {
    // The standard fixes the output of mt19937, so a seed gives the same bytes on every platform.
    std::mt19937 random(seed);
    std::vector<std::uint8_t> bytes(count);
    for (std::uint8_t& b : bytes) {
        b = static_cast<std::uint8_t>(random() % 255); // 0x00 to 0xFE: never the erased value
    }
    return bytes;
}

std::vector<std::uint8_t> fileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::uint8_t>
srecCatImage(const std::filesystem::path& srecordFile,
             const std::vector<std::pair<std::uint32_t, std::uint32_t>>& ranges,
             const std::filesystem::path& scratch) {
    const auto srecCat = findProgram("srec_cat", searchPathDirectories());
    if (!srecCat) {
        ADD_FAILURE() << "srec_cat (Debian package srecord) is not installed";
        return {};
    }
    std::vector<std::uint8_t> image;
    int piece = 0;
    for (const auto& [first, last] : ranges) {
        const auto out = scratch / ("srec_cat-" + std::to_string(piece++) + ".bin");
        const std::string from = std::to_string(first);
        // The end that -crop and -fill take is exclusive, hence last + 1; in 64 bits a last
        // address of 0xFFFFFFFF does not wrap to 0. The range 0xFF0000 to 0xFFFFFF gives 16711680
        // and 16777216. The negative offset then moves the piece down to address 0, as the binary
        // output would otherwise begin with a gap of that size.
        const std::string to = std::to_string(std::uint64_t{last} + 1);
        const std::string offset = "-" + std::to_string(first);
        ChildProcess child;
        const int error = child.start(*srecCat, {"srec_cat", srecordFile.string(), "-crop", from,
                                                 to, "-fill", "0xFF", from, to, "-offset", offset,
                                                 "-o", out.string(), "-binary"});
        if (error != 0 || child.wait() != 0) {
            ADD_FAILURE() << "srec_cat failed on " << srecordFile;
            return {};
        }
        const std::vector<std::uint8_t> bytes = fileBytes(out);
        EXPECT_EQ(bytes.size(), std::uint64_t{last} - first + 1) << "srec_cat output size";
        image.insert(image.end(), bytes.begin(), bytes.end());
    }
    return image;
}

std::vector<DataRecord> richRecords() {
    std::vector<DataRecord> records;
    std::uint32_t seed = 1;
    const auto add = [&](int type, std::uint32_t address, std::size_t length) {
        records.push_back({type, address, patternBytes(length, seed++)});
    };
    for (std::uint32_t bank = 0xF8; bank <= 0xFF; ++bank) {
        for (std::uint32_t k = 1; k <= 14; k += (bank % 3) + 1) {
            // Records start in different 4 KB pages and are at most 48 bytes long, so they leave
            // holes and do not overlap. In bank 0xF8 the step is 3 and k = 1 gives 21 bytes at
            // 0xF81025.
            add(2, (bank << 16) + k * 0x1000 + (k * 37) % 0x100, 16 + (k * 5) % 33);
        }
    }
    // Bank 0xFF is left out because its record would run past 0xFFFFFF.
    for (std::uint32_t bank = 0xF8; bank < 0xFF; ++bank) {
        add(2, (bank << 16) + 0xFFF8, 16); // eight bytes on each side of the boundary
    }
    add(2, 0xFC7FF8, 16);
    add(2, 0xFE7FF0, 32);
    add(2, 0xFFFFF0, 16);  // up to the last address
    add(2, 0xFD8400, 251); // the longest S2 record
    add(1, 0x0000, 32);    // S1: 16-bit addresses, outside every range
    add(1, 0xFFE0, 32);
    add(3, 0x00FE4800, 250); // S3 inside the flash, the longest S3 record
    add(3, 0x00FA0100, 40);
    add(3, 0x01FF0000, 64); // S3 above the 24-bit space: not part of any bank
    std::mt19937 random(20240601);
    // No two records overlap, so the order cannot change the expected image.
    std::shuffle(records.begin(), records.end(), random);
    return records;
}

} // namespace zelvo::test
