// The window over the controller: button states through downloads and selection changes, drops,
// Search, Enter and Escape, when the Write File field is saved, the folders the file dialogs open
// in, the COM list's tool tips, the boxes and the busy pointer during an operation.

#include "tests/gui/gui_harness.h"

#include "messages/catalogue.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QDropEvent>
#include <QHelpEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <QWindow>

#include <filesystem>
#include <fstream>

using namespace zelvo;
using namespace zelvo::test;

namespace {

constexpr ControlId kOperationButtons[] = {ControlId::Erase, ControlId::BlankCheck,
                                           ControlId::WriteVerify, ControlId::ReadCompare,
                                           ControlId::Copy};

QStringList entriesOf(const QComboBox* list) {
    QStringList entries;
    for (int i = 0; i < list->count(); ++i) {
        entries.push_back(list->itemText(i));
    }
    return entries;
}

/// Checks the enabling of the two button states as the widgets show it.
void verifyButtonState(GuiHarness& h, bool connected) {
    for (const ControlId id : kOperationButtons) {
        QVERIFY2(h.button(id)->isEnabled() == connected,
                 qPrintable(QStringLiteral("button %1").arg(static_cast<int>(id))));
    }
    QVERIFY(h.button(ControlId::Download)->isEnabled());
    QVERIFY(h.button(ControlId::Auto)->isEnabled());
    QCOMPARE(h.list(ControlId::ComList)->isEnabled(), !connected);
    // Never disabled.
    QVERIFY(h.list(ControlId::CpuList)->isEnabled());
    QVERIFY(h.list(ControlId::SpeedList)->isEnabled());
    QVERIFY(h.edit(ControlId::WriteFile)->isEnabled());
    QVERIFY(h.button(ControlId::Search)->isEnabled());
}

void sendDrop(QWidget* target, const QStringList& paths) {
    QList<QUrl> urls;
    for (const QString& path : paths) {
        urls.push_back(QUrl::fromLocalFile(path));
    }
    QMimeData data;
    data.setUrls(urls);
    // As the toolkit delivers a drop: enter, move, drop.
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &enter);
    QDragMoveEvent move(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &move);
    QDropEvent event(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &event);
}

} // namespace

class WindowTest : public QObject {
    Q_OBJECT

private slots:
    void startsDisconnectedWithTheRecentSelections();
    void downloadConnectsAndShowsProgressWhileItRuns();
    void failedDownloadDisconnectsAndFocusesTheCpuList();
    void selectionChangeAfterDownloadDisconnects_data();
    void selectionChangeAfterDownloadDisconnects();
    void comListIsLockedWhileConnected();
    void accessKeyPressesItsButton();
    void tabFollowsTheTemplateOrder();
    void enterAndEscapeNeverPressOrClose_data();
    void enterAndEscapeNeverPressOrClose();
    void typedWriteFileKeepsItsCaseAndIsSavedOnFocusLoss();
    void writeFileIsSavedWhenTheFocusLeavesNotWhenTheWindowCloses_data();
    void writeFileIsSavedWhenTheFocusLeavesNotWhenTheWindowCloses();
    void drop_data();
    void drop();
    void dropOnTheWriteFileFieldGoesToTheWindow();
    void search_data();
    void search();
    void copyAsksWhereToSave();
    void fileDialogsOpenInTheWriteFilesFolder_data();
    void fileDialogsOpenInTheWriteFilesFolder();
    void comListTipsSayWhichDeviceEachPortIs_data();
    void comListTipsSayWhichDeviceEachPortIs();
    void windowTakesNoCommandWhileAnOperationRuns();
    void closeDuringAnOperationWaitsForItsEnd();
    void progressBarFollowsTheControl_data();
    void progressBarFollowsTheControl();
    void realMessageBoxes_data();
    void realMessageBoxes();
    void japaneseReportsUseTheJapaneseCatalogue();
};

