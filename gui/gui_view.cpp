#include "gui/gui_view.h"

#include "app/writer_dialog.h"
#include "gui/about_dialog.h"
#include "gui/app_icon.h"
#include "gui/repaint_clock.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFontMetrics>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace zelvo::gui {
namespace {

/// The system-menu command of the about box.
constexpr unsigned kAboutCommand = 0x0010;

constexpr ControlId kButtons[] = {
    ControlId::Download,    ControlId::Search,      ControlId::Erase, ControlId::BlankCheck,
    ControlId::WriteVerify, ControlId::ReadCompare, ControlId::Auto,  ControlId::Copy};

constexpr ControlId kAllControls[] = {
    ControlId::Start,      ControlId::End,         ControlId::Bytes,       ControlId::WriteFile,
    ControlId::Erase,      ControlId::WriteVerify, ControlId::ReadCompare, ControlId::Copy,
    ControlId::BlankCheck, ControlId::Search,      ControlId::Information, ControlId::Progress,
    ControlId::CpuList,    ControlId::Auto,        ControlId::SpeedList,   ControlId::Download,
    ControlId::ComList};

QString qt(const std::string& text) {
    return QString::fromStdString(text);
}

void setEditText(QLineEdit* edit, const std::string& text) {
    const QString wanted = qt(text);
    if (edit != nullptr && edit->text() != wanted) {
        edit->setText(wanted);
    }
}

} // namespace

int captionWidth(const QString& title) {
    // The window manager draws the title bar in a font of its own, bold in most themes; the
    // toolkit's guess at it is the font of its own title bars, taken at least as large as the
    // application's.
    QFont font = QApplication::font("QMdiSubWindowTitleBar");
    if (font.pointSizeF() > 0 && font.pointSizeF() < QApplication::font().pointSizeF()) {
        font.setPointSizeF(QApplication::font().pointSizeF());
    }
    font.setBold(true);
    const QFontMetrics metrics(font);
    // Beside the text: the window's icon and up to three buttons (minimise, maximise, close),
    // each about as wide as the bar is high, some two lines of its text, and a line's room at
    // either end.
    const int bar = 2 * metrics.height();
    return metrics.horizontalAdvance(title) + 4 * bar + 2 * metrics.height();
}

std::unique_ptr<QMessageBox> makeMessageBox(const std::string& text, MessageIcon icon,
                                            QWidget* parent) {
    auto box = std::make_unique<QMessageBox>(
        icon == MessageIcon::Information ? QMessageBox::Information : QMessageBox::Warning,
        QStringLiteral("Zelvo"), qt(text), QMessageBox::Ok, parent);
    box->setTextFormat(Qt::PlainText);
    box->setWindowModality(Qt::ApplicationModal);
    // The box is as wide as its text and its button need. A short text (" Erase OK !!") makes
    // it narrower than its title bar needs, and the window manager would cut "Zelvo" short: the
    // row of the button, which spans the box, is kept wide enough for the whole caption.
    if (auto* buttons = box->findChild<QDialogButtonBox*>()) {
        buttons->setMinimumWidth(captionWidth(box->windowTitle()));
    }
    return box;
}

QString qtNameFilter(const std::string& label, const std::string& patterns) {
    QStringList qtPatterns;
    for (const QString& pattern : qt(patterns).split(u';', Qt::SkipEmptyParts)) {
        // "*.*" names every file, with or without a dot in its name.
        qtPatterns.push_back(pattern == QStringLiteral("*.*") ? QStringLiteral("*") : pattern);
    }
    QString name = qt(label);
    const qsizetype open = name.lastIndexOf(u'(');
    if (open > 0 && name.endsWith(u')')) {
        name = name.left(open).trimmed();
    }
    return QStringLiteral("%1 (%2)").arg(name, qtPatterns.join(u' '));
}

/// Where a file dialog opens: the folder the controller asks for, else the current one.
QString startingDirectory(const FileDialogRequest& request) {
    return request.initialDirectory.empty() ? QDir::currentPath() : qt(request.initialDirectory);
}

std::unique_ptr<QFileDialog> makeFileDialog(const FileDialogRequest& request, bool save,
                                            QWidget* parent) {
    auto dialog = std::make_unique<QFileDialog>(parent, QString(), startingDirectory(request));
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog->setFileMode(!save && request.mustExist ? QFileDialog::ExistingFile
                                                   : QFileDialog::AnyFile);
    if (save) {
        dialog->setOption(QFileDialog::DontConfirmOverwrite);
    }
    QStringList filters;
    for (const auto& [label, patterns] : request.filters) {
        filters.push_back(qtNameFilter(label, patterns));
    }
    dialog->setNameFilters(filters);
    if (!filters.isEmpty()) {
        dialog->selectNameFilter(filters.front());
    }
    if (!request.defaultExtension.empty()) {
        dialog->setDefaultSuffix(qt(request.extensionOf(0)));
        // A name typed without an extension gets the one of the filter chosen.
        QFileDialog* shown = dialog.get();
        QObject::connect(shown, &QFileDialog::filterSelected, shown,
                         [shown, request, filters](const QString& filter) {
                             const qsizetype index = filters.indexOf(filter);
                             shown->setDefaultSuffix(qt(
                                 index < 0 ? request.defaultExtension
                                           : request.extensionOf(static_cast<std::size_t>(index))));
                         });
    }
    dialog->setWindowModality(Qt::ApplicationModal);
    return dialog;
}

