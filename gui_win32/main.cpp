// zelvo.exe: the native window of the flash programmer.

#include "app/window_command_line.h"
#include "app/writer_dialog.h"
#include "gui_win32/wide_text.h"
#include "gui_win32/win32_view.h"
#include "messages/catalogue.h"
#include "platform/clock.h"
#include "platform/program_locations.h"
#include "platform/serial_port.h"

#include <windows.h>

#include <commctrl.h>
#include <shellapi.h>

#include <string>
#include <vector>

namespace {

/// The program's arguments after its name, in UTF-8.
std::vector<std::string> commandLineArguments() {
    std::vector<std::string> arguments;
    int count = 0;
    LPWSTR* words = CommandLineToArgvW(GetCommandLineW(), &count);
    if (words == nullptr) {
        return arguments;
    }
    for (int i = 1; i < count; ++i) {
        arguments.push_back(zelvo::win32::narrow(words[i]));
    }
    LocalFree(words);
    return arguments;
}

bool writeAll(HANDLE out, const std::string& bytes) {
    DWORD written = 0;
    return WriteFile(out, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) !=
               FALSE &&
           written == bytes.size();
}

/// Shows the text of --help or --version where the one who asked looks for it. A window
/// program has no console of its own, and making it a console program would open a console
/// window at every start from Explorer; so: into the standard output when it was redirected (a
/// file or a pipe of a script), else into the console of the command prompt that started the
/// program, else (started from Explorer or a shortcut) in a message box. Returns the exit
/// status.
int showText(const std::string& text) {
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (out != nullptr && out != INVALID_HANDLE_VALUE) {
        const DWORD type = GetFileType(out);
        if (type == FILE_TYPE_DISK || type == FILE_TYPE_PIPE) {
            return writeAll(out, text) ? 0 : 1;
        }
    }
    if (AttachConsole(ATTACH_PARENT_PROCESS) != FALSE) {
        const HANDLE console =
            CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        if (console != INVALID_HANDLE_VALUE) {
            // The prompt does not wait for a window program and is already back: a line end
            // first puts the text below it rather than after it.
            std::wstring wide = L"\r\n";
            for (const wchar_t c : zelvo::win32::widen(text)) {
                wide += c == L'\n' ? std::wstring(L"\r\n") : std::wstring(1, c);
            }
            DWORD written = 0;
            const BOOL ok = WriteConsoleW(console, wide.data(), static_cast<DWORD>(wide.size()),
                                          &written, nullptr);
            CloseHandle(console);
            FreeConsole();
            return ok != FALSE ? 0 : 1;
        }
        FreeConsole();
    }
    MessageBoxW(nullptr, zelvo::win32::widen(text).c_str(), L"Zelvo", MB_OK | MB_ICONINFORMATION);
    return 0;
}

} // namespace

int WINAPI WinMain(HINSTANCE /*instance*/, HINSTANCE /*previous*/, LPSTR /*commandLine*/,
                   int /*show*/) {
    if (const auto text = zelvo::windowCommandLineText(
            commandLineArguments(), zelvo::userInterfaceLanguage(), zelvo::WindowToolkit::Win32)) {
        return showText(*text);
    }

    // The common controls' look, and the progress control's class.
    INITCOMMONCONTROLSEX controls{};
    controls.dwSize = sizeof controls;
    controls.dwICC = ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS | ICC_WIN95_CLASSES;
    InitCommonControlsEx(&controls);

    zelvo::DialogConfig config = zelvo::DialogConfig::of(zelvo::locateProgram());
    config.portLister = zelvo::win32::portListInUtf8; // the COM list's tool tips
    const auto port = zelvo::makeSystemSerialPort();
    zelvo::win32::Win32View view(config.language);
    zelvo::WriterDialog dialog(view, zelvo::systemClock(), *port, config);
    view.attach(dialog);
    if (!view.create()) {
        MessageBoxW(nullptr, L"The window could not be created.", L"Zelvo", MB_OK | MB_ICONWARNING);
        return 1;
    }
    view.run();
    // The end of the run: temporary files deleted, the serial port closed.
    dialog.shutdown();
    return 0;
}
