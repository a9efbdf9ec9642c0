// Several flashing sessions in one process, each on its own thread and its own simulated chip:
// every board gets its own write file, a board that cannot go on ends alone, and nothing of one
// session reaches another (working folders, images, reports).

#include "chipdef/chip_params.h"
#include "chipdef/profile.h"
#include "messages/catalogue.h"
#include "ops/flash_session.h"
#include "platform/clock.h"
#include "platform/serial_port.h"
#include "tests/e2e/e2e_support.h"
#include "tests/e2e/same_bytes.h"
#include "tests/e2e/srecord_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zelvo::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kChip = "EXAMPLE16"; // FE0000H-FFFFFFH, 128 KiB
constexpr int kClockIndex = 2;             // 16MHz

/// Thrown by the host when its session cannot go on: the board's run ends, the process does not.
struct BoardFailed {};

/// A host that keeps what its session told, the way a runner of several boards would.
class BoardHost final : public SessionHost {
public:
    void reported(const SessionReport& report, const ComposedMessage&) override {
        reports.push_back(report);
    }
    void alert(const std::string& text, MessageIcon) override { alerts.push_back(text); }
    void notice(const std::string&) override {}
    void stateChanged() override {}
    void repaint() override {}
    void loaderStateChanged(bool running) override { loaderRunning = running; }
    void busyChanged(bool on) override { busy = on; }
    [[noreturn]] void cannotGoOn() override { throw BoardFailed{}; }

    std::vector<SessionReport> reports;
    std::vector<std::string> alerts;
    bool loaderRunning = false;
    bool busy = false;
};

/// One board: its port, its host and its session on the shared program directory.
struct Board {
    std::string link;
    std::string writeFile;
    BoardHost host;
    std::unique_ptr<SerialPort> port = makeSystemSerialPort();
    std::optional<FlashSession> session;
    bool failed = false;
    std::string workDir;

    Board(const fs::path& programDir, std::string linkPath, std::string file)
        : link(std::move(linkPath)), writeFile(std::move(file)) {
        SessionConfig config;
        config.programDir = programDir.string() + "/";
        config.portNamer = [device = link](int) { return device; };
        session.emplace(host, systemClock(), *port, config);
        SessionSelection selection;
        selection.chipName = kChip;
        selection.chipDefPath = config.programDir + "CHIPDEF.INI";
        selection.chip = readChipParams(Profile::load(selection.chipDefPath), kChip);
        selection.clockIndex = kClockIndex;
        selection.clockText = "16MHz";
        selection.writeFile = writeFile;
        session->select(selection);
    }

    /// Auto, then Read + Compare, as a production line runs them; a fatal report ends only this.
    void run() {
        workDir = session->WorkDir();
        try {
            session->run(Operation::Auto);
            session->RunReadCompare();
        } catch (const BoardFailed&) {
            failed = true;
        }
        session->end();
    }

    std::vector<int> reportIds() const {
        std::vector<int> ids;
        for (const SessionReport& r : host.reports) {
            ids.push_back(r.id);
        }
        return ids;
    }
};

/// The converter of the program directory made slow, so that the sessions' conversions (and
/// their batch runners, each leading a process group) surely run at the same time.
void slowConverter(const Workspace& ws) {
    fs::rename(ws.bin() / "hxcv", ws.bin() / "hxcv.real");
    writeFile(ws.bin() / "hxcv", "#!/bin/sh\nsleep 0.5\nexec \"$0.real\" \"$@\"\n");
    fs::permissions(ws.bin() / "hxcv", fs::perms::owner_all);
}

TEST(Sessions, TwoBoardsOnTwoThreadsEachGetTheirOwnFile) {
    Workspace ws;
    slowConverter(ws);
    Simulator simA(ws, kChip, {}, "a");
    Simulator simB(ws, kChip, {}, "b");
    const std::vector<AddressRange> layout = flashLayout(kChip);
    const Program programA = makeProgram(layout, 31);
    const Program programB = makeProgram(layout, 32);
    Board a(ws.bin(), simA.link(), ws.write("a/fw.mhx", toSRecords(programA)));
    Board b(ws.bin(), simB.link(), ws.write("b/fw.mhx", toSRecords(programB)));
    // A third board whose adapter is gone: it fails alone, the others go on.
    Board gone(ws.bin(), (ws.root() / "no-such-port").string(), a.writeFile);

    std::thread ta([&a] { a.run(); });
    std::thread tb([&b] { b.run(); });
    std::thread tc([&gone] { gone.run(); });
    ta.join();
    tb.join();
    tc.join();

    for (const Board* board : {&a, &b}) {
        EXPECT_FALSE(board->failed) << board->link;
        EXPECT_EQ(board->reportIds(), (std::vector<int>{msg::AllName, msg::CompareName}))
            << board->link;
        for (const SessionReport& r : board->host.reports) {
            EXPECT_TRUE(r.isSuccess()) << board->link << ": " << r.id << " " << r.detail;
        }
        EXPECT_TRUE(board->host.alerts.empty());
    }
    EXPECT_NE(a.workDir, b.workDir) << "each session works in a folder of its own";
    EXPECT_TRUE(gone.failed);
    EXPECT_EQ(gone.reportIds(), std::vector<int>{msg::CannotOpenPort});
    EXPECT_FALSE(fs::exists(gone.workDir)) << "a fatal report removes the session's folder";
    EXPECT_FALSE(gone.host.busy) << "the busy pointer ends with the board's run";
    EXPECT_EQ(gone.session->waitCursor().level(), 0);

    EXPECT_EQ(simA.stop(), 0);
    EXPECT_EQ(simB.stop(), 0);
    EXPECT_TRUE(sameBytes(readFile(simA.flashFile()), toImage(programA, layout)));
    EXPECT_TRUE(sameBytes(readFile(simB.flashFile()), toImage(programB, layout)));
    EXPECT_EQ(runFolders(ws.bin()), std::vector<std::string>{});
}

} // namespace
} // namespace zelvo::test
