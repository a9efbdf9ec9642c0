// Image preparation: the write file becomes the flat binary image beside it (extension BIN). A
// current image is reused; otherwise a generated batch file converts the write file bank by bank
// with hxcv and joins the pieces, run by the DOS-style command interpreter as a child process.
// Here the interpreter is our batch runner zelvo-batch, which carries out the batch lines itself.

#include "app/writer_dialog.h"
#include "messages/temporary_files.h"
#include "platform/child_process.h"
#include "platform/files.h"
#include "platform/locale.h"

#include <array>
#include <cstdio>
#include <filesystem>
#include <string_view>
#include <utility>

namespace zelvo {
namespace {

constexpr int kChildRan = 100;
constexpr int kNoMemory = 300;
constexpr int kBadFormat = 400;
constexpr auto kPauseAfterChild = std::chrono::milliseconds(1000);

/// Programs of a command line that go by another name here. The batch file is written for the
/// DOS command interpreter; on this platform our batch runner takes its place. Names are
/// compared without regard to case, as the DOS interpreter's name would be; the counterpart is
/// taken from the program directory only.
constexpr std::array<std::pair<std::string_view, std::string_view>, 1> kProgramCounterparts = {{
    {"command.com", "zelvo-batch"},
}};

/// The conversion lines of the batch file for each start address; any other start address
/// gets none.
struct ConversionLines {
    std::int32_t startAddress;
    std::string_view lines;
};

constexpr ConversionLines kConversions[] = {
    {0xFF0000, "hxcv %1 -ran 0xff0000 -o _w_o_r_k.5\r\n"},
    {0xFE0000, "hxcv %1 -ran 0xfe0000 -o _w_o_r_k.3\r\n"
               "hxcv %1 -ran 0xff0000 -o _w_o_r_k.4\r\n"
               "copy/b _w_o_r_k.3+_w_o_r_k.4 _w_o_r_k.5\r\n"
               "del _w_o_r_k.3\r\n"
               "del _w_o_r_k.4\r\n"},
    {0xFC0000, "hxcv %1 -ran 0xfc0000 -o _w_o_r_k.1\r\n"
               "hxcv %1 -ran 0xfd0000 -o _w_o_r_k.2\r\n"
               "hxcv %1 -ran 0xfe0000 -o _w_o_r_k.3\r\n"
               "hxcv %1 -ran 0xff0000 -o _w_o_r_k.4\r\n"
               "copy/b _w_o_r_k.1+_w_o_r_k.2 _w_o_r_k.5\r\n"
               "copy/b _w_o_r_k.5+_w_o_r_k.3 _w_o_r_k.5\r\n"
               "copy/b _w_o_r_k.5+_w_o_r_k.4 _w_o_r_k.5\r\n"
               "del _w_o_r_k.1\r\n"
               "del _w_o_r_k.2\r\n"
               "del _w_o_r_k.3\r\n"
               "del _w_o_r_k.4\r\n"},
    {0xFC8000, "hxcv %1 -ran 0xfc8000,0xfcffff -o _w_o_r_k.1\r\n"
               "hxcv %1 -ran 0xfd0000 -o _w_o_r_k.2\r\n"
               "hxcv %1 -ran 0xfe8000,0xfeffff -o _w_o_r_k.3\r\n"
               "hxcv %1 -ran 0xff0000 -o _w_o_r_k.4\r\n"
               "copy/b _w_o_r_k.1+_w_o_r_k.2 _w_o_r_k.5\r\n"
               "copy/b _w_o_r_k.5+_w_o_r_k.3 _w_o_r_k.5\r\n"
               "copy/b _w_o_r_k.5+_w_o_r_k.4 _w_o_r_k.5\r\n"
               "del _w_o_r_k.1\r\n"
               "del _w_o_r_k.2\r\n"
               "del _w_o_r_k.3\r\n"
               "del _w_o_r_k.4\r\n"},
    {0xF90000, "hxcv %1 -ran 0xf90000 -o _w_o_r_k.1\r\n"
               "hxcv %1 -ran 0xfa0000 -o _w_o_r_k.2\r\n"
               "hxcv %1 -ran 0xfb0000 -o _w_o_r_k.3\r\n"
               "copy/b _w_o_r_k.1+_w_o_r_k.2 _w_o_r_k.1\r\n"
               "copy/b _w_o_r_k.1+_w_o_r_k.3 _w_o_r_k.1\r\n"
               "hxcv %1 -ran 0xfd0000 -o _w_o_r_k.2\r\n"
               "hxcv %1 -ran 0xfe0000 -o _w_o_r_k.3\r\n"
               "hxcv %1 -ran 0xff0000 -o _w_o_r_k.4\r\n"
               "copy/b _w_o_r_k.1+_w_o_r_k.2 _w_o_r_k.5\r\n"
               "copy/b _w_o_r_k.5+_w_o_r_k.3 _w_o_r_k.5\r\n"
               "copy/b _w_o_r_k.5+_w_o_r_k.4 _w_o_r_k.5\r\n"
               "del _w_o_r_k.1\r\n"
               "del _w_o_r_k.2\r\n"
               "del _w_o_r_k.3\r\n"
               "del _w_o_r_k.4\r\n"},
};

/// The image path of a write file: its directory and base name with the extension "BIN". The
/// extension is what follows the last dot of the file name; a name that starts with its only
/// dot (".prog") has none.
std::string imagePathFor(const std::string& writeFile) {
    const auto slash = writeFile.rfind(pathSeparator());
    const std::size_t nameBegin = slash == std::string::npos ? 0 : slash + 1;
    const auto dot = writeFile.rfind('.');
    const bool hasExtension = dot != std::string::npos && dot > nameBegin;
    return (hasExtension ? writeFile.substr(0, dot) : writeFile) + ".BIN";
}

bool equalWithoutCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) {
            return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        };
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

/// The words of a command line as the Windows start-up code splits them: blanks and tabs
/// separate words, double quotes group (and are dropped), "" gives an empty word. Backslashes
/// are ordinary characters: no quote can occur inside a quoted path here (such paths are
/// refused before), so a path ending in a backslash stays as it is.
std::vector<std::string> splitCommandLine(const std::string& commandLine) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    bool quoted = false;
    for (const char c : commandLine) {
        if (c == '"') {
            quoted = !quoted;
            inWord = true;
        } else if (!quoted && (c == ' ' || c == '\t')) {
            if (inWord) {
                words.push_back(word);
                word.clear();
                inWord = false;
            }
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord) {
        words.push_back(word);
    }
    return words;
}

/// Moves `from` to `to`. A rename cannot cross file systems (the program directory may lie on
/// another disk than the write file); then the file is copied and the original removed, so a
/// usable image is not lost. On failure a partial copy is removed again.
void moveFile(const std::string& from, const std::string& to) {
    std::error_code error;
    std::filesystem::rename(from, to, error);
    if (!error || error != std::errc::cross_device_link) {
        return;
    }
    if (std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing,
                                   error)) {
        std::filesystem::remove(from, error);
    } else {
        std::filesystem::remove(to, error);
    }
}

