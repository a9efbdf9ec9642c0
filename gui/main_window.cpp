#include "gui/main_window.h"

#include "messages/catalogue.h"

#include <QAbstractItemView>
#include <QCloseEvent>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFontMetrics>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QShowEvent>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QUrl>

#include <algorithm>

namespace zelvo::gui {
namespace {

/// The text as it is drawn: access-key marks removed.
QString shownText(const QString& text) {
    QString shown = text;
    shown.remove(QRegularExpression(QStringLiteral("&(?!&)")));
    return shown;
}

/// A group box drawn as a dialog draws it: an etched frame whose top line runs through the middle
/// of the title, the title on a cleared gap.
class GroupFrame final : public QGroupBox {
public:
    GroupFrame(const QString& title, QWidget* parent) : QGroupBox(title, parent) {}

    /// The room around the title inside the gap of the frame.
    int titlePadding() const { return QFontMetrics(font()).averageCharWidth() / 2 + 1; }

protected:
    void paintEvent(QPaintEvent* /*event*/) override {
        QPainter painter(this);
        const QFontMetrics metrics(font());
        const QRect frame = rect().adjusted(0, metrics.height() / 2, -1, -1);
        painter.setPen(palette().color(QPalette::Mid));
        painter.drawRect(frame.adjusted(0, 0, -1, -1));
        painter.setPen(palette().color(QPalette::Light));
        painter.drawRect(frame.adjusted(1, 1, 0, 0));
        const QString text = title();
        if (text.isEmpty()) {
            return;
        }
        const int width = metrics.horizontalAdvance(text) + 2 * titlePadding();
        const int left = (alignment() & Qt::AlignHCenter) != 0 ? (this->width() - width) / 2
                                                               : metrics.averageCharWidth();
        const QRect gap(left, 0, width, metrics.height());
        painter.fillRect(gap, palette().window());
        painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled,
                                       QPalette::WindowText));
        painter.drawText(gap, Qt::AlignCenter, text);
    }
};

QStringList localPaths(const QMimeData* data) {
    QStringList paths;
    if (data == nullptr || !data->hasUrls()) {
        return paths;
    }
    for (const QUrl& url : data->urls()) {
        if (url.isLocalFile()) {
            paths.push_back(url.toLocalFile());
        }
    }
    return paths;
}

} // namespace

MainWindow::MainWindow(Language language, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint),
      language_(language), template_(mainWindowTemplate(language)), units_(0, 0) {
    setWindowTitle(QString::fromUtf8(template_.caption));
    setAcceptDrops(true);
    createControls();

    // The preferred size first, then its neighbours, until every text of the template fits.
    const int preferred = preferredDialogPixelSize(language);
    const std::map<ControlId, QStringList> sample = {
        {ControlId::ComList, {QStringLiteral(" COM4")}}};
    bool fitted = false;
    for (const int delta : {0, -1, 1, -2, 2, -3, 3}) {
        const int size = preferred + delta;
        if (size < 8) {
            continue;
        }
        applyDialogFont(dialogFont(language, size));
        if (misfittingTexts(sample).isEmpty()) {
            fitted = true;
            break;
        }
    }
    if (!fitted) {
        applyDialogFont(dialogFont(language, preferred));
    }

    // The version entry belongs in the system menu. Linux window managers do not let a program
    // extend theirs, so it sits in the window's own context menu, after a separator as it would
    // there. (On Windows: GetSystemMenu, AppendMenu of a separator and of command 0x0010, and
    // WM_SYSCOMMAND passed on to WriterDialog::onSystemCommand.)
    windowMenu_ = new QMenu(this);
    windowMenu_->setSeparatorsCollapsible(false);
    windowMenu_->addSeparator();
    QAction* version = windowMenu_->addAction(
        QString::fromUtf8(catalogueText(msg::VersionMenuEntry, language).data()));
    connect(version, &QAction::triggered, this, &MainWindow::versionRequested);
    // Our addition after it: the production record's file, set or cleared.
    recordFileAction_ = windowMenu_->addAction(
        QString::fromUtf8(catalogueText(msg::RecordFileMenuEntry, language).data()));
    recordFileAction_->setCheckable(true);
    connect(recordFileAction_, &QAction::triggered, this, &MainWindow::recordFileRequested);
}

MainWindow::~MainWindow() = default;

