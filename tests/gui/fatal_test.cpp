// A fatal report ends the process from inside the window: status 1, temporary files deleted,
// no crash of the toolkit on the way out.

#include "tests/gui/gui_harness.h"

#include <QProcess>
#include <QTest>

#include <filesystem>

using namespace zelvo::test;

class FatalTest : public QObject {
    Q_OBJECT

private slots:
    void fatalReportEndsTheProcess();
};

void FatalTest::fatalReportEndsTheProcess() {
    TempDir temp;
    copyProgramFiles(temp.path());
    for (const char* name : {"batch.bat", "_w_o_r_k.3", "_w_o_r_k.bin"}) {
        temp.write(name, "left over");
    }
    QProcess probe;
    probe.start(QStringLiteral(ZELVO_GUI_FATAL_PROBE),
                {QString::fromStdString(temp.path().string())});
    QVERIFY(probe.waitForFinished(60000));
    QCOMPARE(probe.exitStatus(), QProcess::NormalExit);
    QCOMPARE(probe.exitCode(), 1);
    const QString out = QString::fromUtf8(probe.readAllStandardOutput());
    // The last box before the end says why the port did not open, as the command line does.
    QCOMPARE(out, QStringLiteral("ERROR !!\n  No.006 Unable to open COM port.\n"
                                 " This program abort by fatal error.\n\n"
                                 "/dev/no-such-port does not exist: check the cable, or set "
                                 "ZELVO_COMn / --port.\n"));
    const std::string err = QString::fromUtf8(probe.readAllStandardError()).toStdString();
    const auto mark = err.find("run folder: ");
    const std::string runFolder = mark == std::string::npos
                                      ? std::string()
                                      : err.substr(mark + 12, err.find('\n', mark) - mark - 12);
    QVERIFY2(!runFolder.empty() && runFolder.starts_with(temp.path().string()), runFolder.c_str());
    QVERIFY2(!std::filesystem::exists(runFolder), "the run's folder and its files are gone");
    for (const char* name : {"batch.bat", "_w_o_r_k.3", "_w_o_r_k.bin"}) {
        // Not this run's: another run's files in the program directory stay.
        QVERIFY2(std::filesystem::exists(temp.path() / name), name);
    }
}

QTEST_GUILESS_MAIN(FatalTest)
#include "fatal_test.moc"
