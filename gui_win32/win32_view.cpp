#include "gui_win32/win32_view.h"

#include "app/writer_dialog.h"
#include "gui_win32/about_box.h"
#include "gui_win32/dialog_resource.h"
#include "gui_win32/wide_text.h"
#include "messages/catalogue.h"

#include <commctrl.h>
#include <commdlg.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>

namespace zelvo::win32 {
namespace {

/// Posted to draw the controls once after changes made outside a handler.
constexpr UINT kSyncMessage = WM_APP + 1;
/// The system's Size and Maximize commands, which the window's menu does not offer.
constexpr UINT kRemovedCommands[] = {SC_SIZE, SC_MAXIMIZE};
/// Paint messages handled by one repaint at most; a control that never validates cannot hold
/// the operation.
constexpr int kMaxPaintsPerRepaint = 64;
/// The buffer of a file dialog's chosen path, in UTF-16 code units.
constexpr std::size_t kFileDialogChars = 32768;

constexpr ControlId kButtons[] = {
    ControlId::Download,    ControlId::Search,      ControlId::Erase, ControlId::BlankCheck,
    ControlId::WriteVerify, ControlId::ReadCompare, ControlId::Auto,  ControlId::Copy};

constexpr ControlId kAllControls[] = {
    ControlId::Start,      ControlId::End,         ControlId::Bytes,       ControlId::WriteFile,
    ControlId::Erase,      ControlId::WriteVerify, ControlId::ReadCompare, ControlId::Copy,
    ControlId::BlankCheck, ControlId::Search,      ControlId::Information, ControlId::Progress,
    ControlId::CpuList,    ControlId::Auto,        ControlId::SpeedList,   ControlId::Download,
    ControlId::ComList};

bool isButton(int id) {
    for (const ControlId button : kButtons) {
        if (static_cast<int>(button) == id) {
            return true;
        }
    }
    return false;
}

std::wstring windowText(HWND window) {
    const int length = GetWindowTextLengthW(window);
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    const int copied = GetWindowTextW(window, text.data(), length + 1);
    text.resize(static_cast<std::size_t>(copied > 0 ? copied : 0));
    return text;
}

/// The filter of a file dialog: "label\0patterns\0" per choice, ended by one more "\0".
std::wstring filterText(const FileDialogRequest& request) {
    std::wstring filter;
    for (const auto& [label, patterns] : request.filters) {
        filter += widen(label);
        filter.push_back(L'\0');
        filter += widen(patterns);
        filter.push_back(L'\0');
    }
    filter.push_back(L'\0');
    return filter;
}

} // namespace

std::vector<SerialPortInfo> portListInUtf8() {
    std::vector<SerialPortInfo> ports = listSerialPorts();
    for (SerialPortInfo& port : ports) {
        for (std::string* text : {&port.device, &port.stableName, &port.vendorId, &port.productId,
                                  &port.serialNumber, &port.manufacturer, &port.product}) {
            *text = narrow(widenPath(*text));
        }
    }
    return ports;
}

Win32View::Win32View(Language language) : language_(language) {}

Win32View::~Win32View() {
    setBusyCursor(false);
    if (window_ != nullptr) {
        DestroyWindow(window_);
    }
    for (HICON icon : {bigIcon_, smallIcon_}) {
        if (icon != nullptr) {
            DestroyIcon(icon);
        }
    }
}

void Win32View::attach(WriterDialog& dialog) {
    dialog_ = &dialog;
}

bool Win32View::create() {
    const DLGTEMPLATE* resource = dialogTemplate(kMainWindowDialog, language_);
    if (resource == nullptr) {
        return false;
    }
    HWND made = CreateDialogIndirectParamW(GetModuleHandleW(nullptr), resource, nullptr,
                                           &Win32View::dialogProc, reinterpret_cast<LPARAM>(this));
    if (made == nullptr) {
        return false;
    }
    ShowWindow(made, SW_SHOW);
    UpdateWindow(made);
    return true;
}

void Win32View::run() {
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        if (window_ != nullptr && !bypassesDialogKeys(message) &&
            IsDialogMessageW(window_, &message)) {
            continue;
        }
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

bool Win32View::bypassesDialogKeys(const MSG& message) const {
    if (message.message != WM_KEYDOWN ||
        (message.wParam != VK_RETURN && message.wParam != VK_ESCAPE)) {
        return false;
    }
    return message.hwnd == window_ || IsChild(window_, message.hwnd);
}

// ---- The dialog procedure -------------------------------------------------------------------

INT_PTR CALLBACK Win32View::dialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        auto* view = reinterpret_cast<Win32View*>(lParam);
        SetWindowLongPtrW(window, DWLP_USER, lParam);
        view->window_ = window;
        view->initDialog();
        // The dialog manager puts the focus on the first control with a tab stop.
        return TRUE;
    }
    auto* view = reinterpret_cast<Win32View*>(GetWindowLongPtrW(window, DWLP_USER));
    return view == nullptr ? FALSE : view->handle(message, wParam, lParam);
}

