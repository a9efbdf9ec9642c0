#pragma once
// The fixture of the image preparation tests: a WriterDialog on the fake clock and the recording
// view, whose program directory is a fresh copy of the build's (CHIPDEF.INI, zelvo-batch, hxcv,
// the argv recorder), with a work folder beside it for write files. The current folder and the
// variables the tests touch are put back afterwards.

#include "app/writer_dialog.h"
#include "tests/batch/current_directory_guard.h"
#include "tests/batch/scoped_environment.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fake_serial_port.h"
#include "tests/support/recording_view.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

namespace zelvo::test {

class ProgramDirTest : public ::testing::Test {
protected:
    ProgramDirTest();

    /// The copied program directory, as a path and as the dialog's text ending with '/'.
    std::filesystem::path programPath() const { return temp.path() / "bin"; }
    std::string programDir() const { return programPath().string() + "/"; }
    /// The dialog's own working folder inside the program directory (batch.bat, _w_o_r_k files).
    std::filesystem::path runPath() { return std::filesystem::path(session().WorkDir()); }
    /// A folder for write files, apart from the program directory.
    std::filesystem::path workPath() const { return temp.path() / "work"; }
    /// The argv recorder's record file.
    std::filesystem::path recordFile() const { return temp.path() / "argv.record"; }

    /// The dialog's session, with the selection the dialog's fields make now, as a button
    /// hands it over when its operation starts.
    FlashSession& session() {
        (*dialog).session().select((*dialog).selection());
        return (*dialog).session();
    }
    const FlashSession& session() const { return (*dialog).session(); }
    /// Selects a chip by its parameters (no CHIPDEF.INI lookup needed).
    void selectChip(std::int32_t startAddress, std::int32_t flashSize);
    /// Writes `content` as a write file in the work folder and makes it the dialog's.
    std::filesystem::path useWriteFile(const std::string& name, const std::string& content);

    /// Ids of the reports made so far.
    std::vector<int> reportIds() const;

    CurrentDirectoryGuard cwdGuard;
    TempDir temp;
    ScopedEnvironment recordName;
    ScopedEnvironment language{"LC_ALL", "C"};
    RecordingView view;
    FakeClock clock;
    FakeSerialPort port{clock};
    std::unique_ptr<WriterDialog> dialog;
};

} // namespace zelvo::test