void WindowTest::startsDisconnectedWithTheRecentSelections() {
    GuiHarness h(Language::English,
                 "[Recent]\r\nCPU=2\r\nRATE=1\r\nCOM=3\r\nWrite File=/data/Blink.mhx\r\n");
    h.showActive();
    QCOMPARE(h.window().windowTitle(), QStringLiteral("Microcontroller with Zelvo"));
    QCOMPARE(entriesOf(h.list(ControlId::CpuList)),
             QStringList({"EXAMPLE16", "ZV1064", "ZV1128", "ZV1256", "QK7010", "QK7020"}));
    QCOMPARE(h.list(ControlId::CpuList)->currentText(), QStringLiteral("ZV1128"));
    QCOMPARE(entriesOf(h.list(ControlId::SpeedList)), QStringList({"10MHz", "20MHz"}));
    QCOMPARE(h.list(ControlId::SpeedList)->currentText(), QStringLiteral("20MHz"));
    QCOMPARE(entriesOf(h.list(ControlId::ComList)),
             QStringList({" COM1", " COM2", " COM3", " COM4"}));
    QCOMPARE(h.list(ControlId::ComList)->currentIndex(), 3);
    QCOMPARE(h.edit(ControlId::Start)->text(), QStringLiteral("FE0000H"));
    QCOMPARE(h.edit(ControlId::End)->text(), QStringLiteral("FFFFFFH"));
    QCOMPARE(h.edit(ControlId::Bytes)->text(), QStringLiteral("020000H"));
    QCOMPARE(h.edit(ControlId::WriteFile)->text(), QStringLiteral("/data/Blink.mhx"));
    QCOMPARE(h.edit(ControlId::Information)->text(), QString());
    verifyButtonState(h, false);
    QCOMPARE(QApplication::focusWidget(), h.list(ControlId::CpuList));
}

void WindowTest::downloadConnectsAndShowsProgressWhileItRuns() {
    GuiHarness h;
    h.showActive();
    // Let the repaint interval of anything before pass, so the first repaint draws.
    QTest::qWait(gui::GuiView::kRepaintIntervalMs + 10);
    h.answerDownloads();
    QString statusDuring;
    bool busyPointerDuring = false;
    bool windowBusyDuring = false;
    const auto script = h.port.onWrite;
    h.port.onWrite = [&](std::uint8_t byte) {
        if (h.port.written.size() == 1) {
            statusDuring = h.edit(ControlId::Information)->text();
            busyPointerDuring = QApplication::overrideCursor() != nullptr &&
                                QApplication::overrideCursor()->shape() == Qt::WaitCursor;
            windowBusyDuring = h.window().isBusy();
        }
        script(byte);
    };
    QTest::mouseClick(h.button(ControlId::Download), Qt::LeftButton);

    QCOMPARE(statusDuring, QStringLiteral(" Downloading"));
    QVERIFY(busyPointerDuring);
    QVERIFY(windowBusyDuring);
    QCOMPARE(h.messages.size(), std::size_t{1});
    QCOMPARE(h.messages[0].text, std::string(" Download OK !!"));
    QCOMPARE(h.messages[0].icon, MessageIcon::Information);
    QCOMPARE(h.bootRom.loadFrames(), 1);
    QVERIFY(h.port.isOpen());
    verifyButtonState(h, true);
    QCOMPARE(h.edit(ControlId::Information)->text(), QString());
    QCOMPARE(h.window().progressBar()->value(), 0);
    QCOMPARE(QApplication::overrideCursor(), nullptr);
    QVERIFY(!h.window().isBusy());
}

void WindowTest::failedDownloadDisconnectsAndFocusesTheCpuList() {
    GuiHarness h;
    h.showActive();
    QVERIFY(h.download());
    // Silence: the boot ROM never answers the sync byte.
    h.port.onWrite = nullptr;
    QTest::mouseClick(h.button(ControlId::Download), Qt::LeftButton);
    QCOMPARE(h.messages.size(), std::size_t{2});
    QCOMPARE(h.messages[1].text, std::string("ERROR !!\n  No.003 Timeout error"));
    QCOMPARE(h.messages[1].icon, MessageIcon::Warning);
    QVERIFY(!h.port.isOpen());
    verifyButtonState(h, false);
    QCOMPARE(QApplication::focusWidget(), h.list(ControlId::CpuList));
    QCOMPARE(QApplication::overrideCursor(), nullptr);
}