INT_PTR Win32View::handle(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_SYSCOMMAND:
        if ((wParam & 0xFFF0U) == kAboutCommand || (wParam & 0xFFF0U) == kRecordFileCommand) {
            runHandler([this, wParam] {
                dialog_->onSystemCommand(static_cast<unsigned>(wParam & 0xFFFFU));
            });
            return TRUE;
        }
        return FALSE; // Move, Minimize, Restore and Close as the system does them
    case WM_INITMENUPOPUP:
        // The system menu is about to open: its record file entry is checked while a record
        // file is set.
        if (HIWORD(lParam) != 0 && dialog_ != nullptr) {
            CheckMenuItem(reinterpret_cast<HMENU>(wParam), kRecordFileCommand,
                          MF_BYCOMMAND | (dialog_->recording() ? MF_CHECKED : MF_UNCHECKED));
        }
        return FALSE;
    case WM_PAINT:
        return paintMinimised() ? TRUE : FALSE;
    case WM_QUERYDRAGICON:
        return reinterpret_cast<INT_PTR>(bigIcon_);
    case WM_COMMAND:
        command(LOWORD(wParam), HIWORD(wParam));
        return TRUE;
    case WM_NOTIFY: {
        auto* header = reinterpret_cast<NMHDR*>(lParam);
        if (header != nullptr && header->code == TTN_GETDISPINFOW &&
            header->idFrom == reinterpret_cast<UINT_PTR>(control(ControlId::ComList))) {
            fillComToolTip(*reinterpret_cast<NMTTDISPINFOW*>(lParam));
            return TRUE;
        }
        return FALSE;
    }
    case WM_DROPFILES:
        dropFiles(reinterpret_cast<HDROP>(wParam));
        return TRUE;
    case WM_SETCURSOR:
        if (busyCursor_) {
            SetCursor(LoadCursorW(nullptr, IDC_WAIT));
            SetWindowLongPtrW(window_, DWLP_MSGRESULT, TRUE);
            return TRUE;
        }
        return FALSE;
    case WM_CLOSE:
        close();
        return TRUE;
    case WM_DESTROY:
        window_ = nullptr;
        PostQuitMessage(0);
        return TRUE;
    case kSyncMessage:
        syncPosted_ = false;
        sync();
        return TRUE;
    default:
        break;
    }
    return FALSE;
}

void Win32View::initDialog() {
    // The about entry at the end of the system menu, after a separator, and after it ours, the
    // record file's; no Size, no Maximize.
    if (HMENU menu = GetSystemMenu(window_, FALSE); menu != nullptr) {
        const std::string entry(catalogueText(msg::VersionMenuEntry, language_));
        if (!entry.empty()) {
            AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
            AppendMenuW(menu, MF_STRING, kAboutCommand, widen(entry).c_str());
        }
        const std::string record(catalogueText(msg::RecordFileMenuEntry, language_));
        AppendMenuW(menu, MF_STRING, kRecordFileCommand, widen(record).c_str());
        for (const UINT command : kRemovedCommands) {
            DeleteMenu(menu, command, MF_BYCOMMAND);
        }
    }
    HINSTANCE instance = GetModuleHandleW(nullptr);
    bigIcon_ = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(kAppIconResource),
                                             IMAGE_ICON, GetSystemMetrics(SM_CXICON),
                                             GetSystemMetrics(SM_CYICON), LR_DEFAULTCOLOR));
    smallIcon_ = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(kAppIconResource),
                                               IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                                               GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR));
    SendMessageW(window_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(bigIcon_));
    SendMessageW(window_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(smallIcon_));

    createComToolTip();

    if (dialog_ != nullptr) {
        inHandler_ = true;
        dialog_->initialize();
        inHandler_ = false;
        // The dialog manager gives the first tab stop, the CPU list, the focus.
        appliedFocus_ = dialog_->controls().focus;
        sync();
    }
    DragAcceptFiles(window_, TRUE);
}

