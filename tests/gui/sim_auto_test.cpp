// The window's Auto against zelvo-sim on a pseudo-terminal, with the build's converter: a write
// file of which the flash holds only a part is programmed (the window refuses nothing the
// command line lets through with --allow-outside), and Auto still ends with its one box, whose
// last line says what of the write file was not written.

#include "tests/gui/gui_harness.h"

#include <QComboBox>
#include <QProcess>
#include <QPushButton>
#include <QTest>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

using namespace zelvo;
using namespace zelvo::test;

namespace {

/// An S2 record of `data` at `address`, with its line end.
std::string s2Record(std::uint32_t address, const std::vector<std::uint8_t>& data) {
    unsigned sum = 0;
    std::string line = "S2";
    const auto add = [&](unsigned byte) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02X", byte & 0xFFU);
        line += hex;
        sum += byte & 0xFFU;
    };
    add(static_cast<unsigned>(data.size() + 4));
    add(address >> 16);
    add(address >> 8);
    add(address);
    for (const std::uint8_t byte : data) {
        add(byte);
    }
    const unsigned checksum = ~sum & 0xFFU;
    add(checksum);
    return line + "\r\n";
}

/// The byte of the block of 32 at `address`.
std::uint8_t dataByte(std::uint32_t address) {
    return static_cast<std::uint8_t>((address >> 5) ^ 0x5A);
}

/// 1 KiB below EXAMPLE16's flash (FE0000H-FFFFFFH), then 256 bytes at its start.
std::string partlyOutsideWriteFile() {
    std::string text = "S00600004844521B\r\n";
    for (std::uint32_t a = 0xFDFC00; a < 0xFE0100; a += 32) {
        text += s2Record(a, std::vector<std::uint8_t>(32, dataByte(a)));
    }
    return text + "S804000000FB\r\n";
}

std::string fileText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace

class SimAutoTest : public QObject {
    Q_OBJECT

private slots:
    void autoOfAWriteFilePartlyOutsideTheFlash_data();
    void autoOfAWriteFilePartlyOutsideTheFlash();
};

void SimAutoTest::autoOfAWriteFilePartlyOutsideTheFlash_data() {
    QTest::addColumn<int>("language");
    QTest::addColumn<QString>("box");
    QTest::newRow("English") << static_cast<int>(Language::English)
                             << " All OK !!\n 1024 bytes of the Write File lie outside the flash "
                                "(FE0000H-FFFFFFH) and are not written: FDFC00H-FDFFFFH";
    QTest::newRow("Japanese")
        << static_cast<int>(Language::Japanese)
        << QString::fromUtf8(" All OK !!\n Write File の 1024 バイトはフラッシュ (FE0000H-FFFFFFH) "
                             "の外にあるため書き込まれません: FDFC00H-FDFFFFH");
}

void SimAutoTest::autoOfAWriteFilePartlyOutsideTheFlash() {
    QFETCH(int, language);
    QFETCH(QString, box);
    TempDir temp;
    copyProgramFiles(temp.path());
    const std::string writeFile = temp.write("fw.mhx", partlyOutsideWriteFile());
    temp.write("datafile.txt",
               "[Recent]\r\nCPU=0\r\nRATE=0\r\nCOM=0\r\nWrite File=" + writeFile + "\r\n");
    const QString link = QString::fromStdString((temp.path() / "tty").string());
    const QString flash = QString::fromStdString((temp.path() / "flash.bin").string());
    QProcess sim;
    sim.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    sim.start(QStringLiteral(ZELVO_SIM),
              {"--chip", "EXAMPLE16", "--chipdef",
               QString::fromStdString((temp.path() / "CHIPDEF.INI").string()), "--link", link,
               "--flash-file", flash});
    QVERIFY(sim.waitForStarted());
    QVERIFY(sim.waitForReadyRead(30000));
    QCOMPARE(QString::fromUtf8(sim.readLine()).trimmed(), QStringLiteral("ready ") + link);

    const auto port = makeSystemSerialPort();
    gui::GuiView view(static_cast<Language>(language));
    DialogConfig config;
    config.programDir = temp.dir();
    config.toolDir = programDirectory().string() + "/"; // zelvo-batch and hxcv of the build
    config.language = static_cast<Language>(language);
    config.portNamer = [link](int) { return link.toStdString(); };
    WriterDialog dialog(view, systemClock(), *port, config);
    std::vector<std::string> boxes;
    view.setPromptHandler([&](const gui::Prompt& prompt) -> std::optional<std::string> {
        boxes.push_back(prompt.text);
        return std::nullopt;
    });
    view.attach(dialog);
    dialog.initialize();
    view.window().show();
    QTest::mouseClick(view.window().button(ControlId::Auto), Qt::LeftButton);

    // One box, the result's: no box of its own for the data left out.
    QCOMPARE(boxes.size(), std::size_t{1});
    QCOMPARE(QString::fromStdString(boxes[0]), box);
    dialog.shutdown();
    sim.terminate();
    QVERIFY(sim.waitForFinished(10000));
    // The part in the flash is there.
    const std::string flashed = fileText(temp.path() / "flash.bin");
    QCOMPARE(flashed.size(), std::size_t{0x20000});
    QCOMPARE(static_cast<std::uint8_t>(flashed[0]), dataByte(0xFE0000));
    QCOMPARE(static_cast<std::uint8_t>(flashed[0x100]), std::uint8_t{0xFF});
}

QTEST_MAIN(SimAutoTest)
#include "sim_auto_test.moc"