void WindowTest::selectionChangeAfterDownloadDisconnects_data() {
    QTest::addColumn<int>("listId");
    QTest::addColumn<QString>("start");
    QTest::addColumn<QStringList>("speeds");
    QTest::newRow("cpu") << static_cast<int>(ControlId::CpuList) << "FF0000H"
                         << QStringList({"8MHz", "16MHz"});
    QTest::newRow("speed") << static_cast<int>(ControlId::SpeedList) << "FE0000H"
                           << QStringList({"4MHz", "8MHz", "16MHz"});
}

void WindowTest::selectionChangeAfterDownloadDisconnects() {
    QFETCH(int, listId);
    QFETCH(QString, start);
    QFETCH(QStringList, speeds);
    GuiHarness h;
    h.showActive();
    QVERIFY(h.download());
    const int closesBefore = h.port.closes;
    QComboBox* list = h.list(static_cast<ControlId>(listId));
    list->setFocus();
    QTest::keyClick(list, Qt::Key_Down);

    QCOMPARE(list->currentIndex(), 1);
    QVERIFY(!h.port.isOpen());
    QVERIFY(h.port.closes > closesBefore);
    verifyButtonState(h, false);
    QCOMPARE(h.edit(ControlId::Start)->text(), start);
    QCOMPARE(entriesOf(h.list(ControlId::SpeedList)), speeds);
    // The change is remembered at once.
    const std::string key = listId == static_cast<int>(ControlId::CpuList) ? "CPU=1" : "RATE=1";
    QVERIFY(h.recentFile().find(key) != std::string::npos);
}

void WindowTest::comListIsLockedWhileConnected() {
    GuiHarness h;
    h.showActive();
    QVERIFY(h.download());
    QComboBox* com = h.list(ControlId::ComList);
    QVERIFY(!com->isEnabled());
    QTest::keyClick(com, Qt::Key_Down);
    QCOMPARE(com->currentIndex(), 0);
    QCOMPARE(h.dialog.controls().com.selection, 0);
}

void WindowTest::accessKeyPressesItsButton() {
    GuiHarness h;
    h.showActive();
    h.answerDownloads();
    QTest::keyClick(&h.window(), Qt::Key_D, Qt::AltModifier);
    QTRY_COMPARE(h.messages.size(), std::size_t{1});
    QCOMPARE(h.messages[0].text, std::string(" Download OK !!"));
    QCOMPARE(h.button(ControlId::Download)->text(), QStringLiteral("Download(&D)"));
}

void WindowTest::tabFollowsTheTemplateOrder() {
    GuiHarness h;
    h.showActive();
    QVERIFY(h.download());
    h.list(ControlId::CpuList)->setFocus();
    // Connected: every tab stop but the COM list is enabled.
    const std::vector<ControlId> expected = {
        ControlId::SpeedList, ControlId::Download,   ControlId::WriteFile,   ControlId::Search,
        ControlId::Erase,     ControlId::BlankCheck, ControlId::WriteVerify, ControlId::ReadCompare,
        ControlId::Auto,      ControlId::Copy,       ControlId::CpuList};
    for (const ControlId id : expected) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), h.window().control(id));
    }
}