void MainWindow::createControls() {
    QWidget* previousTabStop = nullptr;
    for (const ControlTemplate& item : template_.controls) {
        const QString text = QString::fromUtf8(item.text);
        QWidget* widget = nullptr;
        switch (item.kind) {
        case ControlKind::Label: {
            auto* label = new QLabel(text, this);
            label->setTextFormat(Qt::PlainText);
            // Static text is drawn from the top of its rectangle.
            label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            widget = label;
            break;
        }
        case ControlKind::GroupBox: {
            auto* group = new GroupFrame(text, this);
            if ((item.style & kCentred) != 0) {
                group->setAlignment(Qt::AlignHCenter);
            }
            widget = group;
            break;
        }
        case ControlKind::DropDownList: {
            auto* list = new QComboBox(this);
            list->setEditable(false);
            list->setInsertPolicy(QComboBox::NoInsert);
            if (item.id == static_cast<int>(ControlId::ComList)) {
                // Its tool tips say which device each port is, as of the moment they show.
                list->installEventFilter(this);
                list->view()->viewport()->installEventFilter(this);
            }
            widget = list;
            break;
        }
        case ControlKind::PushButton: {
            auto* button = new QPushButton(text, this);
            // Enter on a button never presses it: the window has no default button.
            button->setAutoDefault(false);
            button->setDefault(false);
            widget = button;
            break;
        }
        case ControlKind::Edit: {
            auto* edit = new QLineEdit(this);
            const bool readOnly = (item.style & kReadOnly) != 0;
            edit->setReadOnly(readOnly);
            edit->setAlignment(((item.style & kCentred) != 0 ? Qt::AlignHCenter : Qt::AlignLeft) |
                               Qt::AlignVCenter);
            // Files dropped on a field go to the window, as with every other control.
            edit->setAcceptDrops(false);
            if (readOnly) {
                // The grey face of a read-only field.
                QPalette palette = edit->palette();
                palette.setBrush(QPalette::Base, palette.window());
                edit->setPalette(palette);
            } else {
                // The Write File field keeps the letter case as typed (it matters in a path
                // here); its loss of focus is the controller's event.
                edit->installEventFilter(this);
            }
            widget = edit;
            break;
        }
        case ControlKind::ProgressBar: {
            auto* bar = new QProgressBar(this);
            bar->setRange(0, kProgressSteps);
            bar->setValue(0);
            bar->setTextVisible(false);
            widget = bar;
            break;
        }
        case ControlKind::Icon:
            widget = new QLabel(this);
            break;
        }
        if (item.id != kStaticId) {
            widget->setObjectName(QString::number(item.id));
            byId_[static_cast<ControlId>(item.id)] = widget;
        }
        const bool tabStop = (item.style & kTabStop) != 0;
        if (item.kind == ControlKind::Edit || item.kind == ControlKind::DropDownList ||
            item.kind == ControlKind::PushButton) {
            widget->setFocusPolicy(tabStop ? Qt::StrongFocus : Qt::ClickFocus);
        } else {
            widget->setFocusPolicy(Qt::NoFocus);
        }
        if (tabStop) {
            if (previousTabStop != nullptr) {
                setTabOrder(previousTabStop, widget);
            }
            previousTabStop = widget;
        }
        widgets_.push_back(widget);
    }
}

void MainWindow::applyDialogFont(const QFont& font) {
    setFont(font);
    units_ = DialogUnits(font);
    placeControls();
}

void MainWindow::placeControls() {
    for (std::size_t i = 0; i < template_.controls.size(); ++i) {
        const ControlTemplate& item = template_.controls[i];
        QWidget* widget = widgets_[i];
        DialogUnitRect rect = item.rect;
        if (item.kind == ControlKind::DropDownList) {
            auto* list = static_cast<QComboBox*>(widget);
            list->setMaxVisibleItems(
                std::max(1, (rect.height - kClosedListHeight) / kListEntryHeight));
            rect.height = kClosedListHeight;
        }
        widget->setGeometry(units_.toPixels(rect));
    }
    setFixedSize(units_.toPixels(template_.width, template_.height));
}