GuiView::GuiView(Language language) : window_(std::make_unique<MainWindow>(language)) {
    window_->setWindowIcon(appIcon());
}

GuiView::~GuiView() {
    setBusyCursor(false);
}

void GuiView::attach(WriterDialog& dialog) {
    dialog_ = &dialog;
    connectWidgets();
}

void GuiView::connectWidgets() {
    MainWindow* w = window_.get();
    // A list's selection change: the new index into controls(), then the handler.
    const auto bindList = [this, w](ControlId id, std::function<void(int)> handler) {
        QObject::connect(w->list(id), &QComboBox::currentIndexChanged, w,
                         [this, handler = std::move(handler)](int index) {
                             if (!syncing_) {
                                 run([&handler, index] { handler(index); });
                             }
                         });
    };
    bindList(ControlId::CpuList, [this](int index) {
        dialog_->controls().cpu.selection = index;
        dialog_->onCpuSelectionChanged();
    });
    bindList(ControlId::SpeedList, [this](int index) {
        dialog_->controls().speed.selection = index;
        dialog_->onSpeedSelectionChanged();
    });
    bindList(ControlId::ComList, [this](int index) {
        dialog_->controls().com.selection = index;
        dialog_->onComSelectionChanged();
    });
    QObject::connect(w->edit(ControlId::WriteFile), &QLineEdit::textEdited, w,
                     [this](const QString& text) {
                         if (!syncing_ && !inHandler_) {
                             dialog_->controls().writeFile = text.toStdString();
                         }
                     });
    QObject::connect(w, &MainWindow::writeFileFocusLost, w,
                     [this] { run([this] { dialog_->onWriteFileFocusLost(); }); });
    for (const ControlId id : kButtons) {
        QObject::connect(w->button(id), &QPushButton::clicked, w,
                         [this, id] { run([this, id] { dialog_->onButton(id); }); });
    }
    QObject::connect(w, &MainWindow::filesDropped, w, [this](const QStringList& paths) {
        std::vector<std::string> list;
        for (const QString& path : paths) {
            list.push_back(path.toStdString());
        }
        run([this, &list] { dialog_->onDrop(list); });
    });
    QObject::connect(w, &MainWindow::comTipWanted, w, [this] {
        if (dialog_ != nullptr) {
            showComTips();
        }
    });
    QObject::connect(w, &MainWindow::versionRequested, w,
                     [this] { run([this] { dialog_->onSystemCommand(kAboutCommand); }); });
    QObject::connect(w, &MainWindow::recordFileRequested, w,
                     [this] { run([this] { dialog_->onSystemCommand(kRecordFileCommand); }); });
}

void GuiView::run(const std::function<void()>& handler) {
    if (dialog_ == nullptr || inHandler_) {
        // One handler at a time: the window takes no command while an operation runs.
        return;
    }
    inHandler_ = true;
    window_->setBusy(true);
    // Where the user left the focus is part of what the controller is told.
    if (const auto focused = window_->idOf(window_->focusWidget())) {
        dialog_->controls().focus = *focused;
        appliedFocus_ = *focused;
    }
    handler();
    inHandler_ = false;
    sync();
    window_->setBusy(false);
}

void GuiView::syncList(ControlId id, const std::vector<std::string>& entries, int selection) {
    QComboBox* list = window_->list(id);
    std::vector<std::string>& shown = id == ControlId::CpuList     ? shownCpu_
                                      : id == ControlId::SpeedList ? shownSpeed_
                                                                   : shownCom_;
    if (shown != entries || list->count() != static_cast<int>(entries.size())) {
        list->clear();
        for (const std::string& entry : entries) {
            list->addItem(qt(entry));
        }
        shown = entries;
        if (id == ControlId::ComList) {
            comTipsSelection_.reset(); // the new entries have no tips yet
        }
    }
    if (list->currentIndex() != selection) {
        list->setCurrentIndex(selection);
    }
}

