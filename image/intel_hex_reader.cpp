#include "image/intel_hex_reader.h"

namespace zelvo::srecord {

namespace {

constexpr std::uint8_t notHex = 0xFF;

constexpr std::uint8_t digitValue(char c) {
    if (c >= '0' && c <= '9') {
        return static_cast<std::uint8_t>(c - '0');
    }
    if (c >= 'A' && c <= 'F') {
        return static_cast<std::uint8_t>(c - 'A' + 10);
    }
    if (c >= 'a' && c <= 'f') {
        return static_cast<std::uint8_t>(c - 'a' + 10);
    }
    return notHex;
}

enum RecordType : std::uint8_t {
    Data = 0x00,
    EndOfFile = 0x01,
    ExtendedSegment = 0x02,
    StartSegment = 0x03,
    ExtendedLinear = 0x04,
    StartLinear = 0x05,
};

/// The length a record of `type` must have; -1 for a type without one (data), -2 for an unknown
/// type.
constexpr int lengthOfType(std::uint8_t type) {
    switch (type) {
    case Data:
        return -1;
    case EndOfFile:
        return 0;
    case ExtendedSegment:
    case ExtendedLinear:
        return 2;
    case StartSegment:
    case StartLinear:
        return 4;
    default:
        return -2;
    }
}

// Length, offset (two bytes), type and checksum.
constexpr std::size_t fixedBytes = 5;
// The 64 KiB an offset addresses.
constexpr std::uint64_t segmentSize = 0x10000;

std::uint8_t byteAt(std::string_view text, std::size_t index) {
    return static_cast<std::uint8_t>(text[index]);
}

} // namespace

IntelHexReader::IntelHexReader(ByteSource& source) : lines_(source, kIntelHexMaxLineLength) {
    fault_.format = FileFormat::IntelHex;
    fault_.kind = FaultKind::NoRecords;
}

DataReader::Step IntelHexReader::fail(FaultKind kind) {
    fault_.kind = kind;
    fault_.line = kind == FaultKind::NoRecords ? 1 : lines_.line();
    failed_ = true;
    return Step::Fault;
}

bool IntelHexReader::parseLine(std::string_view text) {
    if (text[0] != ':') {
        fault_.value = byteAt(text, 0);
        fail(FaultKind::NoRecordMark);
        return false;
    }
    // The line is no longer than kIntelHexMaxLineLength, so its bytes fit bytes_.
    const std::size_t digits = text.size() - 1;
    const std::size_t byteCount = digits / 2;
    for (std::size_t i = 0; i < byteCount; ++i) {
        const std::size_t at = 1 + 2 * i;
        const std::uint8_t high = digitValue(text[at]);
        const std::uint8_t low = digitValue(text[at + 1]);
        if (((high | low) & 0xF0) != 0) {
            const std::size_t bad = high == notHex ? at : at + 1;
            fault_.value = byteAt(text, bad);
            fault_.column = bad + 1;
            fail(FaultKind::NotHexDigit);
            return false;
        }
        bytes_[i] = static_cast<std::uint8_t>(high << 4 | low);
    }
    if (digits % 2 != 0) {
        const std::size_t last = text.size() - 1;
        if (digitValue(text[last]) == notHex) {
            fault_.value = byteAt(text, last);
            fault_.column = last + 1;
            fail(FaultKind::NotHexDigit);
            return false;
        }
        fault_.value = digits;
        fail(FaultKind::OddDigitCount);
        return false;
    }
    if (byteCount < fixedBytes) {
        fault_.value = byteCount;
        fail(FaultKind::NoByteCount);
        return false;
    }
    const std::size_t length = bytes_[0];
    if (length != byteCount - fixedBytes) {
        fault_.value = length;
        fault_.other = byteCount - fixedBytes;
        fail(FaultKind::CountMismatch);
        return false;
    }
    const std::uint8_t type = bytes_[3];
    fault_.type = type;
    const int typeLength = lengthOfType(type);
    if (typeLength == -2) {
        fault_.value = type;
        fail(FaultKind::UnknownType);
        return false;
    }
    if (typeLength >= 0 && length != static_cast<std::size_t>(typeLength)) {
        fault_.value = length;
        fault_.other = static_cast<std::uint64_t>(typeLength);
        fail(FaultKind::WrongRecordLength);
        return false;
    }
    unsigned sum = 0;
    for (std::size_t i = 0; i + 1 < byteCount; ++i) {
        sum += bytes_[i];
    }
    const auto computed = static_cast<std::uint8_t>(0x100 - (sum & 0xFF));
    const std::uint8_t stored = bytes_[byteCount - 1];
    if (computed != stored) {
        fault_.value = computed;
        fault_.other = stored;
        fail(FaultKind::BadChecksum);
        return false;
    }
    return true;
}

DataReader::Step IntelHexReader::next(DataChunk& chunk) {
    if (failed_) {
        return Step::Fault;
    }
    if (ended_) {
        return Step::End;
    }
    for (;;) {
        // Only the fields of the fault found are filled in.
        fault_ = Fault{};
        fault_.format = FileFormat::IntelHex;
        std::string_view text;
        switch (lines_.next(text)) {
        case TextLines::Step::Line:
            break;
        case TextLines::Step::TooLong:
            fault_.value = kIntelHexMaxLineLength;
            return fail(FaultKind::LineTooLong);
        case TextLines::Step::ReadError:
            return fail(FaultKind::ReadError);
        case TextLines::Step::TextAfterEofMark:
            fault_.otherLine = lines_.eofMarkLine();
            return fail(FaultKind::TextAfterEofMark);
        case TextLines::Step::End:
            if (records_ == 0) {
                return fail(FaultKind::NoRecords);
            }
            if (endLine_ == 0) {
                return fail(FaultKind::NoTerminator);
            }
            ended_ = true;
            return Step::End;
        }

        if (endLine_ != 0) {
            fault_.otherLine = endLine_;
            return fail(FaultKind::TextAfterTerminator);
        }
        if (!parseLine(text)) {
            return Step::Fault;
        }
        ++records_;
        const std::size_t length = bytes_[0];
        const std::uint64_t value = std::uint64_t{bytes_[1]} << 8 | bytes_[2];
        switch (bytes_[3]) {
        case Data: {
            if (length == 0) {
                continue;
            }
            const std::uint64_t first = base_ + value;
            fault_.type = Data;
            fault_.address = first;
            if (segmented_ && value + length > segmentSize) {
                fault_.value = value;
                fault_.other = length;
                return fail(FaultKind::CrossesSegment);
            }
            if (first + length - 1 > kLastAddress24) {
                fault_.value = first + length - 1;
                fault_.other = kLastAddress24;
                return fail(FaultKind::PastAddressSpace);
            }
            chunk = {first, bytes_.data() + 4, length, lines_.line()};
            return Step::Data;
        }
        case EndOfFile:
            endLine_ = lines_.line();
            continue;
        case ExtendedSegment:
            base_ = (std::uint64_t{bytes_[4]} << 8 | bytes_[5]) << 4;
            segmented_ = true;
            continue;
        case ExtendedLinear:
            base_ = (std::uint64_t{bytes_[4]} << 8 | bytes_[5]) << 16;
            segmented_ = false;
            continue;
        default: // 03 and 05: a start address, which a flash image has no use for
            continue;
        }
    }
}

} // namespace zelvo::srecord
