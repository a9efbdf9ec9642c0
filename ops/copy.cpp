// Copy: a range of the flash is read chunk by chunk and written as an S-record file, or as
// Intel HEX or raw binary when the output's name says so.

#include "ops/copy_formats.h"
#include "ops/copy_output_file.h"
#include "ops/flash_session.h"
#include "ops/srecord_builder.h"
#include "platform/text.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <system_error>

namespace zelvo {
namespace {

constexpr std::uint32_t kAddressSpaceEnd = 0x1000000;
constexpr std::size_t kRecordBytes = 16;

int hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

} // namespace

std::string BuildSRecord(int type, std::uint32_t address, const std::uint8_t* data,
                         std::size_t length) {
    std::string record = "S";
    record += static_cast<char>('0' + type);
    const auto count = static_cast<std::uint8_t>(length + (type == 0 ? 3 : 4));
    unsigned sum = count;
    record += hexText(count, 2);
    if (type == 0) {
        record += "0000";
    } else {
        for (int shift : {16, 8, 0}) {
            const auto byte = static_cast<std::uint8_t>(address >> shift);
            record += hexText(byte, 2);
            sum += byte;
        }
    }
    for (std::size_t i = 0; i < length; ++i) {
        record += hexText(data[i], 2);
        sum += data[i];
    }
    record += hexText(static_cast<std::uint8_t>(~sum), 2);
    record += '\n';
    return record;
}

std::optional<std::uint32_t> parseHexText(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])) != 0) {
        ++i;
    }
    if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
        i + 2 < text.size() && hexValue(text[i + 2]) >= 0) {
        i += 2;
    }
    std::uint64_t value = 0;
    bool any = false;
    for (; i < text.size() && hexValue(text[i]) >= 0; ++i) {
        value = std::min<std::uint64_t>(value * 16 + static_cast<unsigned>(hexValue(text[i])),
                                        0xFFFFFFFFULL);
        any = true;
    }
    if (!any) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

std::uint32_t flashEndOf(const ChipParams& chip) {
    const std::int64_t end = std::int64_t{chip.EndAddress} + 1;
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(end, 0, kAddressSpaceEnd));
}

bool copyRangeIsValid(std::uint32_t start, std::uint32_t end, const ChipParams& chip) {
    return start % 256 == 0 && end <= kAddressSpaceEnd &&
           std::int64_t{start} >= chip.StartAddress && end <= flashEndOf(chip);
}

void FlashSession::copyRange(const std::string& path, std::uint32_t start, std::uint32_t end) {
    CopyOutputFile out;
    if (!out.create(path)) {
        // The box's own words first; then which file and why, as a report's detail line.
        host_.alert("ERROR : CAN NOT CREATE FILE\n " +
                        formatText(msg::CannotCreateFileDetail, config_.language,
                                   {path, std::generic_category().message(out.failure())}),
                    MessageIcon::Warning);
        return;
    }
    // Every failure from here on leaves `path` as it was and says which file has the data read.
    // The file is closed first: a fatal report ends the process.
    const std::string kept =
        keptDataDetail(config_.language, out.partialPath(), path, out.targetExisted());
    const auto fail = [&](int id, Severity severity) {
        out.keep();
        ReportMessage(id, severity, Outcome::None, kept);
    };
    // A failure the link reports itself (a read error, a hang-up) names the file too; the
    // process's end writes out what was put into it.
    fatalDetail_ = kept;
    struct ForgetDetail {
        std::string& detail;
        // A stop that unwinds the copy keeps it: the front end says where the data is.
        ~ForgetDetail() {
            if (std::uncaught_exceptions() == 0) {
                detail.clear();
            }
        }
    } forget{fatalDetail_};
    // The records of the format the output's name asks for.
    CopyRecordWriter records(copyFormatOf(path), start, end);

    setStatus(msg::Copying, false);
    const WaitCursor::Level busy(waitCursor_);
    ProgressBar& bar = progress_;
    bar.SetRange(progressBound(start / 1024), progressBound(end / 1024));
    bar.SetPosition(0);
    beginWork(WorkUnit::Bytes, end - start);
    tellState();

    if (!out.write(records.header())) {
        fail(msg::FileAccessError, Severity::Error);
        return;
    }
    std::uint8_t buffer[2048];
    std::uint32_t next = start; // the address of the next record
    for (const FlashPiece& piece :
         copyWalk(start, end, sel_.chip.FlashSize, sel_.chipName, flashEndOf(sel_.chip))) {
        // A last piece that had to begin on a page written already is written from `next` on.
        const std::uint32_t first = std::max(piece.address, next);
        bar.SetPosition(static_cast<int>(first / 1024));
        const std::size_t count = piece.bytes();
        if (!readPieceChecked(piece, std::span(buffer, count),
                              [&] { fail(msg::ReadName, Severity::FatalInOperation); })) {
            // No two reads agreed: the line changes what it carries.
            out.keep();
            ReportMessage(msg::ReadName, Severity::FatalInOperation, Outcome::None,
                          formatText(msg::ReadsDisagreeDetail, config_.language,
                                     {addressText(static_cast<std::int32_t>(piece.address)),
                                      std::to_string(kMostPieceReads)}) +
                              "\n" + kept);
        }
        next = piece.address + static_cast<std::uint32_t>(count);
        advanceWork(next - start);
        for (std::uint32_t address = first; address < next; address += kRecordBytes) {
            if (!out.write(records.data(address, &buffer[address - piece.address], kRecordBytes))) {
                fail(msg::FileAccessError, Severity::Error);
                return;
            }
        }
    }
    // The output takes the new file only once it is complete and closed.
    if (!out.write(records.end()) || !out.commit()) {
        fail(msg::FileAccessError, Severity::Error);
        return;
    }
    completeWork();
    ReportMessage(msg::CopyName, Severity::Info, Outcome::Ok);
    bar.SetPosition(0);
    clearStatus();
}

} // namespace zelvo
