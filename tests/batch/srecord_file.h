#pragma once
// Builds S-record files for the tests: data records of types 1, 2 and 3 in any order, and the
// flat reference image of address ranges as srec_cat (package srecord) makes it.

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace zelvo::test {

struct DataRecord {
    int type = 2; ///< 1, 2 or 3: 16-, 24- or 32-bit address
    std::uint32_t address = 0;
    std::vector<std::uint8_t> data;
};

/// One record line "S<type>..." with count and checksum, upper-case, without a line end.
std::string recordLine(int type, std::uint32_t address, const std::vector<std::uint8_t>& data);

/// A whole file: S0 header, the records in the given order, S8 terminator, CR LF line ends.
std::string srecordText(const std::vector<DataRecord>& records);

/// `count` bytes of a fixed pseudo-random sequence picked by `seed` (never all 0xFF).
std::vector<std::uint8_t> patternBytes(std::size_t count, std::uint32_t seed);

/// A write file that exercises the converter: records in every bank from 0xF8 to 0xFF with
/// holes between them, records across every bank boundary and across the QK7010 starts at
/// 0xFC8000 and 0xFE8000, data in the areas a chip lacks, S1 records below and S3 records inside
/// and above the flash, the longest records, the last flash byte, all in shuffled order.
std::vector<DataRecord> richRecords();

/// The bytes of the ranges (first, last, both included) of `srecordFile`, concatenated, 0xFF
/// where the file defines nothing, each made by srec_cat. Fails the test when srec_cat is missing
/// or fails. `scratch` is a folder for srec_cat's output.
std::vector<std::uint8_t>
srecCatImage(const std::filesystem::path& srecordFile,
             const std::vector<std::pair<std::uint32_t, std::uint32_t>>& ranges,
             const std::filesystem::path& scratch);

/// A whole file's bytes.
std::vector<std::uint8_t> fileBytes(const std::filesystem::path& path);

} // namespace zelvo::test
