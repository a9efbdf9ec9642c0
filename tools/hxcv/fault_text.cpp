#include "tools/hxcv/fault_text.h"

#include "tools/hxcv/format_fault_text.h"

#include <cstring>
#include <optional>
#include <system_error>

namespace zelvo::hxcv {

std::string faultHex(std::uint64_t value, int minDigits) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text;
    do {
        text.insert(text.begin(), digits[value & 0xF]);
        value >>= 4;
    } while (value != 0 || static_cast<int>(text.size()) < minDigits);
    return "0x" + text;
}

std::string faultAddress(std::uint64_t value) {
    return faultHex(value, 4);
}

// A byte of the input as the reader sees it: printable ASCII in quotes, anything else in hex.
std::string faultCharacter(std::uint64_t byte, Language language) {
    if (byte > 0x20 && byte < 0x7F) {
        return std::string("'") + static_cast<char>(byte) + "'";
    }
    return (language == Language::Japanese ? "バイト" : "byte ") + faultHex(byte);
}

namespace {

std::string hex(std::uint64_t value, int minDigits = 2) {
    return faultHex(value, minDigits);
}

std::string address(std::uint64_t value) {
    return faultAddress(value);
}

std::string dec(std::uint64_t value) {
    return std::to_string(value);
}

std::string character(std::uint64_t byte, Language language) {
    return faultCharacter(byte, language);
}

std::string recordName(int type) {
    return "S" + dec(static_cast<std::uint64_t>(type));
}

std::string englishText(const Fault& f) {
    switch (f.kind) {
    case FaultKind::LineTooLong:
        return "line is longer than " + dec(f.value) + " characters, more than any S-record";
    case FaultKind::NoRecordMark:
        if (f.value == 0) {
            return "line does not begin with 'S'";
        }
        return "line begins with " + character(f.value, Language::English) + ", not with 'S'";
    case FaultKind::UnknownType:
        return "unknown record type: 'S' followed by " + character(f.value, Language::English);
    case FaultKind::NoByteCount:
        return "record is cut short before its byte count";
    case FaultKind::NotHexDigit:
        return character(f.value, Language::English) + " in column " + dec(f.column) +
               " is not a hexadecimal digit";
    case FaultKind::OddDigitCount:
        return "odd number of hexadecimal digits (" + dec(f.value) + ") after the record type";
    case FaultKind::CountMismatch:
        return "byte count is " + hex(f.value) + " (" + dec(f.value) + "), but " + dec(f.other) +
               " bytes follow it on the line";
    case FaultKind::CountTooSmall:
        return "byte count " + hex(f.value) + " is too small for an " + recordName(f.type) +
               " record, which needs at least " + hex(f.other);
    case FaultKind::DataNotAllowed:
        return "an " + recordName(f.type) + " record carries no data, this one has " +
               dec(f.value) + " bytes";
    case FaultKind::BadChecksum:
        return "checksum is " + hex(f.value) + ", record says " + hex(f.other);
    case FaultKind::PastAddressSpace:
        return "data from " + address(f.address) + " to " + address(f.value) + " runs past " +
               address(f.other) + ", the last address of an " + recordName(f.type) + " record";
    case FaultKind::RecordCountMismatch:
        return recordName(f.type) + " record counts " + dec(f.value) + " data records, but " +
               dec(f.other) + " come before it";
    case FaultKind::TextAfterTerminator:
        return "text after the terminator record of line " + dec(f.otherLine);
    case FaultKind::TextAfterEofMark:
        return "text after the end-of-file mark (byte 0x1A) of line " + dec(f.otherLine);
    case FaultKind::NoTerminator:
        return "file ends without a terminator record (S7, S8 or S9) or a final count record "
               "(S5 or S6): it may be cut short";
    case FaultKind::NoRecords:
        return "file holds no S-records";
    case FaultKind::ConflictingByte:
        if (f.otherLine == 0) {
            return "address " + address(f.address) + " gets " + hex(f.value) +
                   " here, but an earlier record gave it " + hex(f.other);
        }
        return "address " + address(f.address) + " gets " + hex(f.value) + " here, but line " +
               dec(f.otherLine) + " gave it " + hex(f.other);
    case FaultKind::CannotOpen:
        return "cannot open the file: " + std::generic_category().message(f.systemError);
    case FaultKind::ReadError:
        return "read error";
    case FaultKind::EmptyFile:
        return "file is empty";
    case FaultKind::WrongRecordLength:
    case FaultKind::CrossesSegment:
    case FaultKind::ElfBadHeader:
    case FaultKind::ElfCutShort:
    case FaultKind::ElfNoLoadableData:
    case FaultKind::ElfSegmentOutsideFile:
    case FaultKind::ElfSegmentsOverlap:
    case FaultKind::ElfTooLarge:
        break; // another format's, told by its own texts
    }
    return "fault";
}

std::string japaneseText(const Fault& f) {
    switch (f.kind) {
    case FaultKind::LineTooLong:
        return "行が" + dec(f.value) + "文字を超えています（どのSレコードよりも長い行です）";
    case FaultKind::NoRecordMark:
        if (f.value == 0) {
            return "行が 'S' で始まっていません";
        }
        return "行が 'S' ではなく" + character(f.value, Language::Japanese) + "で始まっています";
    case FaultKind::UnknownType:
        return "不明なレコードタイプです（'S' の後が" + character(f.value, Language::Japanese) +
               "）";
    case FaultKind::NoByteCount:
        return "バイト数の前でレコードが途切れています";
    case FaultKind::NotHexDigit:
        return dec(f.column) + "桁目の" + character(f.value, Language::Japanese) +
               "は16進数字ではありません";
    case FaultKind::OddDigitCount:
        return "レコードタイプの後の16進数字の数が奇数です（" + dec(f.value) + "桁）";
    case FaultKind::CountMismatch:
        return "バイト数は" + hex(f.value) + "（" + dec(f.value) + "）ですが、その後には" +
               dec(f.other) + "バイトあります";
    case FaultKind::CountTooSmall:
        return recordName(f.type) + "レコードのバイト数" + hex(f.value) + "は小さすぎます（最低" +
               hex(f.other) + "）";
    case FaultKind::DataNotAllowed:
        return recordName(f.type) + "レコードはデータを持ちませんが、このレコードには" +
               dec(f.value) + "バイトあります";
    case FaultKind::BadChecksum:
        return "チェックサムは" + hex(f.value) + "ですが、レコードには" + hex(f.other) +
               "とあります";
    case FaultKind::PastAddressSpace:
        return address(f.address) + "から" + address(f.value) + "までのデータが" +
               recordName(f.type) + "レコードの最終アドレス" + address(f.other) + "を超えています";
    case FaultKind::RecordCountMismatch:
        return recordName(f.type) + "レコードのデータレコード数は" + dec(f.value) +
               "ですが、その前には" + dec(f.other) + "個あります";
    case FaultKind::TextAfterTerminator:
        return dec(f.otherLine) + "行目の終了レコードの後に文字があります";
    case FaultKind::TextAfterEofMark:
        return dec(f.otherLine) + "行目のファイル終端マーク（バイト0x1A）の後に文字があります";
    case FaultKind::NoTerminator:
        return "終了レコード（S7、S8、S9）も最後のレコード数レコード（S5、S6）もないまま"
               "ファイルが終わっています。途中で切れている可能性があります";
    case FaultKind::NoRecords:
        return "ファイルにSレコードがありません";
    case FaultKind::ConflictingByte:
        if (f.otherLine == 0) {
            return "アドレス" + address(f.address) + "の値がここでは" + hex(f.value) +
                   "ですが、前のレコードでは" + hex(f.other) + "です";
        }
        return "アドレス" + address(f.address) + "の値がここでは" + hex(f.value) + "ですが、" +
               dec(f.otherLine) + "行目では" + hex(f.other) + "です";
    case FaultKind::CannotOpen:
        return "ファイルを開けません: " + std::generic_category().message(f.systemError);
    case FaultKind::ReadError:
        return "読み込みエラーです";
    case FaultKind::EmptyFile:
        return "ファイルが空です";
    case FaultKind::WrongRecordLength:
    case FaultKind::CrossesSegment:
    case FaultKind::ElfBadHeader:
    case FaultKind::ElfCutShort:
    case FaultKind::ElfNoLoadableData:
    case FaultKind::ElfSegmentOutsideFile:
    case FaultKind::ElfSegmentsOverlap:
    case FaultKind::ElfTooLarge:
        break; // another format's, told by its own texts
    }
    return "エラー";
}

} // namespace

