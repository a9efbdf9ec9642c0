#pragma once
// A main-window controller on the recording view, the fake clock and the scripted port, with a
// fresh program directory (CHIPDEF.INI and datafile.txt written by the test) and a fresh current
// directory, so that the temporary files a report or shutdown deletes are the test's own.

#include "app/writer_dialog.h"
#include "chipdef/profile.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fake_serial_port.h"
#include "tests/support/recording_view.h"
#include "tests/support/temp_dir.h"
#include "tests/unit/current_directory_guard.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

namespace zelvo::test {

/// Three chips with different maps and clock lists.
inline constexpr const char* kThreeChips = "; test chips\r\n"
                                           "[ZV1064]\r\n"
                                           "LoadAddress=0x0100\r\n"
                                           "StartAddress=0xFF0000\r\n"
                                           "EndAddress=0xFFFFFF\r\n"
                                           "FlashSize=65536\r\n"
                                           "Clock=8MHz,16MHz\r\n"
                                           "\r\n"
                                           "[ZV1128]\r\n"
                                           "StartAddress=0xFE0000\r\n"
                                           "EndAddress=0xFFFFFF\r\n"
                                           "FlashSize=0x20000\r\n"
                                           "Clock=4MHz,8MHz,16MHz\r\n"
                                           "\r\n"
                                           "[QK7010]\r\n"
                                           "StartAddress=0xFC8000\r\n"
                                           "EndAddress=0xFFFFFF\r\n"
                                           "FlashSize=0x30000\r\n"
                                           "Clock=12MHz\r\n";

class DialogFixture : public ::testing::Test {
protected:
    void SetUp() override { std::filesystem::current_path(workDir.path()); }

    void writeChipDef(const std::string& text) { programDir.write("CHIPDEF.INI", text); }
    void writeRecent(int cpu, int rate, int com, const std::string& writeFile = "") {
        programDir.write("datafile.txt", "[Recent]\r\nCPU=" + std::to_string(cpu) +
                                             "\r\nRATE=" + std::to_string(rate) +
                                             "\r\nCOM=" + std::to_string(com) +
                                             "\r\nWrite File=" + writeFile + "\r\n");
    }

    /// The dialog's session, with the selection the dialog's fields make now, as a button
    /// hands it over when its operation starts.
    FlashSession& session() {
        (*dialog).session().select((*dialog).selection());
        return (*dialog).session();
    }
    const FlashSession& session() const { return (*dialog).session(); }
    /// Makes the controller and runs its initialisation.
    WriterDialog& start(Language language = Language::English) {
        dialog = std::make_unique<WriterDialog>(
            view, clock, port, DialogConfig{programDir.dir(), language, {}, {}, {}});
        dialog->initialize();
        return *dialog;
    }

    /// What a successful download leaves: the port open and the state Connected.
    void connect() {
        ASSERT_EQ(session().link().Open(1, 9600), 0);
        Controls& c = dialog->controls();
        for (ControlId id : {ControlId::Erase, ControlId::BlankCheck, ControlId::WriteVerify,
                             ControlId::ReadCompare, ControlId::Copy}) {
            c.enable(id, true);
        }
        c.enable(ControlId::ComList, false);
    }

    std::string recentPath() const { return programDir.dir() + "datafile.txt"; }
    bool recentExists() const { return std::filesystem::exists(recentPath()); }
    Profile recent() const { return Profile::load(recentPath()); }
    int recentInt(const char* key) const { return recent().getInt("Recent", key, -99); }
    std::string recentText(const char* key) const {
        return recent().getString("Recent", key, "<missing>", 1000);
    }

    bool isCurrentDirectory(const std::filesystem::path& dir) const {
        std::error_code ignored;
        return std::filesystem::equivalent(std::filesystem::current_path(), dir, ignored);
    }

    TempDir programDir;
    TempDir workDir; ///< the current directory during the test
    CurrentDirectoryGuard cwd;
    RecordingView view;
    FakeClock clock;
    FakeSerialPort port{clock};
    std::unique_ptr<WriterDialog> dialog;
};

} // namespace zelvo::test
