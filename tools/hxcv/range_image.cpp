#include "tools/hxcv/range_image.h"

#include <algorithm>

namespace zelvo::hxcv {

namespace {

// Reads "0x" and at least one hexadecimal digit up to 0xFFFFFFFF from the front of `text`.
std::optional<std::uint32_t> takeAddress(std::string_view& text) {
    if (text.size() < 3 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) {
        return std::nullopt;
    }
    std::size_t at = 2;
    std::uint64_t value = 0;
    for (; at < text.size(); ++at) {
        const char c = text[at];
        int digit = 0;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        } else {
            break;
        }
        value = value << 4 | static_cast<unsigned>(digit);
        if (value > 0xFFFFFFFF) {
            return std::nullopt;
        }
    }
    if (at == 2) {
        return std::nullopt;
    }
    text.remove_prefix(at);
    return static_cast<std::uint32_t>(value);
}

} // namespace

std::variant<AddressRange, RangeError> parseAddressRange(std::string_view text) {
    const auto first = takeAddress(text);
    if (!first) {
        return RangeError::Syntax;
    }
    if (text.empty()) {
        if (*first + (bankSize - 1) > 0xFFFFFFFF) {
            return RangeError::PastAddresses;
        }
        return AddressRange{*first, static_cast<std::uint32_t>(*first + (bankSize - 1))};
    }
    if (text[0] != ',') {
        return RangeError::Syntax;
    }
    text.remove_prefix(1);
    const auto last = takeAddress(text);
    if (!last || !text.empty()) {
        return RangeError::Syntax;
    }
    if (*last < *first) {
        return RangeError::Reversed;
    }
    const AddressRange range{*first, *last};
    if (range.size() > maxRangeSize) {
        return RangeError::TooLarge;
    }
    return range;
}

RangeImage::RangeImage(AddressRange range)
    : range_(range), bytes_(range.size(), 0xFF), defined_((range.size() + 63) / 64, 0) {}

std::optional<Fault> RangeImage::add(const DataChunk& chunk, FileFormat format) {
    if (chunk.length == 0) {
        return std::nullopt;
    }
    const std::uint64_t recordFirst = chunk.address;
    const std::uint64_t recordLast = recordFirst + chunk.length - 1;
    if (recordLast < range_.first || recordFirst > range_.last) {
        return std::nullopt;
    }
    const std::uint64_t from = std::max<std::uint64_t>(recordFirst, range_.first);
    const std::uint64_t to = std::min<std::uint64_t>(recordLast, range_.last);
    for (std::uint64_t address = from; address <= to; ++address) {
        const std::uint64_t index = address - range_.first;
        const std::uint8_t value = chunk.data[address - recordFirst];
        std::uint64_t& word = defined_[index / 64];
        const std::uint64_t bit = std::uint64_t{1} << (index % 64);
        if ((word & bit) == 0) {
            word |= bit;
            bytes_[index] = value;
        } else if (bytes_[index] != value) {
            Fault fault;
            fault.kind = FaultKind::ConflictingByte;
            fault.format = format;
            fault.line = chunk.line;
            fault.address = address;
            fault.value = value;
            fault.other = bytes_[index];
            return fault;
        }
    }
    return std::nullopt;
}

std::optional<Fault> readIntoImage(ByteSource& source, RangeImage& image) {
    AnyFormatReader reader(source);
    DataChunk chunk;
    for (;;) {
        switch (reader.next(chunk)) {
        case DataReader::Step::Data:
            if (auto fault = image.add(chunk, reader.format())) {
                return fault;
            }
            break;
        case DataReader::Step::End:
            return std::nullopt;
        case DataReader::Step::Fault:
            return reader.fault();
        }
    }
}

std::uint64_t firstLineDefining(ByteSource& source, std::uint64_t address) {
    AnyFormatReader reader(source);
    DataChunk chunk;
    while (reader.next(chunk) == DataReader::Step::Data) {
        if (address >= chunk.address && address - chunk.address < chunk.length) {
            return chunk.line;
        }
    }
    return 0;
}

std::optional<Fault> convertFile(const std::filesystem::path& path, RangeImage& image) {
    std::optional<Fault> fault;
    {
        FileSource source(path);
        if (!source.isOpen()) {
            Fault cannotOpen;
            cannotOpen.kind = FaultKind::CannotOpen;
            cannotOpen.systemError = source.systemError();
            return cannotOpen;
        }
        fault = readIntoImage(source, image);
    }
    if (fault && fault->kind == FaultKind::ConflictingByte) {
        FileSource again(path);
        if (again.isOpen()) {
            fault->otherLine = firstLineDefining(again, fault->address);
        }
    }
    return fault;
}

} // namespace zelvo::hxcv
