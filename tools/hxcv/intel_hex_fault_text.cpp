#include "tools/hxcv/format_fault_text.h"

namespace zelvo::hxcv {

namespace {

// A byte of the record as the file writes it: two digits, no prefix ("3C").
std::string digits(std::uint64_t value) {
    return faultHex(value).substr(2);
}

std::string dec(std::uint64_t value) {
    return std::to_string(value);
}

// "04": the type as the record writes it.
std::string typeName(int type) {
    return digits(static_cast<std::uint64_t>(type));
}

std::optional<std::string> englishText(const Fault& f) {
    switch (f.kind) {
    case FaultKind::LineTooLong:
        return "line is longer than " + dec(f.value) +
               " characters, more than any Intel HEX record";
    case FaultKind::NoRecordMark:
        return "line begins with " + faultCharacter(f.value, Language::English) + ", not with ':'";
    case FaultKind::UnknownType:
        return "unknown record type " + digits(f.value);
    case FaultKind::NoByteCount:
        if (f.value == 0) {
            return "line holds nothing after the ':'";
        }
        return "record is cut short: " + dec(f.value) +
               " bytes, fewer than the 5 of length, offset, type and checksum";
    case FaultKind::OddDigitCount:
        return "odd number of hexadecimal digits (" + dec(f.value) + ") after the ':'";
    case FaultKind::CountMismatch:
        return "length is " + digits(f.value) + " (" + dec(f.value) + "), but " + dec(f.other) +
               " data bytes follow it on the line";
    case FaultKind::WrongRecordLength:
        if (f.other == 0) {
            return "an " + typeName(f.type) + " record has no data bytes, this one has " +
                   dec(f.value);
        }
        return "an " + typeName(f.type) + " record has " + dec(f.other) +
               " data bytes, this one has " + dec(f.value);
    case FaultKind::BadChecksum:
        return "checksum " + digits(f.other) + ", the line's bytes give " + digits(f.value);
    case FaultKind::PastAddressSpace:
        return "data from " + faultAddress(f.address) + " to " + faultAddress(f.value) +
               " runs past " + faultAddress(f.other) + ", the end of the 24-bit address space";
    case FaultKind::CrossesSegment:
        return dec(f.other) + " data bytes from offset " + faultAddress(f.value) + " (address " +
               faultAddress(f.address) + ") run past the end of their 64 KiB segment";
    case FaultKind::TextAfterTerminator:
        return "text after the end-of-file record (01) of line " + dec(f.otherLine);
    case FaultKind::NoTerminator:
        return "file ends without an end-of-file record (01): it may be cut short";
    case FaultKind::NoRecords:
        return "file holds no Intel HEX records";
    default:
        return std::nullopt;
    }
}

std::optional<std::string> japaneseText(const Fault& f) {
    switch (f.kind) {
    case FaultKind::LineTooLong:
        return "行が" + dec(f.value) +
               "文字を超えています（どのIntel HEXレコードよりも長い行です）";
    case FaultKind::NoRecordMark:
        return "行が ':' ではなく" + faultCharacter(f.value, Language::Japanese) +
               "で始まっています";
    case FaultKind::UnknownType:
        return "不明なレコードタイプ" + digits(f.value) + "です";
    case FaultKind::NoByteCount:
        if (f.value == 0) {
            return "行の ':' の後に何もありません";
        }
        return "レコードが途切れています（" + dec(f.value) +
               "バイトしかなく、長さ・オフセット・タイプ・チェックサムの5バイトに足りません）";
    case FaultKind::OddDigitCount:
        return "':' の後の16進数字の数が奇数です（" + dec(f.value) + "桁）";
    case FaultKind::CountMismatch:
        return "長さは" + digits(f.value) + "（" + dec(f.value) + "）ですが、行のデータは" +
               dec(f.other) + "バイトです";
    case FaultKind::WrongRecordLength:
        return typeName(f.type) + "レコードのデータは" + dec(f.other) +
               "バイトのはずですが、このレコードには" + dec(f.value) + "バイトあります";
    case FaultKind::BadChecksum:
        return "チェックサムは" + digits(f.other) + "ですが、行のバイトからは" + digits(f.value) +
               "になります";
    case FaultKind::PastAddressSpace:
        return faultAddress(f.address) + "から" + faultAddress(f.value) + "までのデータが" +
               "24ビットのアドレス空間（最終アドレス" + faultAddress(f.other) + "）を超えています";
    case FaultKind::CrossesSegment:
        return "オフセット" + faultAddress(f.value) + "（アドレス" + faultAddress(f.address) +
               "）からの" + dec(f.other) +
               "バイトのデータが64 KiBのセグメントの終わりを超えています";
    case FaultKind::TextAfterTerminator:
        return dec(f.otherLine) + "行目のファイル終了レコード（01）の後に文字があります";
    case FaultKind::NoTerminator:
        return "ファイル終了レコード（01）がないままファイルが終わっています。"
               "途中で切れている可能性があります";
    case FaultKind::NoRecords:
        return "ファイルにIntel HEXレコードがありません";
    default:
        return std::nullopt;
    }
}

} // namespace

std::optional<std::string> intelHexFaultText(const Fault& fault, Language language) {
    return language == Language::Japanese ? japaneseText(fault) : englishText(fault);
}

} // namespace zelvo::hxcv