void Win32View::createComToolTip() {
    HWND list = control(ControlId::ComList);
    // A pop-up owned by the window, not one of its controls; it goes when the window goes.
    comTip_ = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr,
                              WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX, CW_USEDEFAULT, CW_USEDEFAULT,
                              CW_USEDEFAULT, CW_USEDEFAULT, window_, nullptr,
                              GetModuleHandleW(nullptr), nullptr);
    if (comTip_ == nullptr || list == nullptr) {
        return;
    }
    TTTOOLINFOW tool{};
    // The size every version of the control takes.
    tool.cbSize = TTTOOLINFOW_V2_SIZE;
    // The tip watches the list's mouse messages itself and asks for its text when it shows, so
    // that an adapter plugged in meanwhile is seen.
    tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    tool.hwnd = window_;
    tool.uId = reinterpret_cast<UINT_PTR>(list);
    tool.lpszText = LPSTR_TEXTCALLBACKW;
    SendMessageW(comTip_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
}

void Win32View::fillComToolTip(NMTTDISPINFOW& info) {
    comTipText_.clear();
    if (dialog_ != nullptr) {
        const std::vector<std::string> tips = dialog_->comPortTips();
        const auto shown = SendMessageW(control(ControlId::ComList), CB_GETCURSEL, 0, 0);
        if (shown >= 0 && static_cast<std::size_t>(shown) < tips.size()) {
            comTipText_ = widen(tips[static_cast<std::size_t>(shown)]);
        }
    }
    info.lpszText = comTipText_.data();
    info.szText[0] = L'\0';
    info.hinst = nullptr;
}

void Win32View::command(int id, int code) {
    if (dialog_ == nullptr) {
        return;
    }
    if (isButton(id)) {
        if (code == BN_CLICKED) {
            const auto button = static_cast<ControlId>(id);
            runHandler([this, button] { dialog_->onButton(button); });
        }
        return;
    }
    switch (static_cast<ControlId>(id)) {
    case ControlId::CpuList:
    case ControlId::SpeedList:
    case ControlId::ComList: {
        if (code != CBN_SELCHANGE || syncing_) {
            return;
        }
        const auto list = static_cast<ControlId>(id);
        const int index = static_cast<int>(SendMessageW(control(list), CB_GETCURSEL, 0, 0));
        runHandler([this, list, index] {
            Controls& c = dialog_->controls();
            if (list == ControlId::CpuList) {
                c.cpu.selection = index;
                dialog_->onCpuSelectionChanged();
            } else if (list == ControlId::SpeedList) {
                c.speed.selection = index;
                dialog_->onSpeedSelectionChanged();
            } else {
                c.com.selection = index;
                dialog_->onComSelectionChanged();
            }
        });
        return;
    }
    case ControlId::WriteFile:
        if (code == EN_CHANGE && !syncing_ && !inHandler_) {
            // What the user typed; the field shows it already.
            shownWriteFile_ = narrowPath(windowText(control(ControlId::WriteFile)));
            dialog_->controls().writeFile = shownWriteFile_;
        } else if (code == EN_KILLFOCUS && !closing_) {
            // The focus it loses because the window closes is no move of the user's.
            runHandler([this] { dialog_->onWriteFileFocusLost(); });
        }
        return;
    default:
        // IDOK and IDCANCEL: the dialog manager's Enter and Escape never reach here, and the
        // window has neither button.
        return;
    }
}

void Win32View::dropFiles(HDROP drop) {
    std::vector<std::string> paths;
    const UINT count = DragQueryFileW(drop, 0xFFFFFFFFU, nullptr, 0);
    for (UINT i = 0; i < count; ++i) {
        const UINT length = DragQueryFileW(drop, i, nullptr, 0);
        std::wstring path(static_cast<std::size_t>(length) + 1, L'\0');
        DragQueryFileW(drop, i, path.data(), length + 1);
        path.resize(length);
        paths.push_back(narrowPath(path));
    }
    DragFinish(drop);
    runHandler([this, &paths] { dialog_->onDrop(paths); });
}