void WindowTest::enterAndEscapeNeverPressOrClose_data() {
    QTest::addColumn<int>("focusId");
    QTest::addColumn<int>("key");
    for (const auto& [name, id] :
         {std::pair{"write file", ControlId::WriteFile}, std::pair{"download", ControlId::Download},
          std::pair{"cpu list", ControlId::CpuList}, std::pair{"search", ControlId::Search}}) {
        QTest::newRow(qPrintable(QStringLiteral("%1, enter").arg(name)))
            << static_cast<int>(id) << static_cast<int>(Qt::Key_Return);
        QTest::newRow(qPrintable(QStringLiteral("%1, keypad enter").arg(name)))
            << static_cast<int>(id) << static_cast<int>(Qt::Key_Enter);
        QTest::newRow(qPrintable(QStringLiteral("%1, escape").arg(name)))
            << static_cast<int>(id) << static_cast<int>(Qt::Key_Escape);
    }
}

void WindowTest::enterAndEscapeNeverPressOrClose() {
    QFETCH(int, focusId);
    QFETCH(int, key);
    GuiHarness h;
    h.showActive();
    h.answerDownloads();
    QWidget* focused = h.window().control(static_cast<ControlId>(focusId));
    focused->setFocus();
    QTest::keyClick(focused, static_cast<Qt::Key>(key));
    QTest::qWait(50);
    QVERIFY(h.window().isVisible());
    QVERIFY(h.port.opens.empty());
    QVERIFY(h.messages.empty());
    QVERIFY(h.openRequests.empty());
    QCOMPARE(QApplication::focusWidget(), focused);
    // The same button does take the space bar: the key reached it and would have pressed it.
    if (focusId == static_cast<int>(ControlId::Download)) {
        QTest::keyClick(focused, Qt::Key_Space);
        QTRY_COMPARE(h.messages.size(), std::size_t{1});
    }
}

void WindowTest::typedWriteFileKeepsItsCaseAndIsSavedOnFocusLoss() {
    GuiHarness h;
    h.showActive();
    QLineEdit* edit = h.edit(ControlId::WriteFile);
    edit->setFocus();
    QTest::keyClicks(edit, "/Work/Mixed Case/Blink.MHX");
    QCOMPARE(h.dialog.WriteFilePath, std::string());
    QTest::keyClick(edit, Qt::Key_Tab);
    QCOMPARE(h.dialog.WriteFilePath, std::string("/Work/Mixed Case/Blink.MHX"));
    QVERIFY(h.recentFile().find("Write File=/Work/Mixed Case/Blink.MHX") != std::string::npos);
    QCOMPARE(edit->text(), QStringLiteral("/Work/Mixed Case/Blink.MHX"));
}

void WindowTest::writeFileIsSavedWhenTheFocusLeavesNotWhenTheWindowCloses_data() {
    QTest::addColumn<bool>("byWindowSystem");
    QTest::addColumn<bool>("focusMovedFirst");
    // The close box and Alt+F4 come from the window system; close() is the program's own.
    QTest::newRow("close box, focus still in the field") << true << false;
    QTest::newRow("close(), focus still in the field") << false << false;
    QTest::newRow("close box, focus moved first") << true << true;
}

void WindowTest::writeFileIsSavedWhenTheFocusLeavesNotWhenTheWindowCloses() {
    QFETCH(bool, byWindowSystem);
    QFETCH(bool, focusMovedFirst);
    const std::string recent =
        "[Recent]\r\nCPU=0\r\nRATE=0\r\nCOM=0\r\nWrite File=/old/Saved.mhx\r\n";
    GuiHarness h(Language::English, recent);
    h.showActive();
    QLineEdit* edit = h.edit(ControlId::WriteFile);
    edit->setFocus();
    edit->selectAll();
    QTest::keyClicks(edit, "/Work/Typed.mhx");
    if (focusMovedFirst) {
        QTest::keyClick(edit, Qt::Key_Tab);
    }
    QCOMPARE(QApplication::focusWidget() == edit, !focusMovedFirst);
    QVERIFY(byWindowSystem ? h.window().windowHandle()->close() : h.window().close());
    // Whatever the toolkit sends on the way out (focus out, deactivation) has arrived.
    QTRY_VERIFY(!h.window().isVisible());
    QTest::qWait(50);
    if (focusMovedFirst) {
        QVERIFY(h.recentFile().find("Write File=/Work/Typed.mhx\r\n") != std::string::npos);
        return;
    }
    QCOMPARE(QString::fromStdString(h.recentFile()), QString::fromStdString(recent));
    // Shown again, the window saves the field on a loss of focus as before.
    h.showActive();
    edit->setFocus();
    QTest::keyClick(edit, Qt::Key_Tab);
    QVERIFY(h.recentFile().find("Write File=/Work/Typed.mhx\r\n") != std::string::npos);
}