void deletePieces() {
    for (std::string_view piece : kImagePieceFiles) {
        deleteFile(std::string(piece));
    }
}

} // namespace

bool WriterDialog::ImageIsCurrent() {
    const auto writeFile = lookUpFile(WriteFilePath);
    if (!writeFile) {
        return false;
    }
    const std::int64_t writeTime = writeFile->lastWriteSeconds;
    ImagePath = imagePathFor(WriteFilePath);
    const auto image = lookUpFile(ImagePath);
    if (!image) {
        return false;
    }
    const auto imageLength = static_cast<std::uint32_t>(image->size);
    if (writeTime > image->lastWriteSeconds ||
        imageLength != static_cast<std::uint32_t>(Chip.FlashSize)) {
        deleteFile(ImagePath);
        return false;
    }
    return true;
}

bool WriterDialog::PrepareImage(bool fromAuto) {
    // Refused before anything is written: a double quote would end the quoted argument of the
    // command line early, and a path past the platform's limit cannot be opened anyway. A write
    // file that already has the image's name would be deleted and overwritten by the rebuild.
    const bool sameAsImage = [this] {
        std::error_code error;
        return std::filesystem::equivalent(WriteFilePath, imagePathFor(WriteFilePath), error);
    }();
    if (WriteFilePath.find('"') != std::string::npos || WriteFilePath.size() > maxPathLength() ||
        sameAsImage) {
        ReportMessage(msg::WrongWriteFile, Severity::Error, Outcome::None);
        return false;
    }

    if (ImageIsCurrent()) {
        return true;
    }
    setStatus(msg::MakingBinaryFile, fromAuto);
    showAndRepaint();
    setCurrentDirectory(ProgramDir);
    WriteBatchFile();
    // Pieces left by an earlier run that was cut short must not pass for this run's output
    // (a converter that is missing or never gets to run would leave them as they are).
    deletePieces();
    deleteFile(std::string(kCombinedImageFile));

    const std::string commandLine = "command.com /E:32768 /C batch.bat \"" + WriteFilePath + "\"";
    if (RunCommandLine(commandLine, true) != kChildRan) {
        ReportMessage(msg::BatchFailed, Severity::Error, Outcome::None);
        deletePieces();
        return false;
    }
    const std::string combined(kCombinedImageFile);
    if (!isReadableFile(combined)) {
        ReportMessage(msg::WrongWriteFile, Severity::Error, Outcome::None);
        deleteFile(combined);
        return false;
    }
    // A failed move shows later: the caller cannot open the image (message 403 there).
    moveFile(combined, ImagePath);
    return true;
}

