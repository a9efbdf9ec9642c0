// zelvo-window-probe.exe STEP...: drives zelvo.exe's window from another process of the same
// Wine (or Windows) session, through window messages only, and prints what it sees, one line
// per fact, in UTF-8. The steps run in order; the first that fails prints "error ..." and ends
// the probe with status 1.
//
//   window TITLE SECONDS  wait for the visible top-level window TITLE; prints
//                         "window X Y WIDTH HEIGHT" (screen) and "client WIDTH HEIGHT"
//   controls              every child of the window in z-order (the template's order):
//                         "control ID CLASS STYLE X Y WIDTH HEIGHT ENABLED TEXT", client units
//   list ID               the entries of a drop-down list: "entry ID INDEX TEXT", then
//                         "selection ID INDEX"
//   progress              "progress LOWER UPPER POSITION"
//   focus                 "focus ID" of the control that has the keyboard focus
//   click ID              posts a click to the button ID
//   focus-to ID           gives the control ID the keyboard focus, as the dialog manager does
//   key ID CODE           posts a key-down and a key-up of the virtual key CODE (decimal) to
//                         the control ID, as the keyboard would
//   no-box SECONDS        fails when a message box of the window's process shows up within
//                         SECONDS; prints "no-box"
//   syscommand CODE       posts the system-menu command CODE (decimal) to the window
//   box SECONDS           waits for a message box "Zelvo" of the window's process; prints
//                         "box ICON TEXT" (ICON: information, warning or none) and "caption
//                         WIDTH NEEDED" (the box's width and what its title bar needs to show
//                         the caption whole), and presses OK
//   dialog TITLE SECONDS  waits for the dialog TITLE of the window's process; prints
//                         "dialog WIDTH HEIGHT" (client) and its controls as "controls" does,
//                         then presses OK
//   file PATH SECONDS     waits for a file dialog of the window's process (a dialog with the
//                         file name field), enters PATH (escaped as TITLE) and confirms it;
//                         prints "file-dialog TITLE"
//   file-type N           makes the next file step choose the N-th file type (from 1) of the
//                         dialog's list, as a user's pick does, before it enters the path
//   close SECONDS         posts WM_CLOSE and waits until the window is gone
//
// Texts are printed with line feeds as "\n" and backslashes as "\\", so each fact is one line.
// A TITLE is UTF-8 with "%XX" for any byte (Wine turns the command line into UTF-16 by the
// system's locale, which may not be a UTF-8 one, so the caller writes other bytes escaped).

#include <windows.h>

#include <commctrl.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

/// How often a wait looks again.
constexpr DWORD kPollMs = 50;
/// How long one message to the window may take before it counts as busy.
constexpr UINT kAnswerMs = 2000;

std::string utf8(const std::wstring& text) {
    if (text.empty()) {
        return {};
    }
    const int size = static_cast<int>(text.size());
    const int length =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), size, out.data(), length, nullptr, nullptr);
    return out;
}

std::wstring utf16(const std::string& text) {
    if (text.empty()) {
        return {};
    }
    const int size = static_cast<int>(text.size());
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
    std::wstring out(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), size, out.data(), length);
    return out;
}

/// A TITLE argument: "%XX" stands for the byte XX.
std::string unescaped(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            out.push_back(static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16)));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

/// One line per fact: a line feed inside a text would split it.
std::string oneLine(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\\') {
            out += "\\\\";
        } else {
            out.push_back(c);
        }
    }
    return out;
}

void say(const std::string& line) {
    const std::string out = line + "\n";
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
}

[[noreturn]] void fail(const std::string& why) {
    say("error " + why);
    std::exit(1);
}

/// The text of a window of another process (WM_GETTEXT crosses the process boundary).
std::wstring textOf(HWND window) {
    DWORD_PTR length = 0;
    if (SendMessageTimeoutW(window, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, kAnswerMs, &length) ==
        0) {
        return {};
    }
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    DWORD_PTR copied = 0;
    SendMessageTimeoutW(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()),
                        SMTO_ABORTIFHUNG, kAnswerMs, &copied);
    text.resize(static_cast<std::size_t>(copied));
    return text;
}

std::wstring classOf(HWND window) {
    wchar_t name[256] = {};
    GetClassNameW(window, name, 256);
    return name;
}

