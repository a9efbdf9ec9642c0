// The Win32 view in the process that shows it (a Windows test program, run on a display by the
// suite under Wine): the system menu, files dropped on the window, the controls drawn from the
// controller's state, the progress control, the wait cursor and the COM list's tool tip. The
// controller runs over a scripted serial port on a fake clock; no operation touches the line here.

#include "app/writer_dialog.h"
#include "gui_win32/wide_text.h"
#include "gui_win32/win32_view.h"
#include "messages/catalogue.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fake_serial_port.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <commctrl.h>
#include <shlobj.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using namespace zelvo;
using namespace zelvo::test;
using zelvo::win32::Win32View;

namespace {

std::wstring textOf(HWND window) {
    wchar_t text[1024] = {};
    GetWindowTextW(window, text, 1024);
    return text;
}

class Win32ViewTest : public ::testing::TestWithParam<Language> {
protected:
    void SetUp() override {
        std::filesystem::copy_file(programDirectory() / "CHIPDEF.INI",
                                   temp_.path() / "CHIPDEF.INI");
        config_.programDir = temp_.dir();
        config_.language = GetParam();
        config_.portLister = [this] { return ports_; };
        view_ = std::make_unique<Win32View>(GetParam());
        dialog_ = std::make_unique<WriterDialog>(*view_, clock_, port_, config_);
        view_->attach(*dialog_);
        ASSERT_TRUE(view_->create());
    }
    void TearDown() override {
        // The view's window goes before the controller it shows.
        view_.reset();
        dialog_.reset();
    }

    HWND window() const { return view_->window(); }
    HWND control(ControlId id) const { return GetDlgItem(window(), static_cast<int>(id)); }

    /// Drops `paths` on the window as the shell does: a DROPFILES block of wide paths.
    void drop(const std::vector<std::wstring>& paths) {
        std::size_t chars = 1;
        for (const std::wstring& p : paths) {
            chars += p.size() + 1;
        }
        HGLOBAL block = GlobalAlloc(GHND, sizeof(DROPFILES) + chars * sizeof(wchar_t));
        auto* files = static_cast<DROPFILES*>(GlobalLock(block));
        files->pFiles = sizeof(DROPFILES);
        files->fWide = TRUE;
        auto* out = reinterpret_cast<wchar_t*>(reinterpret_cast<char*>(files) + sizeof(DROPFILES));
        for (const std::wstring& p : paths) {
            std::memcpy(out, p.c_str(), (p.size() + 1) * sizeof(wchar_t));
            out += p.size() + 1;
        }
        GlobalUnlock(block);
        // The window frees the block, as it does for the shell's.
        SendMessageW(window(), WM_DROPFILES, reinterpret_cast<WPARAM>(block), 0);
    }