void WriterDialog::WriteBatchFile() {
    const std::string cdLine = "cd " + ProgramDir + "\r\n";
    const std::string pathLine = "SET PATH=" + ToolDir + ";%PATH%\r\n";
    const std::string toolLine = "SET QZTOOL=" + ToolDir + "\r\n";
    const std::string_view languageLine =
        userLocaleIsJapanese() ? "SET QZLANG=SJIS\r\n" : "SET QZLANG=ASCII\r\n";

    setCurrentDirectory(ProgramDir);
    const std::string batchFile(kBatchFile);
    deleteFile(batchFile);
    std::FILE* file = std::fopen(batchFile.c_str(), "wbx");
    if (file == nullptr) {
        ReportMessage(msg::FileAccessError, Severity::Fatal, Outcome::None);
        return;
    }
    std::string text = cdLine + pathLine + toolLine + std::string(languageLine);
    for (const ConversionLines& conversion : kConversions) {
        if (conversion.startAddress == Chip.StartAddress) {
            text += conversion.lines;
        }
    }
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    if (std::fclose(file) != 0 || !written) {
        // A batch file cut short would run only part of the conversion.
        ReportMessage(msg::FileAccessError, Severity::Fatal, Outcome::None);
    }
}

int WriterDialog::RunCommandLine(const std::string& commandLine, bool hidden) {
    static_cast<void>(hidden); // a child without a window has nothing to show or hide
    const std::vector<std::string> words = splitCommandLine(commandLine);
    if (words.empty()) {
        return programNotFoundError();
    }
    std::optional<std::string> program;
    for (const auto& [name, counterpart] : kProgramCounterparts) {
        if (equalWithoutCase(words.front(), name)) {
            program = ToolDir + std::string(counterpart);
            break;
        }
    }
    if (!program) {
        std::vector<std::string> directories = {ToolDir};
        for (std::string& directory : searchPathDirectories()) {
            directories.push_back(std::move(directory));
        }
        program = findProgram(words.front(), directories);
    }
    if (!program) {
        return programNotFoundError();
    }

    ChildProcess child;
    ChildOptions options;
    options.standardErrorToOutput = true;
    const int error = child.start(*program, words, options);
    if (error != 0) {
        switch (classifyStartError(error)) {
        case StartError::OutOfMemory:
            return kNoMemory;
        case StartError::BadFormat:
            return kBadFormat;
        case StartError::Other:
            break;
        }
        return error;
    }
    child.wait();
    clock_.sleep(kPauseAfterChild);
    return kChildRan;
}

} // namespace zelvo