void WindowTest::drop_data() {
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QString>("expected");
    QTest::newRow("folder") << QStringList({"folder"}) << QString();
    QTest::newRow("missing path") << QStringList({"missing.mhx"}) << QString();
    QTest::newRow("three files takes the first")
        << QStringList({"first.mhx", "second.mhx", "third.mhx"}) << "first.mhx";
    QTest::newRow("a folder first hides the files after it")
        << QStringList({"folder", "first.mhx"}) << QString();
    // Every format the write file may have: the drop takes any file.
    QTest::newRow("Intel HEX") << QStringList({"blink.hex"}) << "blink.hex";
    QTest::newRow("ELF") << QStringList({"blink.elf", "first.mhx"}) << "blink.elf";
}

void WindowTest::drop() {
    QFETCH(QStringList, names);
    QFETCH(QString, expected);
    GuiHarness h;
    h.showActive();
    std::filesystem::create_directories(h.temp.path() / "drops" / "folder");
    for (const char* file : {"first.mhx", "second.mhx", "third.mhx"}) {
        h.temp.write(std::string("drops/") + file, "S0030000FC\r\n");
    }
    h.temp.write("drops/blink.hex", ":00000001FF\r\n");
    h.temp.write("drops/blink.elf", "\177ELF");
    const QString dir = QString::fromStdString((h.temp.path() / "drops").string());
    QStringList paths;
    for (const QString& name : names) {
        paths.push_back(dir + u'/' + name);
    }
    sendDrop(&h.window(), paths);
    const QString wanted = expected.isEmpty() ? QString() : dir + u'/' + expected;
    QCOMPARE(h.edit(ControlId::WriteFile)->text(), wanted);
    QCOMPARE(QString::fromStdString(h.dialog.WriteFilePath), wanted);
    if (!expected.isEmpty()) {
        QVERIFY(h.recentFile().find("Write File=" + wanted.toStdString()) != std::string::npos);
    }
}

void WindowTest::dropOnTheWriteFileFieldGoesToTheWindow() {
    GuiHarness h;
    // A field that took drops itself would paste the file's URL into its text.
    QVERIFY(!h.edit(ControlId::WriteFile)->acceptDrops());
    QVERIFY(h.window().acceptDrops());
}

void WindowTest::search_data() {
    QTest::addColumn<bool>("confirm");
    QTest::newRow("cancelled") << false;
    QTest::newRow("confirmed") << true;
}

void WindowTest::search() {
    QFETCH(bool, confirm);
    GuiHarness h;
    h.showActive();
    const std::string old = h.temp.write("old/blink.mhx", "S0030000FC\r\n");
    const std::string chosen = h.temp.write("new/chosen.mhx", "S0030000FC\r\n");
    const std::filesystem::path before = std::filesystem::current_path();
    h.dialog.WriteFilePath = old;
    h.dialog.ShowFields();
    if (confirm) {
        h.openAnswers.push_back(chosen);
    }
    QTest::mouseClick(h.button(ControlId::Search), Qt::LeftButton);

    QCOMPARE(h.openRequests.size(), std::size_t{1});
    const FileDialogRequest& request = h.openRequests[0];
    QVERIFY(request.mustExist);
    QCOMPARE(request.filters, writeFileFilters());
    QCOMPARE(request.filters[0].first, std::string("S2 format files (*.mhx;*.cnv;*.s2)"));
    QCOMPARE(request.filters[1].second, std::string("*.*"));
    // The dialog opens in the write file's folder.
    QCOMPARE(std::filesystem::path(h.openDirectories[0]), std::filesystem::path(old).parent_path());
    const std::string expected = confirm ? chosen : old;
    QCOMPARE(h.edit(ControlId::WriteFile)->text().toStdString(), expected);
    QCOMPARE(std::filesystem::current_path(), before); // nothing changes the current folder
    QVERIFY(h.recentFile().find("Write File=" + expected) != std::string::npos);
}

