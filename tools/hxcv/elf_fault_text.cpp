#include "tools/hxcv/format_fault_text.h"

namespace zelvo::hxcv {
namespace {

using srecord::ElfHeaderCheck;

std::string dec(std::uint64_t value) {
    return std::to_string(value);
}

/// A size in bytes: decimal, with a shorter form after it when it is large (MiB when it is a
/// whole number of them, else hexadecimal).
std::string bytesText(std::uint64_t value, Language language) {
    const bool ja = language == Language::Japanese;
    std::string text = dec(value) + (ja ? "バイト" : " bytes");
    constexpr std::uint64_t mebi = 1024 * 1024;
    std::string shorter;
    if (value >= mebi && value % mebi == 0) {
        shorter = dec(value / mebi) + " MiB";
    } else if (value >= 0x100) {
        shorter = faultHex(value);
    }
    if (!shorter.empty()) {
        text += ja ? "（" + shorter + "）" : " (" + shorter + ")";
    }
    return text;
}

std::string englishHeader(const Fault& f) {
    switch (static_cast<ElfHeaderCheck>(f.value)) {
    case ElfHeaderCheck::Magic:
        return "not an ELF file: it does not begin with 0x7F 'E' 'L' 'F'";
    case ElfHeaderCheck::Class:
        return "ELF class (byte 4) is " + faultHex(f.other) + ", neither 1 (32-bit) nor 2 (64-bit)";
    case ElfHeaderCheck::Encoding:
        return "ELF data encoding (byte 5) is " + faultHex(f.other) +
               ", neither 1 (little-endian) nor 2 (big-endian)";
    case ElfHeaderCheck::Version:
        return "ELF version is " + dec(f.other) + ", not 1";
    case ElfHeaderCheck::HeaderSize:
        return "program header entries are " + dec(f.other) +
               " bytes long (e_phentsize), shorter than a program header";
    case ElfHeaderCheck::SectionHeaderSize:
        return "the number of program headers is in section header 0, but section header "
               "entries are " +
               dec(f.other) + " bytes long (e_shentsize), shorter than a section header";
    case ElfHeaderCheck::NoSectionHeader:
        return "the number of program headers is in section header 0, but the file has no "
               "section headers";
    }
    return "not a correct ELF header";
}

std::string japaneseHeader(const Fault& f) {
    switch (static_cast<ElfHeaderCheck>(f.value)) {
    case ElfHeaderCheck::Magic:
        return "ELFファイルではありません（先頭が 0x7F 'E' 'L' 'F' ではありません）";
    case ElfHeaderCheck::Class:
        return "ELFのクラス（4バイト目）が" + faultHex(f.other) +
               "です。1（32ビット）か2（64ビット）でなければなりません";
    case ElfHeaderCheck::Encoding:
        return "ELFのデータ形式（5バイト目）が" + faultHex(f.other) +
               "です。1（リトルエンディアン）か2（ビッグエンディアン）でなければなりません";
    case ElfHeaderCheck::Version:
        return "ELFのバージョンが" + dec(f.other) + "です。1でなければなりません";
    case ElfHeaderCheck::HeaderSize:
        return "プログラムヘッダーの項目の長さ（e_phentsize）が" + dec(f.other) +
               "バイトで、プログラムヘッダーより短くなっています";
    case ElfHeaderCheck::SectionHeaderSize:
        return "プログラムヘッダーの数はセクションヘッダー0にありますが、セクションヘッダーの"
               "項目の長さ（e_shentsize）が" +
               dec(f.other) + "バイトで、セクションヘッダーより短くなっています";
    case ElfHeaderCheck::NoSectionHeader:
        return "プログラムヘッダーの数はセクションヘッダー0にありますが、"
               "ファイルにセクションヘッダーがありません";
    }
    return "ELFヘッダーが正しくありません";
}

std::string englishText(const Fault& f) {
    switch (f.kind) {
    case FaultKind::ElfBadHeader:
        return englishHeader(f);
    case FaultKind::ElfCutShort:
        return "file is cut short: its ELF headers need " + bytesText(f.value, Language::English) +
               ", the file has " + bytesText(f.other, Language::English);
    case FaultKind::ElfNoLoadableData:
        return "no loadable data: no PT_LOAD segment has bytes in the file";
    case FaultKind::ElfSegmentOutsideFile:
        return "segment " + dec(f.value) + " (file offset " + faultHex(f.address) + ", " +
               dec(f.other) + " bytes) lies outside the file of " + dec(f.column) + " bytes";
    case FaultKind::ElfSegmentsOverlap:
        return "segments " + dec(f.value) + " and " + dec(f.other) + " overlap at " +
               faultAddress(f.address);
    case FaultKind::ElfTooLarge:
        return "file is larger than " + bytesText(f.other, Language::English) +
               ", the most an ELF file may have here";
    case FaultKind::PastAddressSpace:
        return "segment data from " + faultAddress(f.address) + " to " + faultAddress(f.value) +
               " runs past " + faultAddress(f.other) + ", the end of the 24-bit address space";
    default:
        break;
    }
    return {};
}

std::string japaneseText(const Fault& f) {
    switch (f.kind) {
    case FaultKind::ElfBadHeader:
        return japaneseHeader(f);
    case FaultKind::ElfCutShort:
        return "ファイルが途中で切れています（ELFのヘッダーに" +
               bytesText(f.value, Language::Japanese) + "必要ですが、ファイルは" +
               bytesText(f.other, Language::Japanese) + "です）";
    case FaultKind::ElfNoLoadableData:
        return "書き込むデータがありません（ファイル内にバイトを持つPT_"
               "LOADセグメントがありません）";
    case FaultKind::ElfSegmentOutsideFile:
        return "セグメント" + dec(f.value) + "（ファイルオフセット" + faultHex(f.address) + "、" +
               dec(f.other) + "バイト）が" + dec(f.column) + "バイトのファイルの外にあります";
    case FaultKind::ElfSegmentsOverlap:
        return "セグメント" + dec(f.value) + "とセグメント" + dec(f.other) + "が" +
               faultAddress(f.address) + "で重なっています";
    case FaultKind::ElfTooLarge:
        return "ファイルが" + bytesText(f.other, Language::Japanese) +
               "を超えています（ELFファイルとして読める最大の大きさです）";
    case FaultKind::PastAddressSpace:
        return "セグメントの" + faultAddress(f.address) + "から" + faultAddress(f.value) +
               "までのデータが24ビットのアドレス空間（最終アドレス" + faultAddress(f.other) +
               "）を超えています";
    default:
        break;
    }
    return {};
}

} // namespace

std::optional<std::string> elfFaultText(const Fault& fault, Language language) {
    std::string text = language == Language::Japanese ? japaneseText(fault) : englishText(fault);
    if (text.empty()) {
        return std::nullopt; // the common text (cannot open, read error)
    }
    return text;
}

} // namespace zelvo::hxcv
