// hxcv FILE -ran RANGE -o OUT: writes the bytes of one address range of a write file to OUT, 0xFF
// where the file defines nothing, as the batch lines of image preparation call it. FILE may be
// Motorola S-records, Intel HEX or ELF: its content tells which.
//
// Exit status: 0 when OUT holds the image; 1 when the file is faulty or OUT cannot be written;
// 2 for bad usage (a usage line on standard error). Once FILE, -ran and -o are all given, any
// failure leaves no OUT behind, so an old image cannot pass as the result; OUT is written under a
// temporary name beside it and renamed when complete. Faults go to standard error as
// "FILE:LINE: text", in Japanese (UTF-8) when QZLANG is "SJIS", otherwise in English.

#include "tools/hxcv/fault_text.h"
#include "tools/hxcv/range_image.h"
#include "tools/hxcv/replace_file.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace {

using zelvo::hxcv::Language;

constexpr int exitFault = 1;
constexpr int exitUsage = 2;

struct Arguments {
    std::optional<std::string> file;
    std::optional<std::string> range;
    std::optional<std::string> out;
};

Language languageFromEnvironment() {
    const char* lang = std::getenv("QZLANG");
    return lang != nullptr && std::string_view(lang) == "SJIS" ? Language::Japanese
                                                               : Language::English;
}

const char* usageLine(Language language) {
    return language == Language::Japanese
               ? "使い方: hxcv ファイル -ran 0xADDR[,0xLAST] -o 出力ファイル\n"
               : "usage: hxcv FILE -ran 0xADDR[,0xLAST] -o OUT\n";
}

void say(const std::string& text) {
    std::fputs(text.c_str(), stderr);
}

int badUsage(const std::string& why, Language language) {
    say("hxcv: " + why + "\n");
    say(usageLine(language));
    return exitUsage;
}

void removeQuietly(const std::filesystem::path& path) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

bool sameFile(const std::filesystem::path& a, const std::filesystem::path& b) {
    std::error_code ignored;
    return std::filesystem::equivalent(a, b, ignored);
}

} // namespace

int main(int argc, char** argv) {
    using namespace zelvo::hxcv;
    const Language language = languageFromEnvironment();
    const bool ja = language == Language::Japanese;

    Arguments args;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            std::fputs(usageLine(language), stdout);
            return 0;
        }
        if (arg == "-ran" || arg == "-o") {
            std::optional<std::string>& slot = arg == "-o" ? args.out : args.range;
            if (i + 1 >= argc) {
                return badUsage(
                    std::string(arg) + (ja ? " の後に値がありません" : " needs a value"), language);
            }
            if (slot) {
                return badUsage(std::string(arg) + (ja ? " が2回あります" : " given twice"),
                                language);
            }
            slot = argv[++i];
        } else if (arg.size() > 1 && arg[0] == '-') {
            return badUsage((ja ? "不明なオプション: " : "unknown option: ") + std::string(arg),
                            language);
        } else if (args.file) {
            return badUsage((ja ? "入力ファイルは1つだけです: " : "more than one input file: ") +
                                std::string(arg),
                            language);
        } else {
            args.file = std::string(arg);
        }
    }
    if (!args.file || !args.range || !args.out) {
        return badUsage(ja ? "ファイル、-ran、-o が必要です" : "FILE, -ran and -o are needed",
                        language);
    }
    const std::filesystem::path out(*args.out);
    if (sameFile(*args.file, out)) {
        return badUsage(ja ? "出力ファイルが入力ファイルと同じです"
                           : "the output file is the input file",
                        language);
    }
    // From here on any failure leaves no OUT behind; a run stopped halfway leaves none either.
    removeQuietly(out);

    const auto parsed = parseAddressRange(*args.range);
    if (const auto* error = std::get_if<RangeError>(&parsed)) {
        return badUsage("-ran " + *args.range + ": " + rangeErrorText(*error, language), language);
    }

    RangeImage image(std::get<AddressRange>(parsed));
    if (const auto fault = convertFile(*args.file, image)) {
        const std::string where =
            fault->line == 0 ? *args.file : *args.file + ":" + std::to_string(fault->line);
        say(where + ": " + faultText(*fault, language) + "\n");
        removeQuietly(out);
        return exitFault;
    }
    if (const std::error_code error = replaceFile(out, image.bytes())) {
        say(*args.out + (ja ? ": 書き込めません: " : ": cannot write: ") + error.message() + "\n");
        removeQuietly(out);
        return exitFault;
    }
    return 0;
}