struct Search {
    std::wstring title;
    std::wstring className; ///< empty: any
    DWORD process = 0;      ///< 0: any
    HWND found = nullptr;
};

BOOL CALLBACK matchTopLevel(HWND window, LPARAM data) {
    auto* search = reinterpret_cast<Search*>(data);
    if (!IsWindowVisible(window)) {
        return TRUE;
    }
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    if (search->process != 0 && process != search->process) {
        return TRUE;
    }
    if (!search->className.empty() && classOf(window) != search->className) {
        return TRUE;
    }
    if (textOf(window) != search->title) {
        return TRUE;
    }
    search->found = window;
    return FALSE;
}

HWND waitForTopLevel(Search search, double seconds) {
    const ULONGLONG end = GetTickCount64() + static_cast<ULONGLONG>(seconds * 1000);
    for (;;) {
        search.found = nullptr;
        EnumWindows(&matchTopLevel, reinterpret_cast<LPARAM>(&search));
        if (search.found != nullptr) {
            return search.found;
        }
        if (GetTickCount64() > end) {
            return nullptr;
        }
        Sleep(kPollMs);
    }
}

/// The rectangle of `child` in the client coordinates of `parent`.
RECT clientRectOf(HWND child, HWND parent) {
    RECT rect;
    GetWindowRect(child, &rect);
    MapWindowPoints(HWND_DESKTOP, parent, reinterpret_cast<POINT*>(&rect), 2);
    return rect;
}

void printControls(HWND window) {
    for (HWND child = GetWindow(window, GW_CHILD); child != nullptr;
         child = GetWindow(child, GW_HWNDNEXT)) {
        const RECT r = clientRectOf(child, window);
        char head[160];
        std::snprintf(head, sizeof head, "control %d %s %08lx %ld %ld %ld %ld %d ",
                      static_cast<int>(static_cast<short>(GetDlgCtrlID(child))),
                      utf8(classOf(child)).c_str(),
                      static_cast<unsigned long>(GetWindowLongW(child, GWL_STYLE)), r.left, r.top,
                      r.right - r.left, r.bottom - r.top, IsWindowEnabled(child) ? 1 : 0);
        say(head + oneLine(utf8(textOf(child))));
    }
}

HWND childOf(HWND window, const std::string& id) {
    HWND child = GetDlgItem(window, std::atoi(id.c_str()));
    if (child == nullptr) {
        fail("no control " + id);
    }
    return child;
}

/// Presses OK of a dialog of another process.
void pressOk(HWND dialog) {
    PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDOK)));
}

/// The pixels of a rectangle of the screen, as 32-bit colours, row by row.
std::vector<COLORREF> screenPixels(const RECT& rect) {
    const int width = rect.right - rect.left;
    const int height = rect.bottom - rect.top;
    std::vector<COLORREF> pixels;
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
    HGDIOBJ old = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, width, height, screen, rect.left, rect.top, SRCCOPY);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            pixels.push_back(GetPixel(memory, x, y));
        }
    }
    SelectObject(memory, old);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    return pixels;
}

/// `icon` drawn at `width` by `height` on `background`.
std::vector<COLORREF> iconPixels(HICON icon, int width, int height, COLORREF background) {
    std::vector<COLORREF> pixels;
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
    HGDIOBJ old = SelectObject(memory, bitmap);
    HBRUSH brush = CreateSolidBrush(background);
    const RECT all{0, 0, width, height};
    FillRect(memory, &all, brush);
    DeleteObject(brush);
    DrawIconEx(memory, 0, 0, icon, width, height, 0, nullptr, DI_NORMAL);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            pixels.push_back(GetPixel(memory, x, y));
        }
    }
    SelectObject(memory, old);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    return pixels;
}

long long distance(const std::vector<COLORREF>& a, const std::vector<COLORREF>& b) {
    long long sum = 0;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        sum += std::abs(GetRValue(a[i]) - GetRValue(b[i])) +
               std::abs(GetGValue(a[i]) - GetGValue(b[i])) +
               std::abs(GetBValue(a[i]) - GetBValue(b[i]));
    }
    return sum;
}