void WindowTest::copyAsksWhereToSave() {
    GuiHarness h;
    h.showActive();
    QVERIFY(h.download());
    const std::size_t written = h.port.written.size();
    QTest::mouseClick(h.button(ControlId::Copy), Qt::LeftButton);
    QCOMPARE(h.saveRequests.size(), std::size_t{1});
    QCOMPARE(h.saveRequests[0].defaultExtension, std::string("mhx"));
    QCOMPARE(h.saveRequests[0].filters, copyFileFilters());
    // Cancelled: nothing goes on the line and no box follows.
    QCOMPARE(h.port.written.size(), written);
    QCOMPARE(h.messages.size(), std::size_t{1});
    verifyButtonState(h, true);
}

void WindowTest::fileDialogsOpenInTheWriteFilesFolder_data() {
    QTest::addColumn<bool>("copy");
    QTest::addColumn<QString>("writeFile"); // under the program directory; "/" starts a full path
    QTest::addColumn<QString>("folder");    // under the program directory
    for (const bool copy : {false, true}) {
        const char* dialog = copy ? "copy" : "search";
        const auto row = [&](const char* name) {
            return &QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(dialog, name)));
        };
        *row("write file in a folder of its own") << copy << "/firmware/blink.mhx"
                                                  << "firmware";
        *row("its folder is gone") << copy << "/gone/blink.mhx"
                                   << "";
        *row("no write file") << copy << ""
                              << "";
        *row("relative write file") << copy << "firmware/blink.mhx"
                                    << "firmware";
        *row("write file in the program directory") << copy << "blink.mhx"
                                                    << "";
    }
}

void WindowTest::fileDialogsOpenInTheWriteFilesFolder() {
    QFETCH(bool, copy);
    QFETCH(QString, writeFile);
    QFETCH(QString, folder);
    GuiHarness h;
    h.showActive();
    std::filesystem::create_directories(h.temp.path() / "firmware");
    std::string path = writeFile.toStdString();
    if (path.starts_with('/')) {
        path = (h.temp.path() / path.substr(1)).string();
    }
    h.dialog.WriteFilePath = path;
    h.dialog.ShowFields();
    if (copy) {
        QVERIFY(h.download());
        QTest::mouseClick(h.button(ControlId::Copy), Qt::LeftButton);
        QCOMPARE(h.saveDirectories.size(), std::size_t{1});
    } else {
        QTest::mouseClick(h.button(ControlId::Search), Qt::LeftButton);
        QCOMPARE(h.openDirectories.size(), std::size_t{1});
    }
    const std::string shown = copy ? h.saveDirectories[0] : h.openDirectories[0];
    const std::filesystem::path wanted = h.temp.path() / folder.toStdString();
    std::error_code ec;
    QVERIFY2(std::filesystem::equivalent(shown, wanted, ec),
             qPrintable(QString::fromStdString(shown + " is not " + wanted.string())));
}

void WindowTest::comListTipsSayWhichDeviceEachPortIs_data() {
    QTest::addColumn<int>("language");
    QTest::addColumn<QString>("missing");
    QTest::addColumn<QString>("serial");
    QTest::newRow("english") << static_cast<int>(Language::English) << "not found"
                             << "serial A50285BI";
    QTest::newRow("japanese") << static_cast<int>(Language::Japanese)
                              << QStringLiteral("見つかりません")
                              << QStringLiteral("シリアル番号 A50285BI");
}

