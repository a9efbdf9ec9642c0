#include "ops/copy_formats.h"

#include "ops/srecord_builder.h"
#include "platform/text.h"

#include <algorithm>

namespace zelvo {
namespace {

constexpr std::uint8_t kHexData = 0x00;
constexpr std::uint8_t kHexEnd = 0x01;
constexpr std::uint8_t kHexExtendedLinearAddress = 0x04;

bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

/// A record built with "\n" as the line of a text file of this tool, ending in CR LF.
std::string line(std::string record) {
    record.insert(record.size() - 1, 1, '\r');
    return record;
}

} // namespace

CopyFormat copyFormatOf(std::string_view path) {
    const std::string name = lowerCase(path);
    if (endsWith(name, ".hex") || endsWith(name, ".ihx")) {
        return CopyFormat::IntelHex;
    }
    if (endsWith(name, ".bin")) {
        return CopyFormat::Binary;
    }
    return CopyFormat::SRecords;
}

std::string BuildIntelHexRecord(std::uint8_t type, std::uint16_t address, const std::uint8_t* data,
                                std::size_t length) {
    const auto count = static_cast<std::uint8_t>(length);
    const auto high = static_cast<std::uint8_t>(address >> 8);
    const auto low = static_cast<std::uint8_t>(address);
    unsigned sum = count + high + low + type;
    std::string record = ":" + hexText(count, 2) + hexText(address, 4) + hexText(type, 2);
    for (std::size_t i = 0; i < length; ++i) {
        record += hexText(data[i], 2);
        sum += data[i];
    }
    // The two's complement: all the bytes of a record, checksum included, add up to 0.
    record += hexText(static_cast<std::uint8_t>(0x100 - (sum & 0xFF)), 2);
    record += '\n';
    return record;
}

CopyRecordWriter::CopyRecordWriter(CopyFormat format, std::uint32_t start, std::uint32_t end)
    : format_(format), end_(end), next_(start) {}

std::string CopyRecordWriter::header() const {
    if (format_ != CopyFormat::SRecords) {
        return {};
    }
    const std::uint8_t name[] = {'Z', 'L', '4', '7'};
    return line(BuildSRecord(0, 0, name, sizeof name));
}

std::string CopyRecordWriter::data(std::uint32_t address, const std::uint8_t* bytes,
                                   std::size_t length) {
    switch (format_) {
    case CopyFormat::SRecords:
        return line(BuildSRecord(2, address, bytes, length));
    case CopyFormat::IntelHex: {
        std::string records;
        const auto upper = static_cast<std::uint16_t>(address >> 16);
        if (upperAddress_ != upper) {
            const std::uint8_t base[] = {static_cast<std::uint8_t>(upper >> 8),
                                         static_cast<std::uint8_t>(upper)};
            records = line(BuildIntelHexRecord(kHexExtendedLinearAddress, 0, base, sizeof base));
            upperAddress_ = upper;
        }
        return records + line(BuildIntelHexRecord(kHexData, static_cast<std::uint16_t>(address),
                                                  bytes, length));
    }
    case CopyFormat::Binary:
        break;
    }
    if (address >= end_) {
        return {}; // the walk reads whole chunks, the last one may reach past the range
    }
    std::string raw(address > next_ ? address - next_ : 0, '\xFF');
    const std::size_t taken = std::min<std::size_t>(length, end_ - address);
    raw.append(reinterpret_cast<const char*>(bytes), taken);
    next_ = address + static_cast<std::uint32_t>(taken);
    return raw;
}

std::string CopyRecordWriter::end() {
    switch (format_) {
    case CopyFormat::SRecords:
        return line(BuildSRecord(8, 0, nullptr, 0));
    case CopyFormat::IntelHex:
        return line(BuildIntelHexRecord(kHexEnd, 0, nullptr, 0));
    case CopyFormat::Binary:
        break;
    }
    std::string rest(next_ < end_ ? end_ - next_ : 0, '\xFF');
    next_ = std::max(next_, end_);
    return rest;
}

} // namespace zelvo