/// Which of the system's icons a message box shows: its icon's pixels on the screen against the
/// information and the warning icon drawn here (icon handles do not cross processes).
std::string iconOf(HWND box) {
    for (HWND child = GetWindow(box, GW_CHILD); child != nullptr;
         child = GetWindow(child, GW_HWNDNEXT)) {
        if (classOf(child) != L"Static" ||
            (GetWindowLongW(child, GWL_STYLE) & SS_TYPEMASK) != SS_ICON) {
            continue;
        }
        RECT rect;
        GetWindowRect(child, &rect);
        const int width = rect.right - rect.left;
        const int height = rect.bottom - rect.top;
        if (width <= 0 || height <= 0) {
            return "none";
        }
        const std::vector<COLORREF> shown = screenPixels(rect);
        // The icons leave their corners clear: the corner shows the background.
        const COLORREF background = shown.front();
        const long long information = distance(
            shown, iconPixels(LoadIconW(nullptr, IDI_INFORMATION), width, height, background));
        const long long warning =
            distance(shown, iconPixels(LoadIconW(nullptr, IDI_WARNING), width, height, background));
        return information < warning ? "information" : "warning";
    }
    return "none";
}

std::string boxText(HWND box) {
    for (HWND child = GetWindow(box, GW_CHILD); child != nullptr;
         child = GetWindow(child, GW_HWNDNEXT)) {
        if (classOf(child) == L"Static" &&
            (GetWindowLongW(child, GWL_STYLE) & SS_TYPEMASK) != SS_ICON) {
            const std::wstring text = textOf(child);
            if (!text.empty()) {
                return utf8(text);
            }
        }
    }
    return {};
}

/// The width the title bar of `window` needs to show its caption whole: the text in the
/// system's caption font, the caption buttons the window has, its frame and the room of a small
/// icon.
int captionNeeds(HWND window) {
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0);
    const std::wstring title = textOf(window);
    HDC screen = GetDC(nullptr);
    HFONT font = CreateFontIndirectW(&metrics.lfCaptionFont);
    HGDIOBJ old = SelectObject(screen, font);
    SIZE text{};
    GetTextExtentPoint32W(screen, title.c_str(), static_cast<int>(title.size()), &text);
    SelectObject(screen, old);
    DeleteObject(font);
    ReleaseDC(nullptr, screen);
    const LONG style = GetWindowLongW(window, GWL_STYLE);
    int buttons = (style & WS_SYSMENU) != 0 ? 1 : 0;
    if ((style & (WS_MINIMIZEBOX | WS_MAXIMIZEBOX)) != 0) {
        buttons += 2;
    }
    return static_cast<int>(text.cx) + buttons * metrics.iCaptionWidth +
           2 * GetSystemMetrics(SM_CXFIXEDFRAME) + GetSystemMetrics(SM_CXSMICON);
}

/// The file name field of the system's file dialogs: a combo box (cmb13) or an edit (edt1).
constexpr int kFileNameCombo = 0x047C;
constexpr int kFileNameEdit = 0x0480;
/// The list of file types of the common file dialog.
constexpr int kFileTypeCombo = 0x0470;

struct FileDialogSearch {
    DWORD process = 0;
    HWND owner = nullptr;
    HWND found = nullptr;
};