void WindowTest::comListTipsSayWhichDeviceEachPortIs() {
    QFETCH(int, language);
    QFETCH(QString, missing);
    QFETCH(QString, serial);
    GuiHarness h(static_cast<Language>(language));
    h.showActive();
    // COM2 an adapter of the port list, COM3 a port without USB details, COM4 a device that is
    // there but in no list (a pseudo-terminal, say), COM1 nothing at all.
    SerialPortInfo adapter;
    adapter.device = "/dev/fake-com2";
    adapter.stableName = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
    adapter.vendorId = "0403";
    adapter.productId = "6001";
    adapter.serialNumber = "A50285BI";
    adapter.manufacturer = "FTDI";
    adapter.product = "FT232R USB UART";
    SerialPortInfo uart;
    uart.device = "/dev/fake-com3";
    h.presentPorts = {adapter, uart};
    const std::string terminal = h.temp.write("pts-7", "");
    h.portDevices[4] = terminal;

    QComboBox* com = h.list(ControlId::ComList);
    // The tips are made as they are about to show.
    QHelpEvent hover(QEvent::ToolTip, QPoint(5, 5), com->mapToGlobal(QPoint(5, 5)));
    QCoreApplication::sendEvent(com, &hover);
    const QStringList expected = {
        "COM1: /dev/fake-com1, " + missing,
        "COM2: /dev/fake-com2, FTDI FT232R USB UART, 0403:6001, " + serial,
        "COM3: /dev/fake-com3",
        "COM4: " + QString::fromStdString(terminal),
    };
    QStringList tips;
    for (int i = 0; i < com->count(); ++i) {
        tips.push_back(com->itemData(i, Qt::ToolTipRole).toString());
    }
    QCOMPARE(tips, expected);
    QCOMPARE(com->toolTip(), expected[0]);
    // The closed list tells about the port it shows.
    com->setFocus();
    QTest::keyClick(com, Qt::Key_Down);
    QCOMPARE(com->currentIndex(), 1);
    QCOMPARE(com->toolTip(), expected[1]);

    // An adapter plugged in now shows in the open list's tips.
    SerialPortInfo plugged;
    plugged.device = "/dev/fake-com1";
    plugged.product = "USB2.0-Serial";
    h.presentPorts.push_back(plugged);
    QWidget* entries = com->view()->viewport();
    QHelpEvent hoverEntry(QEvent::ToolTip, QPoint(2, 2), entries->mapToGlobal(QPoint(2, 2)));
    QCoreApplication::sendEvent(entries, &hoverEntry);
    QCOMPARE(com->itemData(0, Qt::ToolTipRole).toString(),
             QStringLiteral("COM1: /dev/fake-com1, USB2.0-Serial"));
    // Neither the list nor its entries changed.
    QCOMPARE(entriesOf(com), QStringList({" COM1", " COM2", " COM3", " COM4"}));
}

void WindowTest::windowTakesNoCommandWhileAnOperationRuns() {
    GuiHarness h;
    h.showActive();
    h.answerDownloads();
    const auto script = h.port.onWrite;
    h.port.onWrite = [&](std::uint8_t byte) {
        if (h.port.written.size() == 1) {
            // Clicks that reach the window anyway, and a posted one, while the download runs.
            h.button(ControlId::Download)->click();
            h.button(ControlId::Search)->click();
            QTest::keyClick(h.list(ControlId::CpuList), Qt::Key_Down);
            QTest::mouseClick(h.button(ControlId::Auto), Qt::LeftButton);
        }
        script(byte);
    };
    QTest::mouseClick(h.button(ControlId::Download), Qt::LeftButton);
    QCOMPARE(h.bootRom.loadFrames(), 1);
    QCOMPARE(h.port.opens.size(), std::size_t{2}); // first rate, then the loader's rate
    QVERIFY(h.openRequests.empty());
    QCOMPARE(h.messages.size(), std::size_t{1});
    QCOMPARE(h.list(ControlId::CpuList)->currentIndex(), 0);
    verifyButtonState(h, true);
}

