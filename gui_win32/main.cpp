// zelvo.exe: the native window of the flash programmer.

#include "app/writer_dialog.h"
#include "gui_win32/win32_view.h"
#include "platform/clock.h"
#include "platform/program_locations.h"
#include "platform/serial_port.h"

#include <windows.h>

#include <commctrl.h>

int WINAPI WinMain(HINSTANCE /*instance*/, HINSTANCE /*previous*/, LPSTR /*commandLine*/,
                   int /*show*/) {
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