std::string faultText(const Fault& fault, Language language) {
    std::optional<std::string> own;
    if (fault.format == FileFormat::IntelHex) {
        own = intelHexFaultText(fault, language);
    } else if (fault.format == FileFormat::Elf) {
        own = elfFaultText(fault, language);
    } else if (fault.format == FileFormat::Binary && fault.kind == FaultKind::PastAddressSpace) {
        own = language == Language::Japanese
                  ? address(fault.address) + "から" + address(fault.value) + "までのデータが" +
                        "24ビットのアドレス空間（最終アドレス" + address(fault.other) +
                        "）を超えています"
                  : "data from " + address(fault.address) + " to " + address(fault.value) +
                        " runs past " + address(fault.other) +
                        ", the end of the 24-bit address space";
    }
    if (own) {
        return *own;
    }
    return language == Language::Japanese ? japaneseText(fault) : englishText(fault);
}

std::string rangeErrorText(RangeError error, Language language) {
    const bool ja = language == Language::Japanese;
    switch (error) {
    case RangeError::Syntax:
        return ja ? "範囲は 0xADDR か 0xFIRST,0xLAST の形で指定してください"
                  : "a range is 0xADDR or 0xFIRST,0xLAST in hexadecimal";
    case RangeError::Reversed:
        return ja ? "範囲の終了アドレスが開始アドレスより小さくなっています"
                  : "the range ends below its first address";
    case RangeError::TooLarge:
        return ja ? "範囲が16 MiBを超えています" : "the range is larger than 16 MiB";
    case RangeError::PastAddresses:
        return ja ? "64 KiBの範囲が0xFFFFFFFFを超えています"
                  : "the 64 KiB from this address run past 0xFFFFFFFF";
    }
    return ja ? "範囲が正しくありません" : "bad range";
}

} // namespace zelvo::hxcv
