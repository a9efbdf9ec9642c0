#include "image/srecord_reader.h"

#include <cerrno>
#include <cstring>

namespace zelvo::srecord {

namespace {

constexpr std::uint8_t notHex = 0xFF;

// Digit value of every byte, notHex for bytes that are no hexadecimal digit.
constexpr std::array<std::uint8_t, 256> hexValues = [] {
    std::array<std::uint8_t, 256> table{};
    table.fill(notHex);
    for (int c = 0; c < 10; ++c) {
        table['0' + c] = static_cast<std::uint8_t>(c);
    }
    for (int c = 0; c < 6; ++c) {
        table['A' + c] = static_cast<std::uint8_t>(10 + c);
        table['a' + c] = static_cast<std::uint8_t>(10 + c);
    }
    return table;
}();

struct TypeLayout {
    std::size_t addressBytes;
    bool carriesData;
    std::uint64_t lastAddress; ///< of the data, for S1/S2/S3
};

constexpr TypeLayout layoutOf(int type) {
    switch (type) {
    case 0:
        return {2, true, 0};
    case 1:
        return {2, true, 0xFFFF};
    case 2:
        return {3, true, 0xFFFFFF};
    case 3:
        return {4, true, 0xFFFFFFFF};
    case 5:
    case 9:
        return {2, false, 0};
    case 6:
    case 8:
        return {3, false, 0};
    default: // 7
        return {4, false, 0};
    }
}

std::uint8_t byteAt(std::string_view text, std::size_t index) {
    return static_cast<std::uint8_t>(text[index]);
}

} // namespace

std::optional<Fault> parseRecordLine(std::string_view text, std::uint64_t lineNumber,
                                     SRecord& record) {
    Fault fault;
    fault.line = lineNumber;
    auto fail = [&fault](FaultKind kind) {
        fault.kind = kind;
        return fault;
    };

    if (text.size() > maxLineLength) {
        fault.value = maxLineLength;
        return fail(FaultKind::LineTooLong);
    }
    if (text.empty() || text[0] != 'S') {
        fault.value = text.empty() ? 0 : byteAt(text, 0);
        return fail(FaultKind::NoRecordMark);
    }
    if (text.size() >= 2) {
        const char typeDigit = text[1];
        if (typeDigit < '0' || typeDigit > '9' || typeDigit == '4') {
            fault.value = byteAt(text, 1);
            return fail(FaultKind::UnknownType);
        }
    }
    if (text.size() < 4) {
        return fail(FaultKind::NoByteCount);
    }
    const int type = text[1] - '0';
    fault.type = type;

    // Count, address, data and checksum: at most 256 bytes, as the length was bounded above.
    std::array<std::uint8_t, 256> bytes;
    const std::size_t digits = text.size() - 2;
    const std::size_t byteCount = digits / 2;
    unsigned sum = 0;
    for (std::size_t i = 0; i < byteCount; ++i) {
        const std::size_t at = 2 + 2 * i;
        const std::uint8_t high = hexValues[byteAt(text, at)];
        const std::uint8_t low = hexValues[byteAt(text, at + 1)];
        if (((high | low) & 0xF0) != 0) {
            const std::size_t bad = high == notHex ? at : at + 1;
            fault.value = byteAt(text, bad);
            fault.column = bad + 1;
            return fail(FaultKind::NotHexDigit);
        }
        bytes[i] = static_cast<std::uint8_t>(high << 4 | low);
        sum += bytes[i];
    }
    if (digits % 2 != 0) {
        const std::size_t last = text.size() - 1;
        if (hexValues[byteAt(text, last)] == notHex) {
            fault.value = byteAt(text, last);
            fault.column = last + 1;
            return fail(FaultKind::NotHexDigit);
        }
        fault.value = digits;
        return fail(FaultKind::OddDigitCount);
    }

    const std::size_t count = bytes[0];
    if (count != byteCount - 1) {
        fault.value = count;
        fault.other = byteCount - 1;
        return fail(FaultKind::CountMismatch);
    }
    const TypeLayout layout = layoutOf(type);
    const std::size_t fixedBytes = layout.addressBytes + 1; // address and checksum
    if (count < fixedBytes) {
        fault.value = count;
        fault.other = fixedBytes;
        return fail(FaultKind::CountTooSmall);
    }
    const std::size_t dataLength = count - fixedBytes;
    if (!layout.carriesData && dataLength != 0) {
        fault.value = dataLength;
        return fail(FaultKind::DataNotAllowed);
    }
    const std::uint8_t stored = bytes[count];
    const auto computed = static_cast<std::uint8_t>(~(sum - stored));
    if (computed != stored) {
        fault.value = computed;
        fault.other = stored;
        return fail(FaultKind::BadChecksum);
    }

    std::uint32_t address = 0;
    for (std::size_t i = 0; i < layout.addressBytes; ++i) {
        address = address << 8 | bytes[1 + i];
    }
    if (type >= 1 && type <= 3 && dataLength != 0 &&
        std::uint64_t{address} + dataLength - 1 > layout.lastAddress) {
        fault.address = address;
        fault.value = std::uint64_t{address} + dataLength - 1;
        fault.other = layout.lastAddress;
        return fail(FaultKind::PastAddressSpace);
    }

    record.type = type;
    record.address = address;
    record.dataLength = dataLength;
    std::memcpy(record.data.data(), bytes.data() + 1 + layout.addressBytes, dataLength);
    return std::nullopt;
}

std::ptrdiff_t MemorySource::read(char* buffer, std::size_t size) {
    const std::size_t n = std::min(size, text_.size());
    std::memcpy(buffer, text_.data(), n);
    text_.remove_prefix(n);
    return static_cast<std::ptrdiff_t>(n);
}

FileSource::FileSource(const std::filesystem::path& path) {
    errno = 0;
    stream_.open(path, std::ios::binary);
    if (!stream_.is_open()) {
        openError_ = errno != 0 ? errno : ENOENT;
    }
}

std::ptrdiff_t FileSource::read(char* buffer, std::size_t size) {
    stream_.read(buffer, static_cast<std::streamsize>(size));
    if (stream_.bad()) {
        return -1;
    }
    return static_cast<std::ptrdiff_t>(stream_.gcount());
}

SRecordReader::SRecordReader(ByteSource& source) : lines_(source, maxLineLength) {}

SRecordReader::Step SRecordReader::fail(const Fault& fault) {
    fault_ = fault;
    failed_ = true;
    return Step::Fault;
}

SRecordReader::Step SRecordReader::fail(FaultKind kind) {
    Fault fault;
    fault.kind = kind;
    fault.line = lines_.line();
    if (kind == FaultKind::LineTooLong) {
        fault.value = maxLineLength;
    }
    return fail(fault);
}

SRecordReader::Step SRecordReader::next(SRecord& record) {
    if (failed_) {
        return Step::Fault;
    }
    if (ended_) {
        return Step::End;
    }
    for (;;) {
        std::string_view text;
        switch (lines_.next(text)) {
        case TextLines::Step::Line:
            break;
        case TextLines::Step::TooLong:
            return fail(FaultKind::LineTooLong);
        case TextLines::Step::ReadError:
            return fail(FaultKind::ReadError);
        case TextLines::Step::TextAfterEofMark: {
            Fault fault;
            fault.kind = FaultKind::TextAfterEofMark;
            fault.line = lines_.line();
            fault.otherLine = lines_.eofMarkLine();
            return fail(fault);
        }
        case TextLines::Step::End:
            return finish();
        }

        if (terminatorLine_ != 0) {
            Fault fault;
            fault.kind = FaultKind::TextAfterTerminator;
            fault.line = lines_.line();
            fault.otherLine = terminatorLine_;
            return fail(fault);
        }
        if (auto fault = parseRecordLine(text, lines_.line(), record)) {
            return fail(*fault);
        }
        ++records_;
        lastIsCount_ = record.type == 5 || record.type == 6;
        if (record.isData()) {
            ++dataRecords_;
        } else if (lastIsCount_) {
            if (record.address != dataRecords_) {
                Fault fault;
                fault.kind = FaultKind::RecordCountMismatch;
                fault.line = lines_.line();
                fault.type = record.type;
                fault.value = record.address;
                fault.other = dataRecords_;
                return fail(fault);
            }
        } else if (record.isTerminator()) {
            terminatorLine_ = lines_.line();
        }
        return Step::Record;
    }
}

SRecordReader::Step SRecordReader::finish() {
    if (records_ == 0) {
        Fault fault;
        fault.kind = FaultKind::NoRecords;
        fault.line = 1;
        return fail(fault);
    }
    // Every count record has been checked where it stands, so a final one vouches for all data
    // records; without it or a terminator the file may have been cut at a line end.
    if (terminatorLine_ == 0 && !lastIsCount_) {
        return fail(FaultKind::NoTerminator);
    }
    ended_ = true;
    return Step::End;
}

} // namespace zelvo::srecord