void GuiView::showComTips() {
    QComboBox* list = window_->list(ControlId::ComList);
    const std::vector<std::string> tips = dialog_->comPortTips();
    const auto tipAt = [&tips](int index) {
        return index >= 0 && index < static_cast<int>(tips.size())
                   ? qt(tips[static_cast<std::size_t>(index)])
                   : QString();
    };
    for (int i = 0; i < list->count(); ++i) {
        list->setItemData(i, tipAt(i), Qt::ToolTipRole);
    }
    list->setToolTip(tipAt(list->currentIndex()));
    comTipsSelection_ = list->currentIndex();
}

void GuiView::sync() {
    if (dialog_ == nullptr || syncing_) {
        return;
    }
    syncing_ = true;
    const Controls& c = dialog_->controls();
    setEditText(window_->edit(ControlId::Start), c.start);
    setEditText(window_->edit(ControlId::End), c.end);
    setEditText(window_->edit(ControlId::Bytes), c.bytes);
    setEditText(window_->edit(ControlId::WriteFile), c.writeFile);
    setEditText(window_->edit(ControlId::Information), c.information);
    syncList(ControlId::CpuList, c.cpu.entries, c.cpu.selection);
    syncList(ControlId::SpeedList, c.speed.entries, c.speed.selection);
    syncList(ControlId::ComList, c.com.entries, c.com.selection);
    if (comTipsSelection_ != c.com.selection) {
        showComTips();
    }
    for (const ControlId id : kAllControls) {
        QWidget* widget = window_->control(id);
        if (widget->isEnabled() != c.isEnabled(id)) {
            widget->setEnabled(c.isEnabled(id));
        }
    }
    const int value =
        static_cast<int>(std::lround(dialog_->progress().fraction() * kProgressSteps));
    if (window_->progressBar()->value() != value) {
        window_->progressBar()->setValue(value);
    }
    if (c.focus != appliedFocus_) {
        appliedFocus_ = c.focus;
        QWidget* target = window_->control(c.focus);
        if (target != nullptr && target->isEnabled()) {
            target->setFocus(Qt::OtherFocusReason);
        }
    }
    // The check mark tells whether a record is written (a triggered entry toggles it itself).
    if (window_->recordFileAction()->isChecked() != dialog_->recording()) {
        window_->recordFileAction()->setChecked(dialog_->recording());
    }
    syncing_ = false;
}

void GuiView::controlsChanged() {
    // Inside a handler the window is drawn at the next repaint and when the handler returns.
    if (inHandler_ || syncPosted_) {
        return;
    }
    syncPosted_ = true;
    QTimer::singleShot(0, window_.get(), [this] {
        syncPosted_ = false;
        sync();
    });
}

void GuiView::repaint() {
    // Called after every byte on the line: most calls only look at the clock.
    if (repaintClockMillis() - lastRepaintMs_ < kRepaintIntervalMs) {
        return;
    }
    sync();
    // Paint, but leave clicks and keys for after the operation.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    lastRepaintMs_ = repaintClockMillis();
}

void GuiView::showMessage(const std::string& text, MessageIcon icon) {
    sync();
    if (promptHandler_) {
        Prompt prompt;
        prompt.kind = Prompt::Kind::Message;
        prompt.text = text;
        prompt.icon = icon;
        promptHandler_(prompt);
        return;
    }
    makeMessageBox(text, icon, window_.get())->exec();
}

std::optional<std::string> GuiView::askFile(const FileDialogRequest& request, bool save) {
    if (promptHandler_) {
        Prompt prompt;
        prompt.kind = save ? Prompt::Kind::SaveFile : Prompt::Kind::OpenFile;
        prompt.request = &request;
        prompt.directory = startingDirectory(request).toStdString();
        return promptHandler_(prompt);
    }
    const auto dialog = makeFileDialog(request, save, window_.get());
    if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty()) {
        return std::nullopt;
    }
    return dialog->selectedFiles().front().toStdString();
}

std::optional<std::string> GuiView::askOpenFile(const FileDialogRequest& request) {
    return askFile(request, false);
}

std::optional<std::string> GuiView::askSaveFile(const FileDialogRequest& request) {
    return askFile(request, true);
}

void GuiView::setBusyCursor(bool busy) {
    if (busy == cursorShown_) {
        return;
    }
    cursorShown_ = busy;
    if (busy) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
    } else {
        QApplication::restoreOverrideCursor();
    }
}

void GuiView::showAboutBox() {
    AboutDialog box(window_->language(), window_->font(), window_.get());
    box.setWindowIcon(window_->windowIcon());
    if (promptHandler_) {
        Prompt prompt;
        prompt.kind = Prompt::Kind::AboutBox;
        prompt.dialog = &box;
        promptHandler_(prompt);
        return;
    }
    box.exec();
}

void GuiView::endProcess(int status) {
    std::fflush(nullptr);
    std::exit(status);
}

} // namespace zelvo::gui