bool Win32View::paintMinimised() {
    if (!IsIconic(window_)) {
        return false;
    }
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(window_, &paint);
    SendMessageW(window_, WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
    RECT client;
    GetClientRect(window_, &client);
    const int x = (client.right - client.left - GetSystemMetrics(SM_CXICON) + 1) / 2;
    const int y = (client.bottom - client.top - GetSystemMetrics(SM_CYICON) + 1) / 2;
    DrawIcon(dc, x, y, bigIcon_);
    EndPaint(window_, &paint);
    return true;
}

void Win32View::close() {
    if (inHandler_) {
        // An operation runs (a message box of it may have let the close through): the window
        // closes when it is over.
        closePending_ = true;
        return;
    }
    closing_ = true;
    DestroyWindow(window_);
}

void Win32View::runHandler(const std::function<void()>& handler) {
    if (dialog_ == nullptr || inHandler_) {
        // One handler at a time: the window takes no command while an operation runs.
        return;
    }
    inHandler_ = true;
    // Where the user left the focus is part of what the controller is told.
    const HWND focused = GetFocus();
    if (focused != nullptr && IsChild(window_, focused)) {
        for (const ControlId id : kAllControls) {
            if (control(id) == focused) {
                dialog_->controls().focus = id;
                appliedFocus_ = id;
                break;
            }
        }
    }
    handler();
    inHandler_ = false;
    sync();
    if (closePending_) {
        closePending_ = false;
        close();
    }
}

// ---- Drawing the controls -------------------------------------------------------------------

HWND Win32View::control(ControlId id) const {
    return window_ == nullptr ? nullptr : GetDlgItem(window_, static_cast<int>(id));
}

void Win32View::syncEdit(ControlId id, const std::string& text) {
    std::string& shown = id == ControlId::Start       ? shownStart_
                         : id == ControlId::End       ? shownEnd_
                         : id == ControlId::Bytes     ? shownBytes_
                         : id == ControlId::WriteFile ? shownWriteFile_
                                                      : shownInformation_;
    // Compared with what was set, not with what the field shows: an upper-case field shows a
    // path in capitals, which is the same path.
    if (shown != text) {
        const std::wstring wide = id == ControlId::WriteFile ? widenPath(text) : widen(text);
        SetWindowTextW(control(id), wide.c_str());
        shown = text;
    }
}

void Win32View::syncList(ControlId id, const std::vector<std::string>& entries, int selection) {
    HWND list = control(id);
    std::vector<std::string>& shown = id == ControlId::CpuList     ? shownCpu_
                                      : id == ControlId::SpeedList ? shownSpeed_
                                                                   : shownCom_;
    const auto count = SendMessageW(list, CB_GETCOUNT, 0, 0);
    if (shown != entries || count != static_cast<LRESULT>(entries.size())) {
        SendMessageW(list, CB_RESETCONTENT, 0, 0);
        for (const std::string& entry : entries) {
            SendMessageW(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(widen(entry).c_str()));
        }
        shown = entries;
    }
    if (SendMessageW(list, CB_GETCURSEL, 0, 0) != selection) {
        SendMessageW(list, CB_SETCURSEL, static_cast<WPARAM>(selection), 0);
    }
}

void Win32View::syncProgress() {
    const ProgressBar& bar = dialog_->progress();
    HWND progress = control(ControlId::Progress);
    if (bar.lower() != shownLower_ || bar.upper() != shownUpper_) {
        SendMessageW(progress, PBM_SETRANGE32, bar.lower(), bar.upper());
        shownLower_ = bar.lower();
        shownUpper_ = bar.upper();
        shownPosition_ = -1;
    }
    // The control shows a position below the range as an empty bar and one above it as a
    // full one, as the operations expect.
    const int position = bar.GetPosition();
    if (position != shownPosition_) {
        SendMessageW(progress, PBM_SETPOS, static_cast<WPARAM>(position), 0);
        shownPosition_ = position;
    }
}

void Win32View::sync() {
    if (dialog_ == nullptr || window_ == nullptr || syncing_) {
        return;
    }
    syncing_ = true;
    const Controls& c = dialog_->controls();
    syncEdit(ControlId::Start, c.start);
    syncEdit(ControlId::End, c.end);
    syncEdit(ControlId::Bytes, c.bytes);
    syncEdit(ControlId::WriteFile, c.writeFile);
    syncEdit(ControlId::Information, c.information);
    syncList(ControlId::CpuList, c.cpu.entries, c.cpu.selection);
    syncList(ControlId::SpeedList, c.speed.entries, c.speed.selection);
    syncList(ControlId::ComList, c.com.entries, c.com.selection);
    for (const ControlId id : kAllControls) {
        HWND item = control(id);
        const bool enabled = c.isEnabled(id);
        if ((IsWindowEnabled(item) != FALSE) != enabled) {
            EnableWindow(item, enabled ? TRUE : FALSE);
        }
    }
    syncProgress();
    if (c.focus != appliedFocus_) {
        appliedFocus_ = c.focus;
        HWND target = control(c.focus);
        if (target != nullptr && IsWindowEnabled(target)) {
            SendMessageW(window_, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(target), TRUE);
        }
    }
    // A control that was disabled with the focus in it leaves the keyboard nowhere: the focus
    // moves on to the next tab stop.
    if (HWND focused = GetFocus();
        focused != nullptr && IsChild(window_, focused) && !IsWindowEnabled(focused)) {
        SendMessageW(window_, WM_NEXTDLGCTL, 0, FALSE);
    }
    syncing_ = false;
}

// ---- View -----------------------------------------------------------------------------------

void Win32View::controlsChanged() {
    // Inside a handler the window is drawn at the next repaint and when the handler returns.
    if (inHandler_ || syncPosted_ || window_ == nullptr) {
        return;
    }
    syncPosted_ = PostMessageW(window_, kSyncMessage, 0, 0) != FALSE;
}

void Win32View::repaint() {
    // Called after every byte on the line: most calls only look at the clock.
    const std::uint64_t now = GetTickCount64();
    if (window_ == nullptr || now - lastRepaintMs_ < kRepaintIntervalMs) {
        return;
    }
    sync();
    RedrawWindow(window_, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
    // Paint messages only: clicks and keys wait in the queue until the operation is over.
    MSG message;
    for (int i = 0; i < kMaxPaintsPerRepaint &&
                    PeekMessageW(&message, nullptr, WM_PAINT, WM_PAINT, PM_REMOVE) != FALSE;
         ++i) {
        DispatchMessageW(&message);
    }
    lastRepaintMs_ = GetTickCount64();
}

void Win32View::showMessage(const std::string& text, MessageIcon icon) {
    sync();
    const UINT type =
        MB_OK | (icon == MessageIcon::Information ? MB_ICONINFORMATION : MB_ICONWARNING);
    MessageBoxW(window_, widen(text).c_str(), L"Zelvo", type);
}

std::optional<std::string> Win32View::askFile(const FileDialogRequest& request, bool save) {
    const std::wstring filter = filterText(request);
    const std::wstring folder = widenPath(request.initialDirectory);
    std::wstring file(kFileDialogChars, L'\0');
    OPENFILENAMEW dialog{};
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = window_;
    dialog.lpstrFilter = filter.c_str();
    dialog.nFilterIndex = 1;
    dialog.lpstrFile = file.data();
    dialog.nMaxFile = static_cast<DWORD>(file.size());
    dialog.lpstrInitialDir = folder.empty() ? nullptr : folder.c_str();
    // No lpstrDefExt: which extension the dialog would add differs between its styles, so the
    // one of the filter chosen is added below.
    // The process's current folder stays where it is; no question before a file is replaced.
    dialog.Flags = OFN_HIDEREADONLY | OFN_NOCHANGEDIR | OFN_PATHMUSTEXIST | OFN_EXPLORER;
    if (request.mustExist) {
        dialog.Flags |= OFN_FILEMUSTEXIST;
    }
    if (save) {
        dialog.Flags |= OFN_NONETWORKBUTTON;
    }
    const BOOL chosen = save ? GetSaveFileNameW(&dialog) : GetOpenFileNameW(&dialog);
    if (chosen == FALSE) {
        return std::nullopt;
    }
    file.resize(wcsnlen(file.c_str(), file.size()));
    const std::size_t nameStart = file.find_last_of(L"\\/") + 1; // 0 without a folder
    const std::string extension =
        request.extensionOf(dialog.nFilterIndex > 0 ? dialog.nFilterIndex - 1 : 0);
    if (!extension.empty() && file.find(L'.', nameStart) == std::wstring::npos) {
        file += L'.' + widen(extension);
    }
    return narrowPath(file);
}

std::optional<std::string> Win32View::askOpenFile(const FileDialogRequest& request) {
    return askFile(request, false);
}

std::optional<std::string> Win32View::askSaveFile(const FileDialogRequest& request) {
    return askFile(request, true);
}

void Win32View::setBusyCursor(bool busy) {
    if (busy == busyCursor_) {
        return;
    }
    busyCursor_ = busy;
    if (busy) {
        cursorBeforeBusy_ = SetCursor(LoadCursorW(nullptr, IDC_WAIT));
    } else {
        SetCursor(cursorBeforeBusy_ != nullptr ? cursorBeforeBusy_
                                               : LoadCursorW(nullptr, IDC_ARROW));
        cursorBeforeBusy_ = nullptr;
    }
}

void Win32View::showAboutBox() {
    AboutBox::run(window_, language_);
}

void Win32View::endProcess(int status) {
    setBusyCursor(false);
    if (window_ != nullptr) {
        closing_ = true;
        DestroyWindow(window_);
    }
    std::fflush(nullptr);
    std::exit(status);
}

} // namespace zelvo::win32
