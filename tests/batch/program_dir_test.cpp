/*
 * Builds a private program directory and a work folder under one temporary folder, then a dialog
 * on them, and gives the tests helpers that set the dialog's fields directly. The fields reach the
 * session through the header's non-const session(), so a test calls a helper first and session()
 * afterwards.
 */
#include "tests/batch/program_dir_test.h"

#include <fstream>

namespace zelvo::test {

ProgramDirTest::ProgramDirTest()
    : recordName("ZELVO_ARGV_RECORD", (temp.path() / "argv.record").string()) {
    copyProgramDirectory(programPath());
    std::filesystem::create_directories(workPath());
    DialogConfig config;
    config.programDir = programDir();
    dialog = std::make_unique<WriterDialog>(view, clock, port, config);
}

void ProgramDirTest::selectChip(std::int32_t startAddress, std::int32_t flashSize) {
    dialog->Chip.StartAddress = startAddress;
    dialog->Chip.EndAddress = 0xFFFFFF;
    dialog->Chip.FlashSize = flashSize;
}

std::filesystem::path ProgramDirTest::useWriteFile(const std::string& name,
                                                   const std::string& content) {
    const auto path = workPath() / name;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
    dialog->WriteFilePath = path.string();
    return path;
}

// Goes through the const session(), so reading the reports hands over no selection.
std::vector<int> ProgramDirTest::reportIds() const {
    std::vector<int> ids;
    for (const auto& report : session().reports()) {
        ids.push_back(report.id);
    }
    return ids;
}

} // namespace zelvo::test