QStringList MainWindow::misfittingTexts(const std::map<ControlId, QStringList>& entries) const {
    QStringList misfits;
    const QFontMetrics metrics(font());
    const auto check = [&](int id, const QString& text, int room) {
        if (metrics.horizontalAdvance(text) > room) {
            misfits.push_back(QStringLiteral("%1: %2").arg(id).arg(text));
        }
    };
    for (std::size_t i = 0; i < template_.controls.size(); ++i) {
        const ControlTemplate& item = template_.controls[i];
        QWidget* widget = widgets_[i];
        const QString text = shownText(QString::fromUtf8(item.text));
        switch (item.kind) {
        case ControlKind::Label:
            check(item.id, text, widget->width());
            break;
        case ControlKind::GroupBox:
            check(item.id, text,
                  widget->width() - 2 * static_cast<GroupFrame*>(widget)->titlePadding() -
                      2 * metrics.averageCharWidth());
            break;
        case ControlKind::PushButton: {
            QStyleOptionButton option;
            option.initFrom(widget);
            option.text = text;
            const QRect contents =
                widget->style()->subElementRect(QStyle::SE_PushButtonContents, &option, widget);
            check(item.id, text, contents.width());
            break;
        }
        case ControlKind::DropDownList: {
            const auto it = entries.find(static_cast<ControlId>(item.id));
            if (it == entries.end()) {
                break;
            }
            QStyleOptionComboBox option;
            option.initFrom(widget);
            const QRect field = widget->style()->subControlRect(
                QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, widget);
            for (const QString& entry : it->second) {
                check(item.id, entry, field.width());
            }
            break;
        }
        case ControlKind::Edit:
        case ControlKind::ProgressBar:
        case ControlKind::Icon:
            break;
        }
    }
    return misfits;
}

QWidget* MainWindow::control(ControlId id) const {
    const auto it = byId_.find(id);
    return it == byId_.end() ? nullptr : it->second;
}

QComboBox* MainWindow::list(ControlId id) const {
    return qobject_cast<QComboBox*>(control(id));
}

QLineEdit* MainWindow::edit(ControlId id) const {
    return qobject_cast<QLineEdit*>(control(id));
}

QPushButton* MainWindow::button(ControlId id) const {
    return qobject_cast<QPushButton*>(control(id));
}

QProgressBar* MainWindow::progressBar() const {
    return qobject_cast<QProgressBar*>(control(ControlId::Progress));
}

std::optional<ControlId> MainWindow::idOf(const QWidget* widget) const {
    for (const auto& [id, w] : byId_) {
        if (w == widget) {
            return id;
        }
    }
    return std::nullopt;
}

void MainWindow::setBusy(bool busy) {
    busy_ = busy;
    if (!busy_ && closePending_) {
        closePending_ = false;
        QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
    }
}

void MainWindow::keyPressEvent(QKeyEvent* event) {
    // Enter and Escape reach the focused control like any other key; what it leaves unused
    // ends here, so neither presses a button nor closes the window.
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
        event->accept();
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (busy_) {
        closePending_ = true;
        event->ignore();
        return;
    }
    // The window goes away: the focus the Write File field loses on the way (hiding deactivates
    // the window) is not the user leaving the field.
    closing_ = true;
    event->accept();
}

void MainWindow::showEvent(QShowEvent* event) {
    closing_ = false;
    QWidget::showEvent(event);
}

void MainWindow::contextMenuEvent(QContextMenuEvent* event) {
    windowMenu_->exec(event->globalPos());
}

void MainWindow::dragEnterEvent(QDragEnterEvent* event) {
    if (!localPaths(event->mimeData()).isEmpty()) {
        event->acceptProposedAction();
    }
}

void MainWindow::dragMoveEvent(QDragMoveEvent* event) {
    if (!localPaths(event->mimeData()).isEmpty()) {
        event->acceptProposedAction();
    }
}

void MainWindow::dropEvent(QDropEvent* event) {
    const QStringList paths = localPaths(event->mimeData());
    if (paths.isEmpty()) {
        return;
    }
    event->acceptProposedAction();
    emit filesDropped(paths);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::FocusOut && !closing_ &&
        watched == control(ControlId::WriteFile)) {
        emit writeFileFocusLost();
    }
    if (event->type() == QEvent::ToolTip) {
        const QComboBox* com = list(ControlId::ComList);
        if (com != nullptr && (watched == com || watched == com->view()->viewport())) {
            emit comTipWanted();
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace zelvo::gui
