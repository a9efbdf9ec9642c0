// The window against zelvo-sim on a pseudo-terminal, through the system's serial port and the
// real clock: one download that succeeds and one that the chip spoils.

#include "tests/gui/gui_harness.h"

#include <QComboBox>
#include <QProcess>
#include <QPushButton>
#include <QTest>

#include <memory>

using namespace zelvo;
using namespace zelvo::test;

// Runs the program's window and controller against the simulator as a separate process, joined by
// a pseudo-terminal. The test starts the simulator, waits for its ready line, points the port name
// at the terminal link, and clicks Download. It then checks the message, the buttons and the port,
// closes down and ends the simulator. The two rows differ in the arguments added to the
// simulator's command line.
class SimDownloadTest : public QObject {
    Q_OBJECT

private slots:
    void download_data();
    void download();
};

void SimDownloadTest::download_data() {
    QTest::addColumn<QStringList>("faults");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("connected");
    QTest::newRow("success") << QStringList() << " Download OK !!" << true;
    // The simulator answers the check byte with 0x32 where the loader's proper answer is '1',
    // 0x31, so the download fails after the load itself.
    QTest::newRow("wrong answer to the check byte") << QStringList({"--boot-reply", "check=0x32"})
                                                    << "ERROR !!\n  No.001 Download error" << false;
}

void SimDownloadTest::download() {
    QFETCH(QStringList, faults);
    QFETCH(QString, message);
    QFETCH(bool, connected);
    TempDir temp;
    copyProgramFiles(temp.path());
    const QString link = QString::fromStdString((temp.path() / "tty").string());
    QProcess sim;
    // Sends the simulator's error output to the test's own, so that readLine() below sees standard
    // output alone.
    sim.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    sim.start(QStringLiteral(ZELVO_SIM),
              QStringList({"--chip", "EXAMPLE16", "--chipdef",
                           QString::fromStdString((temp.path() / "CHIPDEF.INI").string()), "--link",
                           link}) +
                  faults);
    QVERIFY(sim.waitForStarted());
    // The ready line names the link; the window must not open the port before it has appeared.
    QVERIFY(sim.waitForReadyRead(30000));
    QCOMPARE(QString::fromUtf8(sim.readLine()).trimmed(), QStringLiteral("ready ") + link);

    const auto port = makeSystemSerialPort();
    gui::GuiView view(Language::English);
    DialogConfig config;
    config.programDir = temp.dir();
    // Whatever COM number is selected leads to the simulator's terminal.
    config.portNamer = [link](int) { return link.toStdString(); };
    WriterDialog dialog(view, systemClock(), *port, config);
    std::vector<std::string> messages;
    // Records the text and answers nothing, so no box waits for a user.
    view.setPromptHandler([&](const gui::Prompt& prompt) -> std::optional<std::string> {
        messages.push_back(prompt.text);
        return std::nullopt;
    });
    view.attach(dialog);
    dialog.initialize();
    view.window().show();
    QTest::mouseClick(view.window().button(ControlId::Download), Qt::LeftButton);

    // The click returns when the download has ended, so the result can be checked at once.
    QCOMPARE(messages.size(), std::size_t{1});
    QCOMPARE(QString::fromStdString(messages[0]), message);
    QCOMPARE(view.window().button(ControlId::Erase)->isEnabled(), connected);
    QCOMPARE(view.window().list(ControlId::ComList)->isEnabled(), !connected);
    QCOMPARE(port->isOpen(), connected);
    dialog.shutdown();
    QVERIFY(!port->isOpen());
    sim.terminate();
    QVERIFY(sim.waitForFinished(10000));
}

QTEST_MAIN(SimDownloadTest)
#include "sim_download_test.moc"