    TempDir temp_;
    /// The serial ports the window finds present.
    std::vector<SerialPortInfo> ports_;
    FakeClock clock_;
    FakeSerialPort port_{clock_};
    DialogConfig config_;
    std::unique_ptr<Win32View> view_;
    std::unique_ptr<WriterDialog> dialog_;
};

TEST_P(Win32ViewTest, SystemMenuEndsWithTheAboutAndRecordEntriesAndHasNoSizeOrMaximize) {
    HMENU menu = GetSystemMenu(window(), FALSE);
    ASSERT_NE(menu, nullptr);
    const int count = GetMenuItemCount(menu);
    ASSERT_GE(count, 3);
    EXPECT_EQ(GetMenuItemID(menu, count - 2), win32::kAboutCommand);
    wchar_t entry[128] = {};
    GetMenuStringW(menu, count - 2, entry, 128, MF_BYPOSITION);
    EXPECT_EQ(win32::narrow(entry), std::string(catalogueText(msg::VersionMenuEntry, GetParam())));
    EXPECT_EQ(GetMenuItemID(menu, count - 1), kRecordFileCommand);
    GetMenuStringW(menu, count - 1, entry, 128, MF_BYPOSITION);
    EXPECT_EQ(win32::narrow(entry),
              std::string(catalogueText(msg::RecordFileMenuEntry, GetParam())));
    EXPECT_NE(GetMenuState(menu, count - 3, MF_BYPOSITION) & MF_SEPARATOR, 0U);
    EXPECT_EQ(GetMenuState(menu, SC_SIZE, MF_BYCOMMAND), static_cast<UINT>(-1));
    EXPECT_EQ(GetMenuState(menu, SC_MAXIMIZE, MF_BYCOMMAND), static_cast<UINT>(-1));
    EXPECT_NE(GetMenuState(menu, SC_MOVE, MF_BYCOMMAND), static_cast<UINT>(-1));
    EXPECT_NE(GetMenuState(menu, SC_CLOSE, MF_BYCOMMAND), static_cast<UINT>(-1));
}

TEST_P(Win32ViewTest, TheRecordEntryIsCheckedWhileARecordFileIsSet) {
    HMENU menu = GetSystemMenu(window(), FALSE);
    ASSERT_NE(menu, nullptr);
    const auto opened = [&] {
        // What the system sends before it shows the system menu.
        SendMessageW(window(), WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(menu), MAKELPARAM(0, 1));
        return (GetMenuState(menu, kRecordFileCommand, MF_BYCOMMAND) & MF_CHECKED) != 0;
    };
    EXPECT_FALSE(opened());
    dialog_->RecordFilePath = temp_.dir() + "boards.jsonl";
    EXPECT_TRUE(opened());
    dialog_->RecordFilePath.clear();
    EXPECT_FALSE(opened());
}

TEST_P(Win32ViewTest, DroppedFileBecomesTheWriteFileAndTheRestIsIgnored) {
    const std::string first = temp_.write("first.mhx", "S9030000FC\n");
    const std::string second = temp_.write("second.mhx", "S9030000FC\n");
    const std::string folder = (temp_.path() / "folder").string();
    std::filesystem::create_directory(folder);
    const std::string missing = (temp_.path() / "missing.mhx").string();
    struct Case {
        const char* name;
        std::vector<std::string> dropped;
        std::string before;
        std::string after;
    };
    const Case cases[] = {
        {"one file", {first}, "", first},
        {"three files: the first", {second, first, folder}, "", second},
        {"a folder changes nothing", {folder}, first, first},
        {"a missing path changes nothing", {missing}, first, first},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dialog_->WriteFilePath = c.before;
        dialog_->ShowFields();
        view_->sync();
        std::vector<std::wstring> paths;
        for (const std::string& p : c.dropped) {
            paths.push_back(win32::widenPath(p));
        }
        drop(paths);
        EXPECT_EQ(dialog_->WriteFilePath, c.after);
        // The field shows it, in capitals (an upper-case field).
        std::wstring shown = win32::widenPath(c.after);
        CharUpperW(shown.data());
        EXPECT_EQ(textOf(control(ControlId::WriteFile)), shown);
    }
}

TEST_P(Win32ViewTest, ControlsShowTheControllersState) {
    Controls& c = dialog_->controls();
    c.information = " Erasing";
    c.enable(ControlId::Erase, true);
    c.enable(ControlId::ComList, false);
    c.speed.selection = static_cast<int>(c.speed.entries.size()) - 1;
    ProgressBar& bar = dialog_->session().progress();
    bar.SetRange(0, 20);
    bar.SetPosition(7);
    view_->sync();
    EXPECT_EQ(win32::narrow(textOf(control(ControlId::Information))), " Erasing");
    EXPECT_TRUE(IsWindowEnabled(control(ControlId::Erase)));
    EXPECT_FALSE(IsWindowEnabled(control(ControlId::ComList)));
    EXPECT_FALSE(IsWindowEnabled(control(ControlId::Copy)));
    HWND speed = control(ControlId::SpeedList);
    EXPECT_EQ(SendMessageW(speed, CB_GETCOUNT, 0, 0), static_cast<LRESULT>(c.speed.entries.size()));
    EXPECT_EQ(SendMessageW(speed, CB_GETCURSEL, 0, 0), c.speed.selection);
    HWND progress = control(ControlId::Progress);
    EXPECT_EQ(SendMessageW(progress, PBM_GETRANGE, TRUE, 0), 0);
    EXPECT_EQ(SendMessageW(progress, PBM_GETRANGE, FALSE, 0), 20);
    EXPECT_EQ(SendMessageW(progress, PBM_GETPOS, 0, 0), 7);
    // Beyond the upper bound the control shows a full bar.
    bar.SetPosition(25);
    view_->sync();
    EXPECT_EQ(SendMessageW(progress, PBM_GETPOS, 0, 0), 20);
    // The focus the controller asks for.
    c.focus = ControlId::WriteFile;
    view_->sync();
    EXPECT_EQ(GetFocus(), control(ControlId::WriteFile));
}

TEST_P(Win32ViewTest, WaitCursorHoldsOverTheWindowWhileBusy) {
    const auto setCursor = [this] {
        return SendMessageW(window(), WM_SETCURSOR, reinterpret_cast<WPARAM>(window()),
                            MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
    };
    view_->setBusyCursor(true);
    EXPECT_EQ(setCursor(), TRUE);
    EXPECT_EQ(GetCursor(), LoadCursorW(nullptr, IDC_WAIT));
    view_->setBusyCursor(false);
    setCursor();
    EXPECT_EQ(GetCursor(), LoadCursorW(nullptr, IDC_ARROW)) << "the window's own cursor again";
}

TEST_P(Win32ViewTest, ComListTipSaysWhichDeviceTheShownPortIs) {
    HWND tip = view_->comToolTip();
    ASSERT_NE(tip, nullptr);
    // A pop-up of its own: the window's controls stay those of its template.
    EXPECT_EQ(GetWindowLongW(tip, GWL_STYLE) & WS_CHILD, 0);
    EXPECT_FALSE(IsChild(window(), tip));
    EXPECT_EQ(GetWindow(tip, GW_OWNER), window());
    ASSERT_EQ(SendMessageW(tip, TTM_GETTOOLCOUNT, 0, 0), 1);
    TTTOOLINFOW tool{};
    tool.cbSize = TTTOOLINFOW_V2_SIZE;
    ASSERT_NE(SendMessageW(tip, TTM_ENUMTOOLSW, 0, reinterpret_cast<LPARAM>(&tool)), 0);
    EXPECT_EQ(tool.uId, reinterpret_cast<UINT_PTR>(control(ControlId::ComList)));
    EXPECT_NE(tool.uFlags & TTF_IDISHWND, 0U);

    // COM2 an adapter of the system's port list; COM3 what ZELVO_COM3 names, which is not there;
    // COM1 nothing at all.
    SerialPortInfo adapter;
    adapter.device = "COM2";
    adapter.vendorId = "0403";
    adapter.productId = "6001";
    adapter.serialNumber = "A50285BI";
    adapter.manufacturer = "FTDI";
    adapter.product = "USB Serial Port (COM2)";
    ports_ = {adapter};
    ASSERT_EQ(_putenv_s("ZELVO_COM3", "\\\\.\\CNCA0"), 0);
    // What the tip asks for as it is about to show.
    const auto shownTip = [&](int entry) {
        dialog_->controls().com.selection = entry;
        view_->sync();
        NMTTDISPINFOW info{};
        info.hdr.hwndFrom = tip;
        info.hdr.idFrom = reinterpret_cast<UINT_PTR>(control(ControlId::ComList));
        info.hdr.code = TTN_GETDISPINFOW;
        info.uFlags = TTF_IDISHWND;
        SendMessageW(window(), WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&info));
        return info.lpszText == nullptr ? std::string() : win32::narrow(info.lpszText);
    };
    const std::string missing(catalogueText(msg::ComPortMissingNote, GetParam()));
    const std::string serial = formatText(msg::ComPortSerialDetail, GetParam(), {"A50285BI"});
    EXPECT_EQ(shownTip(0), "COM1: " + missing);
    EXPECT_EQ(shownTip(1), "COM2: FTDI USB Serial Port (COM2), 0403:6001, " + serial);
    EXPECT_EQ(shownTip(2), "COM3: \\\\.\\CNCA0, " + missing);
    // Plugged in since: the next tip says so.
    SerialPortInfo plugged;
    plugged.device = "COM1";
    plugged.product = "Communications Port (COM1)";
    ports_.push_back(plugged);
    EXPECT_EQ(shownTip(0), "COM1: Communications Port (COM1)");
    _putenv_s("ZELVO_COM3", "");
}

INSTANTIATE_TEST_SUITE_P(Languages, Win32ViewTest,
                         ::testing::Values(Language::English, Language::Japanese),
                         [](const ::testing::TestParamInfo<Language>& param) {
                             return param.param == Language::Japanese ? std::string("Japanese")
                                                                      : std::string("English");
                         });

} // namespace