BOOL CALLBACK matchFileDialog(HWND window, LPARAM data) {
    auto* search = reinterpret_cast<FileDialogSearch*>(data);
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    if (window != search->owner && process == search->process && IsWindowVisible(window) &&
        classOf(window) == L"#32770" &&
        (GetDlgItem(window, kFileNameCombo) != nullptr ||
         GetDlgItem(window, kFileNameEdit) != nullptr)) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

bool answers(HWND window) {
    DWORD_PTR ignored = 0;
    return SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, kAnswerMs / 4, &ignored) !=
           0;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    // The facts go out as UTF-8 bytes with bare line feeds.
    _setmode(_fileno(stdout), _O_BINARY);
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        args.push_back(utf8(argv[i]));
    }
    HWND window = nullptr;
    DWORD process = 0;
    int fileType = 0; ///< the file type the next file step chooses; 0: the one shown
    const auto need = [&](std::size_t i, std::size_t count) {
        if (i + count > args.size()) {
            fail("step " + args[i - 1] + " needs " + std::to_string(count) + " argument(s)");
        }
    };
    const auto needWindow = [&] {
        if (window == nullptr) {
            fail("no window yet: start with \"window TITLE SECONDS\"");
        }
    };
    for (std::size_t i = 0; i < args.size();) {
        const std::string step = args[i++];
        if (step == "window") {
            need(i, 2);
            Search search;
            search.title = utf16(unescaped(args[i]));
            window = waitForTopLevel(search, std::atof(args[i + 1].c_str()));
            if (window == nullptr) {
                fail("no window \"" + args[i] + "\"");
            }
            GetWindowThreadProcessId(window, &process);
            RECT r;
            GetWindowRect(window, &r);
            RECT c;
            GetClientRect(window, &c);
            say("window " + std::to_string(r.left) + " " + std::to_string(r.top) + " " +
                std::to_string(r.right - r.left) + " " + std::to_string(r.bottom - r.top));
            say("client " + std::to_string(c.right) + " " + std::to_string(c.bottom));
            i += 2;
        } else if (step == "controls") {
            needWindow();
            printControls(window);
        } else if (step == "list") {
            need(i, 1);
            needWindow();
            HWND list = childOf(window, args[i]);
            const auto count = SendMessageW(list, CB_GETCOUNT, 0, 0);
            for (LRESULT n = 0; n < count; ++n) {
                const auto length = SendMessageW(list, CB_GETLBTEXTLEN, static_cast<WPARAM>(n), 0);
                std::wstring entry(static_cast<std::size_t>(length > 0 ? length : 0) + 1, L'\0');
                SendMessageW(list, CB_GETLBTEXT, static_cast<WPARAM>(n),
                             reinterpret_cast<LPARAM>(entry.data()));
                entry.resize(static_cast<std::size_t>(length > 0 ? length : 0));
                say("entry " + args[i] + " " + std::to_string(n) + " " + oneLine(utf8(entry)));
            }
            say("selection " + args[i] + " " +
                std::to_string(static_cast<int>(SendMessageW(list, CB_GETCURSEL, 0, 0))));
            ++i;
        } else if (step == "progress") {
            needWindow();
            HWND bar = childOf(window, "1017");
            const auto lower = SendMessageW(bar, PBM_GETRANGE, TRUE, 0);
            const auto upper = SendMessageW(bar, PBM_GETRANGE, FALSE, 0);
            const auto position = SendMessageW(bar, PBM_GETPOS, 0, 0);
            say("progress " + std::to_string(lower) + " " + std::to_string(upper) + " " +
                std::to_string(position));
        } else if (step == "focus") {
            needWindow();
            GUITHREADINFO info{};
            info.cbSize = sizeof info;
            GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &info);
            say("focus " + std::to_string(info.hwndFocus == nullptr
                                              ? 0
                                              : static_cast<int>(static_cast<short>(
                                                    GetDlgCtrlID(info.hwndFocus)))));
        } else if (step == "click") {
            need(i, 1);
            needWindow();
            PostMessageW(childOf(window, args[i]), BM_CLICK, 0, 0);
            ++i;
        } else if (step == "focus-to") {
            need(i, 1);
            needWindow();
            DWORD_PTR ignored = 0;
            SendMessageTimeoutW(window, WM_NEXTDLGCTL,
                                reinterpret_cast<WPARAM>(childOf(window, args[i])), TRUE,
                                SMTO_ABORTIFHUNG, kAnswerMs, &ignored);
            ++i;
        } else if (step == "key") {
            need(i, 2);
            needWindow();
            HWND target = childOf(window, args[i]);
            const auto code = static_cast<WPARAM>(std::atoi(args[i + 1].c_str()));
            const UINT scan = MapVirtualKeyW(static_cast<UINT>(code), MAPVK_VK_TO_VSC);
            PostMessageW(target, WM_KEYDOWN, code, static_cast<LPARAM>(1 | (scan << 16)));
            PostMessageW(target, WM_KEYUP, code,
                         static_cast<LPARAM>(1 | (scan << 16) | (3U << 30)));
            i += 2;
        } else if (step == "no-box") {
            need(i, 1);
            needWindow();
            Search search;
            search.title = L"Zelvo";
            search.className = L"#32770";
            search.process = process;
            if (waitForTopLevel(search, std::atof(args[i].c_str())) != nullptr) {
                fail("a message box showed up");
            }
            say("no-box");
            ++i;
        } else if (step == "syscommand") {
            need(i, 1);
            needWindow();
            PostMessageW(window, WM_SYSCOMMAND, static_cast<WPARAM>(std::atoi(args[i].c_str())), 0);
            ++i;
        } else if (step == "box") {
            need(i, 1);
            needWindow();
            Search search;
            search.title = L"Zelvo";
            search.className = L"#32770";
            search.process = process;
            HWND box = waitForTopLevel(search, std::atof(args[i].c_str()));
            if (box == nullptr) {
                fail("no message box");
            }
            // The box fills its texts in while it starts: wait until it answers.
            while (!answers(box)) {
                Sleep(kPollMs);
            }
            say("box " + iconOf(box) + " " + oneLine(boxText(box)));
            RECT frame;
            GetWindowRect(box, &frame);
            say("caption " + std::to_string(frame.right - frame.left) + " " +
                std::to_string(captionNeeds(box)));
            pressOk(box);
            ++i;
        } else if (step == "dialog") {
            need(i, 2);
            needWindow();
            Search search;
            search.title = utf16(unescaped(args[i]));
            search.className = L"#32770";
            search.process = process;
            HWND dialog = waitForTopLevel(search, std::atof(args[i + 1].c_str()));
            if (dialog == nullptr) {
                fail("no dialog \"" + args[i] + "\"");
            }
            while (!answers(dialog)) {
                Sleep(kPollMs);
            }
            RECT c;
            GetClientRect(dialog, &c);
            say("dialog " + std::to_string(c.right) + " " + std::to_string(c.bottom));
            printControls(dialog);
            pressOk(dialog);
            i += 2;
        } else if (step == "file") {
            need(i, 2);
            needWindow();
            FileDialogSearch search;
            search.process = process;
            search.owner = window;
            const ULONGLONG end =
                GetTickCount64() + static_cast<ULONGLONG>(std::atof(args[i + 1].c_str()) * 1000);
            while (EnumWindows(&matchFileDialog, reinterpret_cast<LPARAM>(&search)),
                   search.found == nullptr) {
                if (GetTickCount64() > end) {
                    fail("no file dialog");
                }
                Sleep(kPollMs);
            }
            while (!answers(search.found)) {
                Sleep(kPollMs);
            }
            if (fileType > 0) {
                // As a pick in the list: the selection, then the list's notices to the dialog.
                HWND types = GetDlgItem(search.found, kFileTypeCombo);
                if (types == nullptr) {
                    fail("no list of file types");
                }
                DWORD_PTR done = 0;
                SendMessageTimeoutW(types, CB_SETCURSEL, static_cast<WPARAM>(fileType - 1), 0,
                                    SMTO_ABORTIFHUNG, kAnswerMs, &done);
                for (const int notice : {CBN_SELCHANGE, CBN_SELENDOK}) {
                    SendMessageTimeoutW(search.found, WM_COMMAND,
                                        MAKEWPARAM(kFileTypeCombo, static_cast<WORD>(notice)),
                                        reinterpret_cast<LPARAM>(types), SMTO_ABORTIFHUNG,
                                        kAnswerMs, &done);
                }
                fileType = 0;
            }
            HWND field = GetDlgItem(search.found, kFileNameCombo);
            if (field == nullptr) {
                field = GetDlgItem(search.found, kFileNameEdit);
            }
            const std::wstring path = utf16(unescaped(args[i]));
            DWORD_PTR ignored = 0;
            SendMessageTimeoutW(field, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(path.c_str()),
                                SMTO_ABORTIFHUNG, kAnswerMs, &ignored);
            say("file-dialog " + oneLine(utf8(textOf(search.found))));
            pressOk(search.found);
            i += 2;
        } else if (step == "file-type") {
            need(i, 1);
            fileType = std::atoi(args[i].c_str());
            ++i;
        } else if (step == "close") {
            need(i, 1);
            needWindow();
            PostMessageW(window, WM_CLOSE, 0, 0);
            const ULONGLONG end =
                GetTickCount64() + static_cast<ULONGLONG>(std::atof(args[i].c_str()) * 1000);
            while (IsWindow(window)) {
                if (GetTickCount64() > end) {
                    fail("the window stays open");
                }
                Sleep(kPollMs);
            }
            say("closed");
            window = nullptr;
            ++i;
        } else {
            fail("unknown step " + step);
        }
    }
    return 0;
}