void WindowTest::closeDuringAnOperationWaitsForItsEnd() {
    GuiHarness h;
    h.showActive();
    h.answerDownloads();
    bool closedDuring = true;
    const auto script = h.port.onWrite;
    h.port.onWrite = [&](std::uint8_t byte) {
        if (h.port.written.size() == 1) {
            closedDuring = h.window().close();
        }
        script(byte);
    };
    QTest::mouseClick(h.button(ControlId::Download), Qt::LeftButton);
    QVERIFY(!closedDuring);
    QCOMPARE(h.messages.size(), std::size_t{1});
    QTRY_VERIFY(!h.window().isVisible());
}

void WindowTest::progressBarFollowsTheControl_data() {
    QTest::addColumn<int>("lower");
    QTest::addColumn<int>("upper");
    QTest::addColumn<int>("position");
    QTest::addColumn<int>("shown");
    QTest::newRow("half") << 0 << 8 << 4 << 500;
    QTest::newRow("at the upper bound") << 0 << 20 << 20 << 1000;
    QTest::newRow("above the upper bound is full") << 0 << 8 << 9 << 1000;
    QTest::newRow("below the lower bound is empty") << 16320 << 16383 << 0 << 0;
    QTest::newRow("inside a range that starts high") << 16320 << 16384 << 16352 << 500;
}

void WindowTest::progressBarFollowsTheControl() {
    QFETCH(int, lower);
    QFETCH(int, upper);
    QFETCH(int, position);
    QFETCH(int, shown);
    GuiHarness h;
    ProgressBar& bar = h.dialog.session().progress();
    bar.SetRange(static_cast<std::uint16_t>(lower), static_cast<std::uint16_t>(upper));
    bar.SetPosition(position);
    h.view.sync();
    QCOMPARE(h.window().progressBar()->value(), shown);
    QVERIFY(!h.window().progressBar()->isTextVisible());
}

void WindowTest::realMessageBoxes_data() {
    QTest::addColumn<bool>("answer");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("icon");
    QTest::newRow("success") << true << " Download OK !!"
                             << static_cast<int>(QMessageBox::Information);
    QTest::newRow("time-out") << false << "ERROR !!\n  No.003 Timeout error"
                              << static_cast<int>(QMessageBox::Warning);
}

void WindowTest::realMessageBoxes() {
    QFETCH(bool, answer);
    QFETCH(QString, text);
    QFETCH(int, icon);
    GuiHarness h;
    h.view.setPromptHandler({});
    h.showActive();
    if (answer) {
        h.answerDownloads();
    }
    QString title;
    QString shownText;
    int shownIcon = -1;
    QMessageBox::StandardButtons buttons;
    bool modal = false;
    bool seen = false;
    // The box runs its own loop; look at it from there and press OK.
    std::function<void()> poll = [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr) {
            QTimer::singleShot(10, poll);
            return;
        }
        seen = true;
        title = box->windowTitle();
        shownText = box->text();
        shownIcon = box->icon();
        buttons = box->standardButtons();
        modal = box->isModal();
        QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
    };
    QTimer::singleShot(10, poll);
    QTest::mouseClick(h.button(ControlId::Download), Qt::LeftButton);
    QVERIFY(seen);
    QCOMPARE(title, QStringLiteral("Zelvo"));
    QCOMPARE(shownText, text);
    QCOMPARE(shownIcon, icon);
    QCOMPARE(buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QVERIFY(modal);
    verifyButtonState(h, answer);
}

void WindowTest::japaneseReportsUseTheJapaneseCatalogue() {
    GuiHarness h(Language::Japanese);
    h.showActive();
    QTest::mouseClick(h.button(ControlId::Download), Qt::LeftButton);
    QCOMPARE(h.messages.size(), std::size_t{1});
    QCOMPARE(QString::fromStdString(h.messages[0].text),
             QStringLiteral("ERROR !!\n  No.003 タイムアウトエラー"));
    QCOMPARE(h.messages[0].icon, MessageIcon::Warning);
}

QTEST_MAIN(WindowTest)
#include "window_test.moc"
