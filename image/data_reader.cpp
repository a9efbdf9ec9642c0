#include "image/data_reader.h"

#include "image/elf_reader.h"
#include "image/intel_hex_reader.h"
#include "image/text_lines.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace zelvo::srecord {
namespace {

/// The S-record reader's data records as chunks.
class SRecordDataReader final : public DataReader {
public:
    explicit SRecordDataReader(ByteSource& source) : reader_(source) {}
    Step next(DataChunk& chunk) override {
        for (;;) {
            switch (reader_.next(record_)) {
            case SRecordReader::Step::Record:
                if (!record_.isData() || record_.dataLength == 0) {
                    continue;
                }
                chunk = {record_.address, record_.data.data(), record_.dataLength,
                         reader_.lineNumber()};
                return Step::Data;
            case SRecordReader::Step::End:
                return Step::End;
            case SRecordReader::Step::Fault:
                return Step::Fault;
            }
        }
    }
    const Fault& fault() const override { return reader_.fault(); }

private:
    SRecordReader reader_;
    SRecord record_;
};

/// Raw bytes from a given address on, in large chunks.
class BinaryReader final : public DataReader {
public:
    BinaryReader(ByteSource& source, std::uint64_t address)
        : source_(source), address_(address), buffer_(64 * 1024) {
        fault_.format = FileFormat::Binary;
    }
    Step next(DataChunk& chunk) override {
        if (failed_) {
            return Step::Fault;
        }
        const std::ptrdiff_t got =
            source_.read(reinterpret_cast<char*>(buffer_.data()), buffer_.size());
        if (got < 0) {
            return fail(FaultKind::ReadError);
        }
        if (got == 0) {
            return total_ == 0 ? fail(FaultKind::EmptyFile) : Step::End;
        }
        const auto length = static_cast<std::uint64_t>(got);
        const std::uint64_t first = address_ + total_;
        if (first + length - 1 > kLastAddress24) {
            fault_.address = first;
            fault_.value = first + length - 1;
            fault_.other = kLastAddress24;
            return fail(FaultKind::PastAddressSpace);
        }
        total_ += length;
        chunk = {first, buffer_.data(), static_cast<std::size_t>(length), 0};
        return Step::Data;
    }
    const Fault& fault() const override { return fault_; }

private:
    Step fail(FaultKind kind) {
        fault_.kind = kind;
        failed_ = true;
        return Step::Fault;
    }

    ByteSource& source_;
    std::uint64_t address_;
    std::uint64_t total_ = 0;
    std::vector<std::uint8_t> buffer_;
    Fault fault_;
    bool failed_ = false;
};

/// The first four bytes of every ELF file.
constexpr std::string_view kElfMagic("\x7F"
                                     "ELF",
                                     4);

} // namespace

/// Hands out the bytes looked at first, then the rest of the source.
class AnyFormatReader::ReplaySource final : public ByteSource {
public:
    ReplaySource(ByteSource& inner, std::vector<char> start, bool startFailed)
        : inner_(inner), start_(std::move(start)), startFailed_(startFailed) {}
    std::ptrdiff_t read(char* buffer, std::size_t size) override {
        if (at_ < start_.size()) {
            const std::size_t n = std::min(size, start_.size() - at_);
            std::memcpy(buffer, start_.data() + at_, n);
            at_ += n;
            return static_cast<std::ptrdiff_t>(n);
        }
        return startFailed_ ? -1 : inner_.read(buffer, size);
    }

private:
    ByteSource& inner_;
    std::vector<char> start_;
    std::size_t at_ = 0;
    bool startFailed_;
};

FileFormat formatOfContent(std::string_view start) {
    if (start.starts_with(kElfMagic)) {
        return FileFormat::Elf;
    }
    if (start.starts_with(kByteOrderMark)) {
        start.remove_prefix(kByteOrderMark.size());
    }
    const std::size_t first = start.find_first_not_of(" \t\r\n");
    if (first != std::string_view::npos && start[first] == ':') {
        return FileFormat::IntelHex;
    }
    return FileFormat::SRecord;
}

bool hasFormatMark(std::string_view start) {
    if (formatOfContent(start) != FileFormat::SRecord) {
        return true;
    }
    if (start.starts_with(kByteOrderMark)) {
        start.remove_prefix(kByteOrderMark.size());
    }
    const std::size_t first = start.find_first_not_of(" \t\r\n");
    return first != std::string_view::npos && start[first] == 'S';
}

std::unique_ptr<DataReader> makeDataReader(FileFormat format, ByteSource& source,
                                           std::uint64_t binaryAddress) {
    switch (format) {
    case FileFormat::IntelHex:
        return std::make_unique<IntelHexReader>(source);
    case FileFormat::Elf:
        return std::make_unique<ElfReader>(source);
    case FileFormat::Binary:
        return std::make_unique<BinaryReader>(source, binaryAddress);
    case FileFormat::SRecord:
        break;
    }
    return std::make_unique<SRecordDataReader>(source);
}

AnyFormatReader::AnyFormatReader(ByteSource& source, std::optional<std::uint64_t> binaryAddress) {
    if (binaryAddress) {
        format_ = FileFormat::Binary;
        inner_ = makeDataReader(format_, source, *binaryAddress);
        return;
    }
    std::vector<char> start(kFormatSniffBytes);
    std::size_t have = 0;
    bool failed = false;
    while (have < start.size()) {
        const std::ptrdiff_t got = source.read(start.data() + have, start.size() - have);
        if (got <= 0) {
            failed = got < 0;
            break;
        }
        have += static_cast<std::size_t>(got);
    }
    start.resize(have);
    format_ = formatOfContent(std::string_view(start.data(), start.size()));
    replay_ = std::make_unique<ReplaySource>(source, std::move(start), failed);
    inner_ = makeDataReader(format_, *replay_);
}

} // namespace zelvo::srecord
