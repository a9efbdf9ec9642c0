// window_bench: does the window cost Write + Verify any time that the command line does not?
//
// Build and run:
//   cmake --build BUILD --target window_bench
//   BUILD/bench-bin/window_bench [--rates 115200,921600] [--repeat N] [--program-dir DIR] [--keep]
//                                [--only window,cli-view,zelvo-cli]
//
// In a fresh temporary folder it copies the program directory and gives the 384 KiB chip QK7020
// (StartAddress 0xF90000, FlashSize 0x60000) one Speed list entry per rate under test: entry
// "L<rate>" boots at 19200 bit/s and runs the loader at <rate>, so that at 921600 bit/s the
// host's own cost per byte shows beside the line's. The write file has data in every 512-byte
// block of the flash.
//
// Every run starts `zelvo-sim --chip QK7020 --clock L<rate> --pace` on a pseudo-terminal in its
// own folder (a fresh, erased flash each time), runs Download, then Write + Verify, and checks
// that the simulated flash then holds the image. The runs of one rate:
//
//   window    MainWindow, GuiView and WriterDialog set up as the program zelvo sets them up (a
//             WindowSession, the Fusion style), shown on the offscreen platform, the COM port
//             named to the pseudo-terminal, message boxes answered by the prompt handler. The
//             chip, the Speed entry and the write file are chosen through the window's lists
//             and a file drop; the buttons are clicked from inside the event loop, as a click
//             reaches the running program.
//   CLI view  the command line's TerminalView (no terminal, its output to /dev/null) over the
//             same port wrappers as zelvo-cli, the operations run as its board run runs them.
//   zelvo-cli the executable: `download write-verify` and `download` alone, each timed from its
//             start to its exit; their difference is the cross-check.
//
// Both in-process runs time Write + Verify alone, from the click (onButton) to the result box.
// The image (the write file's .BIN) is made once up front by the product's own image
// preparation, so every timed run finds it current: neither the converter nor its 1000 ms pause
// is in any timed part. Each figure is the median of N runs (default 3); the window and the CLI
// view take turns going first, and the ratio of each such pair is shown too (the two ran under
// about the same load). The cpu column is the process's CPU time in the timed span. The goal:
// window / CLI view (of the medians) <= 1.05 at every rate. --only runs some of the three, e.g.
// for a profiler.
//
// Exit status 1 when a run failed, 0 otherwise (the goal lines say whether the goal was met).

#include "app/writer_dialog.h"
#include "chipdef/session_selection.h"
#include "cli/terminal_view.h"
#include "gui/app_icon.h"
#include "gui/gui_view.h"
#include "gui/main_window.h"
#include "gui/window_session.h"
#include "link/tracing_serial_port.h"
#include "platform/program_locations.h"
#include "platform/text.h"
#include "run/counting_serial_port.h"

#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QEventLoop>
#include <QObject>
#include <QProgressBar>
#include <QPushButton>
#include <QStringList>
#include <QTimer>

#include "tests/e2e/e2e_support.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <filesystem>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <variant>
#include <vector>

namespace {

namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;
using zelvo::ControlId;
using zelvo::equalsIgnoreCase;
using zelvo::trimmed;
using zelvo::test::readFile;
using zelvo::test::writeFile;

constexpr const char* kChip = "QK7020";
constexpr std::uint32_t kBootRate = 19200;
constexpr std::uint32_t kBanks[] = {0xF9, 0xFA, 0xFB, 0xFD, 0xFE, 0xFF};
constexpr std::size_t kBankBytes = 0x10000;
constexpr std::size_t kFlashBytes = std::size(kBanks) * kBankBytes;
constexpr std::size_t kBlockBytes = 512;
constexpr std::size_t kRecordBytes = 32;
constexpr double kGoal = 1.05;
constexpr auto kChildLimit = std::chrono::seconds(600);

double secondsSince(SteadyClock::time_point from) {
    return std::chrono::duration<double>(SteadyClock::now() - from).count();
}

double cpuSeconds() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double median(std::vector<double> values) {
    if (values.empty()) {
        return 0.0;
    }
    std::sort(values.begin(), values.end());
    const std::size_t mid = values.size() / 2;
    return values.size() % 2 == 1 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

std::string clockName(std::uint32_t rate) {
    return "L" + std::to_string(rate);
}

// ---- Files ------------------------------------------------------------------------------------

/// The chip definitions with kChip's Clock, Baud and Baud2 keys replaced by one entry per rate;
/// nullopt when the chip has no section.
std::optional<std::string> benchChipDefinition(const std::string& original,
                                               const std::vector<std::uint32_t>& rates) {
    std::string clocks;
    std::string bootRates;
    std::string loaderRates;
    for (const std::uint32_t rate : rates) {
        const std::string comma = clocks.empty() ? "" : ",";
        clocks += comma + clockName(rate);
        bootRates += comma + std::to_string(kBootRate);
        loaderRates += comma + std::to_string(rate);
    }
    std::istringstream in(original);
    std::string out;
    std::string line;
    bool inChip = false;
    bool found = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        const std::string bare(trimmed(line));
        if (!bare.empty() && bare.front() == '[') {
            const auto close = bare.find(']');
            inChip =
                close != std::string::npos && equalsIgnoreCase(bare.substr(1, close - 1), kChip);
            out += line + "\r\n";
            if (inChip) {
                found = true;
                out += "Clock=" + clocks + "\r\nBaud=" + bootRates + "\r\nBaud2=" + loaderRates +
                       "\r\n";
            }
            continue;
        }
        const auto equals = bare.find('=');
        if (inChip && equals != std::string::npos) {
            const std::string key(trimmed(bare.substr(0, equals)));
            if (equalsIgnoreCase(key, "Clock") || equalsIgnoreCase(key, "Baud") ||
                equalsIgnoreCase(key, "Baud2")) {
                continue;
            }
        }
        out += line + "\r\n";
    }
    if (!found) {
        return std::nullopt;
    }
    return out;
}

// ---- The write file ---------------------------------------------------------------------------

/// The flash as the chip should hold it afterwards, in address order: pseudo-random bytes, no
/// block left erased.
std::string benchImage() {
    std::string image(kFlashBytes, '\0');
    std::uint32_t state = 0x5EED1234u;
    for (std::size_t i = 0; i < image.size(); ++i) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        image[i] = static_cast<char>(state & 0xFF);
        if (i % kBlockBytes == 0) {
            image[i] = static_cast<char>(state & 0x7F);
        }
    }
    return image;
}

std::string hexByte(std::uint32_t value) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    return {kDigits[(value >> 4) & 0xF], kDigits[value & 0xF]};
}

/// One record of `type` (0, 2 or 8) with a 16- or 24-bit address.
std::string sRecord(int type, std::uint32_t address, const std::string& data) {
    const int addressBytes = type == 0 ? 2 : 3;
    std::vector<std::uint32_t> fields{static_cast<std::uint32_t>(data.size() + addressBytes + 1)};
    for (int shift = 8 * (addressBytes - 1); shift >= 0; shift -= 8) {
        fields.push_back((address >> shift) & 0xFF);
    }
    for (const char c : data) {
        fields.push_back(static_cast<unsigned char>(c));
    }
    std::string line = "S" + std::to_string(type);
    std::uint32_t sum = 0;
    for (const std::uint32_t field : fields) {
        sum += field;
        line += hexByte(field);
    }
    return line + hexByte(~sum & 0xFF) + "\r\n";
}

std::string sRecordFile(const std::string& image) {
    std::string text = sRecord(0, 0, "window_bench");
    for (std::size_t offset = 0; offset < image.size(); offset += kRecordBytes) {
        const std::uint32_t address =
            (kBanks[offset / kBankBytes] << 16) | static_cast<std::uint32_t>(offset % kBankBytes);
        text += sRecord(2, address, image.substr(offset, kRecordBytes));
    }
    return text + sRecord(8, 0, "");
}

// ---- The simulator ----------------------------------------------------------------------------

/// zelvo-sim for one run: its pseudo-terminal, flash file and output in `runDir`.
class Simulator {
public:
    Simulator(const fs::path& programDir, const fs::path& runDir, std::uint32_t rate) {
        try {
            sim_.emplace(programDir, runDir, kChip,
                         std::vector<std::string>{"--chipdef",
                                                  (programDir / "CHIPDEF.INI").string(), "--clock",
                                                  clockName(rate), "--pace"});
        } catch (const std::exception& e) {
            why_ = e.what();
        }
    }

    bool ready() const { return sim_.has_value(); }
    const std::string& link() const { return sim_->link(); }
    /// Why it did not start.
    const std::string& output() const { return why_; }

    /// Stops it and compares the flash with `image`: empty when they agree, else why not.
    std::string stopAndCheck(const std::string& image) {
        if (sim_->stop(std::chrono::seconds(10)) != 0) {
            return "zelvo-sim did not end cleanly: " + sim_->output();
        }
        if (readFile(sim_->flashFile()) != image) {
            return "the simulated flash does not hold the image (" + sim_->flashFile().string() +
                   ")";
        }
        return {};
    }

private:
    std::optional<zelvo::test::Simulator> sim_;
    std::string why_;
};

// ---- The bench --------------------------------------------------------------------------------

struct Bench {
    fs::path root;
    fs::path programDir;
    fs::path writeFile;
    std::string image;
    int runs = 0;

    fs::path newRunDir(const std::string& what) {
        const fs::path dir = root / ("run-" + std::to_string(++runs) + "-" + what);
        fs::create_directories(dir);
        return dir;
    }
    zelvo::DialogConfig config(const std::string& link) const {
        zelvo::DialogConfig c;
        c.programDir = programDir.string() + "/";
        c.toolDir = c.programDir;
        c.dataDirs = {c.programDir};
        c.language = zelvo::Language::English;
        c.portNamer = [link](int) { return link; };
        return c;
    }
};

/// One timed Write + Verify (or, for zelvo-cli, one pair of runs).
struct Run {
    bool ok = false;
    std::string failure;
    double seconds = 0;      ///< click to result box; zelvo-cli: whole minus download alone
    double cpu = 0;          ///< process CPU time in the same span (in-process runs)
    double whole = 0;        ///< zelvo-cli: download write-verify
    double downloadOnly = 0; ///< zelvo-cli: download
    int paints = 0;          ///< window: paint events of the progress bar in the timed span
};

Run failed(std::string why) {
    Run r;
    r.failure = std::move(why);
    return r;
}

/// Lets the window take its pending events for `span`, as between two clicks of a user.
void settleWindow(std::chrono::milliseconds span) {
    const auto until = SteadyClock::now() + span;
    do {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } while (SteadyClock::now() < until);
}

/// Counts the paint events that reach one widget: the window is drawn during the operation.
class PaintCounter final : public QObject {
public:
    explicit PaintCounter(QWidget* widget) : widget_(widget) { widget_->installEventFilter(this); }
    ~PaintCounter() override { widget_->removeEventFilter(this); }
    PaintCounter(const PaintCounter&) = delete;
    PaintCounter& operator=(const PaintCounter&) = delete;

    int count() const { return count_; }
    void reset() { count_ = 0; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == widget_ && event->type() == QEvent::Paint) {
            ++count_;
        }
        return false;
    }

private:
    QWidget* widget_;
    int count_ = 0;
};

/// Clicks `button` from inside the event loop, as a user's click arrives in the running program;
/// returns when the click's handler has returned. `beforeClick` runs just before it.
void clickInEventLoop(QPushButton* button, const std::function<void()>& beforeClick) {
    QEventLoop loop;
    QTimer::singleShot(0, button, [&] {
        beforeClick();
        button->click();
        loop.quit();
    });
    loop.exec();
}

/// Whether the reports from `before` on are exactly one success box of `id`.
bool oneSuccess(const zelvo::FlashSession& session, std::size_t before, int id) {
    const auto& reports = session.reports();
    return reports.size() == before + 1 && reports.back().isSuccess() && reports.back().id == id;
}

Run runWindow(Bench& bench, std::uint32_t rate) {
    const fs::path runDir = bench.newRunDir("window");
    Simulator sim(bench.programDir, runDir, rate);
    if (!sim.ready()) {
        return failed("zelvo-sim did not start: " + sim.output());
    }
    zelvo::gui::WindowSession session(bench.config(sim.link()));
    zelvo::gui::GuiView& view = session.view();
    zelvo::WriterDialog& dialog = session.dialog();
    zelvo::gui::MainWindow& window = view.window();
    std::optional<SteadyClock::time_point> boxAt;
    double boxCpu = 0;
    view.setPromptHandler([&](const zelvo::gui::Prompt& prompt) -> std::optional<std::string> {
        if (prompt.kind == zelvo::gui::Prompt::Kind::Message && !boxAt) {
            boxAt = SteadyClock::now();
            boxCpu = cpuSeconds();
        }
        if (prompt.icon == zelvo::MessageIcon::Warning) {
            std::fprintf(stderr, "the window's box: %s\n", prompt.text.c_str());
        }
        return std::nullopt;
    });
    window.show();
    settleWindow(std::chrono::milliseconds(50));

    // The user's choices, made in the window.
    QComboBox* cpuList = window.list(ControlId::CpuList);
    cpuList->setCurrentIndex(cpuList->findText(QString::fromUtf8(kChip)));
    QComboBox* speedList = window.list(ControlId::SpeedList);
    speedList->setCurrentIndex(speedList->findText(QString::fromStdString(clockName(rate))));
    emit window.filesDropped(QStringList{QString::fromStdString(bench.writeFile.string())});
    settleWindow(std::chrono::milliseconds(50));
    if (dialog.ChipName() != kChip || dialog.ClockText() != clockName(rate) ||
        dialog.WriteFilePath != bench.writeFile.string()) {
        return failed("the window did not take the chip, the Speed entry or the write file");
    }

    std::size_t before = dialog.session().reports().size();
    clickInEventLoop(window.button(ControlId::Download), [] {});
    if (!oneSuccess(dialog.session(), before, zelvo::msg::DownloadName)) {
        return failed("the window's Download did not end OK");
    }
    settleWindow(std::chrono::milliseconds(100));

    before = dialog.session().reports().size();
    boxAt.reset();
    PaintCounter paints(window.progressBar());
    double cpuStart = 0;
    SteadyClock::time_point start;
    clickInEventLoop(window.button(ControlId::WriteVerify), [&] {
        cpuStart = cpuSeconds();
        start = SteadyClock::now();
    });
    if (!boxAt || !oneSuccess(dialog.session(), before, zelvo::msg::WriteVerifyName)) {
        return failed("the window's Write + Verify did not end OK");
    }
    Run r;
    r.seconds = std::chrono::duration<double>(*boxAt - start).count();
    r.cpu = boxCpu - cpuStart;
    r.paints = paints.count();
    settleWindow(std::chrono::milliseconds(20));
    dialog.shutdown();
    r.failure = sim.stopAndCheck(bench.image);
    r.ok = r.failure.empty();
    return r;
}

/// The command line's view as the session sees it in zelvo-cli (which puts its stop-signal
/// check in the same place), noting when the first message box comes.
class StampingHost final : public zelvo::SessionHost {
public:
    explicit StampingHost(zelvo::cli::TerminalView& inner) : inner_(inner) {}

    void arm() { boxAt_.reset(); }
    const std::optional<SteadyClock::time_point>& boxAt() const { return boxAt_; }
    double boxCpu() const { return boxCpu_; }

    void reported(const zelvo::SessionReport& report, const zelvo::ComposedMessage& box) override {
        stamp();
        if (box.icon == zelvo::MessageIcon::Warning) {
            std::fprintf(stderr, "the CLI view's box: %s\n", box.text.c_str());
        }
        inner_.reported(report, box);
    }
    void alert(const std::string& text, zelvo::MessageIcon icon) override {
        stamp();
        std::fprintf(stderr, "the CLI view's box: %s\n", text.c_str());
        inner_.alert(text, icon);
    }
    void notice(const std::string& text) override { inner_.notice(text); }
    void operationStarted(const zelvo::OperationStart& start) override {
        inner_.operationStarted(start);
    }
    void statusChanged(const std::string& status) override { inner_.statusChanged(status); }
    void workProgressed(const zelvo::WorkProgress& progress) override {
        inner_.workProgressed(progress);
    }
    void operationEnded(const zelvo::OperationResult& result) override {
        inner_.operationEnded(result);
    }
    void stateChanged() override { inner_.stateChanged(); }
    void repaint() override { inner_.repaint(); }
    void loaderStateChanged(bool running) override { inner_.loaderStateChanged(running); }
    void busyChanged(bool busy) override { inner_.busyChanged(busy); }
    [[noreturn]] void cannotGoOn() override { inner_.cannotGoOn(); }

private:
    void stamp() {
        if (!boxAt_) {
            boxAt_ = SteadyClock::now();
            boxCpu_ = cpuSeconds();
        }
    }

    zelvo::cli::TerminalView& inner_;
    std::optional<SteadyClock::time_point> boxAt_;
    double boxCpu_ = 0;
};

/// kChip at the clock of `rate` writing the bench's write file, as zelvo-cli selects it from the
/// chip definition `config` reads; nullopt, with the reason in `failure`, when it selects none.
std::optional<zelvo::SessionSelection> cliSelection(const Bench& bench,
                                                    const zelvo::DialogConfig& config,
                                                    std::uint32_t rate, std::string& failure) {
    zelvo::SelectionRequest request;
    request.chip = kChip;
    request.clock = clockName(rate);
    request.writeFile = bench.writeFile.string();
    auto resolved = zelvo::resolveSelection(zelvo::chipDefinitionPath(config.dataDirs), request);
    if (const auto* refused = std::get_if<zelvo::SelectionRefusal>(&resolved)) {
        failure = refused->reason;
        return std::nullopt;
    }
    return std::get<zelvo::SessionSelection>(std::move(resolved));
}

Run runCliView(Bench& bench, std::uint32_t rate) {
    const fs::path runDir = bench.newRunDir("cli-view");
    Simulator sim(bench.programDir, runDir, rate);
    if (!sim.ready()) {
        return failed("zelvo-sim did not start: " + sim.output());
    }
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> sink(std::fopen("/dev/null", "w"),
                                                               &std::fclose);
    if (!sink) {
        return failed("cannot open /dev/null");
    }
    const std::unique_ptr<zelvo::SerialPort> systemPort = zelvo::makeSystemSerialPort();
    zelvo::TracingSerialPort tracing(*systemPort, nullptr);
    zelvo::CountingSerialPort counting(tracing);
    zelvo::cli::OutputSettings settings;
    settings.out = sink.get();
    settings.err = sink.get();
    zelvo::cli::TerminalView terminal(settings, [&counting] { return counting.bytesMoved(); });
    StampingHost host(terminal);
    // The selection as zelvo-cli makes it.
    const zelvo::DialogConfig config = bench.config(sim.link());
    std::string refused;
    const auto selection = cliSelection(bench, config, rate, refused);
    if (!selection) {
        return failed("the CLI view did not take the chip or the Speed entry: " + refused);
    }
    zelvo::FlashSession session(host, zelvo::systemClock(), counting, config.sessionConfig());
    session.select(*selection);

    if (!session.run(zelvo::Operation::Download).ok()) {
        return failed("the CLI view's download did not end OK");
    }
    const std::size_t before = session.reports().size();
    host.arm();
    const double cpuStart = cpuSeconds();
    const auto start = SteadyClock::now();
    const bool ok = session.run(zelvo::Operation::WriteVerify).ok();
    if (!ok || !host.boxAt() || !oneSuccess(session, before, zelvo::msg::WriteVerifyName)) {
        return failed("the CLI view's write-verify did not end OK");
    }
    Run r;
    r.seconds = std::chrono::duration<double>(*host.boxAt() - start).count();
    r.cpu = host.boxCpu() - cpuStart;
    terminal.finish();
    session.end();
    r.failure = sim.stopAndCheck(bench.image);
    r.ok = r.failure.empty();
    return r;
}

/// zelvo-cli with `steps` on a fresh simulator: seconds from its start to its exit, or a failure.
std::optional<double> runCliSteps(Bench& bench, std::uint32_t rate,
                                  const std::vector<std::string>& steps, bool checkFlash,
                                  std::string& failure) {
    const fs::path runDir = bench.newRunDir("zelvo-cli");
    Simulator sim(bench.programDir, runDir, rate);
    if (!sim.ready()) {
        failure = "zelvo-sim did not start: " + sim.output();
        return std::nullopt;
    }
    std::vector<std::string> args = {"--chip", kChip,      "--clock", clockName(rate),
                                     "--port", sim.link(), "--write", bench.writeFile.string()};
    args.insert(args.end(), steps.begin(), steps.end());
    const auto start = SteadyClock::now();
    const zelvo::test::RunResult cli = zelvo::test::runProgram(
        bench.programDir / "zelvo-cli", args, bench.root, kChildLimit, {"LANG=C", "LC_ALL=C"});
    const double seconds = secondsSince(start);
    writeFile(runDir / "cli.out", cli.out + cli.err);
    if (cli.status != 0) {
        failure =
            "zelvo-cli ended with status " + std::to_string(cli.status) + ":\n" + cli.out + cli.err;
        return std::nullopt;
    }
    if (checkFlash) {
        failure = sim.stopAndCheck(bench.image);
        if (!failure.empty()) {
            return std::nullopt;
        }
    }
    return seconds;
}

Run runCliProgram(Bench& bench, std::uint32_t rate) {
    std::string failure;
    const auto whole = runCliSteps(bench, rate, {"download", "write-verify"}, true, failure);
    if (!whole) {
        return failed(failure);
    }
    const auto downloadOnly = runCliSteps(bench, rate, {"download"}, false, failure);
    if (!downloadOnly) {
        return failed(failure);
    }
    Run r;
    r.ok = true;
    r.whole = *whole;
    r.downloadOnly = *downloadOnly;
    r.seconds = *whole - *downloadOnly;
    return r;
}

/// The image made by the product's own preparation (kChip at the clock of `rate`), before any
/// timed run; empty when it was made as expected, else why not.
std::string prepareImage(Bench& bench, std::uint32_t rate) {
    const std::unique_ptr<zelvo::SerialPort> port = zelvo::makeSystemSerialPort();
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> sink(std::fopen("/dev/null", "w"),
                                                               &std::fclose);
    zelvo::cli::OutputSettings settings;
    settings.out = sink.get();
    settings.err = sink.get();
    zelvo::cli::TerminalView view(settings, [] { return std::uint64_t{0}; });
    const zelvo::DialogConfig config = bench.config((bench.root / "no-port").string());
    std::string refused;
    const auto selection = cliSelection(bench, config, rate, refused);
    if (!selection) {
        return "the chip definition selects no " + std::string(kChip) + ": " + refused;
    }
    zelvo::FlashSession session(view, zelvo::systemClock(), *port, config.sessionConfig());
    session.select(*selection);
    const bool made = session.PrepareImage(false);
    session.end();
    fs::path imagePath = bench.writeFile;
    imagePath.replace_extension(".BIN");
    if (!made || readFile(imagePath) != bench.image) {
        return "the image " + imagePath.string() + " was not made as expected";
    }
    return {};
}

std::string loadAverage() {
    const std::string text = readFile("/proc/loadavg");
    std::istringstream in(text);
    std::string one;
    std::string five;
    in >> one >> five;
    return one + " " + five;
}

std::vector<std::uint32_t> parseRates(const std::string& text) {
    std::vector<std::uint32_t> rates;
    std::istringstream in(text);
    std::string item;
    while (std::getline(in, item, ',')) {
        const unsigned long rate = std::strtoul(item.c_str(), nullptr, 10);
        if (rate == 0 || rate > 4'000'000) {
            return {};
        }
        rates.push_back(static_cast<std::uint32_t>(rate));
    }
    return rates;
}

int usage() {
    std::fprintf(stderr, "usage: window_bench [--rates R,R...] [--repeat N] [--program-dir DIR] "
                         "[--keep]\n"
                         "                    [--only window,cli-view,zelvo-cli]\n");
    return 2;
}

/// "1.234 1.240 1.251" for the runs' figures.
std::string runList(const std::vector<double>& values) {
    std::string text;
    char buffer[32];
    for (const double v : values) {
        std::snprintf(buffer, sizeof buffer, "%s%.3f", text.empty() ? "" : " ", v);
        text += buffer;
    }
    return text;
}

struct RateResult {
    std::uint32_t rate = 0;
    std::vector<double> window, windowCpu, windowPaints, cliView, cliViewCpu, whole, downloadOnly,
        difference;
};

void printRate(const RateResult& r) {
    const double w = median(r.window);
    const double c = median(r.cliView);
    const double d = median(r.difference);
    const double dataFloor = static_cast<double>(kFlashBytes) * 10.0 / r.rate;
    std::printf("\n%u bit/s: Write + Verify of %zu bytes; their own line time alone %.3f s\n",
                r.rate, kFlashBytes, dataFloor);
    std::printf("  %-24s %8s %8s  %s\n", "", "median s", "cpu s", "runs s");
    const auto row = [](const char* name, const std::vector<double>& runs,
                        const std::vector<double>* cpu) {
        if (runs.empty()) {
            return;
        }
        char cpuText[16] = "";
        if (cpu != nullptr) {
            std::snprintf(cpuText, sizeof cpuText, "%.3f", median(*cpu));
        }
        std::printf("  %-24s %8.3f %8s  %s\n", name, median(runs), cpuText, runList(runs).c_str());
    };
    row("window", r.window, &r.windowCpu);
    row("CLI view", r.cliView, &r.cliViewCpu);
    row("zelvo-cli whole", r.whole, nullptr);
    row("zelvo-cli download", r.downloadOnly, nullptr);
    row("zelvo-cli difference", r.difference, nullptr);
    if (!r.windowPaints.empty()) {
        std::printf("  the window drew its progress bar %.0f times during the run\n",
                    median(r.windowPaints));
    }
    if (w > 0 && c > 0) {
        const double ratio = w / c;
        // Runs of the same repetition ran back to back, under about the same load.
        std::vector<double> pairs;
        for (std::size_t i = 0; i < std::min(r.window.size(), r.cliView.size()); ++i) {
            pairs.push_back(r.window[i] / r.cliView[i]);
        }
        std::printf("  window / CLI view of each repetition: %s\n", runList(pairs).c_str());
        std::printf("  ratio window / CLI view %.4f", ratio);
        if (d > 0) {
            std::printf(", window / zelvo-cli difference %.4f", w / d);
        }
        std::printf("\n  goal: window / CLI view <= %.2f: %s\n", kGoal,
                    ratio <= kGoal ? "met" : "MISSED");
    }
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::uint32_t> rates = {115200, 921600};
    int repeat = 3;
    bool keep = false;
    std::vector<std::string> fronts = {"window", "cli-view", "zelvo-cli"};
    fs::path sourceDir = ZELVO_BENCH_PROGRAM_DIR;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--rates" && hasValue) {
            rates = parseRates(argv[++i]);
        } else if (arg == "--repeat" && hasValue) {
            repeat = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--program-dir" && hasValue) {
            sourceDir = argv[++i];
        } else if (arg == "--keep") {
            keep = true;
        } else if (arg == "--only" && hasValue) {
            fronts.clear();
            std::istringstream list(argv[++i]);
            for (std::string front; std::getline(list, front, ',');) {
                fronts.push_back(front);
            }
        } else {
            return usage();
        }
    }
    const auto runs = [&fronts](const char* front) {
        return std::find(fronts.begin(), fronts.end(), front) != fronts.end();
    };
    if (rates.empty() || (!runs("window") && !runs("cli-view") && !runs("zelvo-cli"))) {
        return usage();
    }

    Bench bench;
    std::string pattern = (fs::temp_directory_path() / "zelvo-window-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    bench.root = pattern;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
        // The toolkit wants a private runtime folder; one in the bench's folder will do.
        const fs::path runtime = bench.root / "runtime";
        fs::create_directories(runtime);
        fs::permissions(runtime, fs::perms::owner_all);
        qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString(runtime.string()));
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Zelvo"));
    QApplication::setDesktopFileName(QStringLiteral("zelvo"));
    if (qEnvironmentVariableIsEmpty("QT_STYLE_OVERRIDE")) {
        QApplication::setStyle(QStringLiteral("Fusion"));
    }
    QApplication::setWindowIcon(zelvo::gui::appIcon());

    bench.programDir = bench.root / "bin";
    bool copied = true;
    try {
        zelvo::test::copyProgramDirectory(sourceDir, bench.programDir);
    } catch (const fs::filesystem_error&) {
        copied = false;
    }
    const auto chipDef = benchChipDefinition(readFile(bench.programDir / "CHIPDEF.INI"), rates);
    if (!copied || !chipDef || !fs::exists(bench.programDir / "zelvo-cli") ||
        !fs::exists(bench.programDir / "zelvo-sim")) {
        std::fprintf(stderr, "%s is not a program directory with %s in its CHIPDEF.INI\n",
                     sourceDir.c_str(), kChip);
        return 1;
    }
    writeFile(bench.programDir / "CHIPDEF.INI", *chipDef);
    bench.image = benchImage();
    bench.writeFile = bench.root / "full.mhx";
    if (!writeFile(bench.writeFile, sRecordFile(bench.image))) {
        std::fprintf(stderr, "cannot write %s\n", bench.writeFile.c_str());
        return 1;
    }
    if (const std::string why = prepareImage(bench, rates.front()); !why.empty()) {
        std::fprintf(stderr, "%s\n", why.c_str());
        return 1;
    }

    std::printf("Write + Verify on %s (384 KiB, every block holds data), zelvo-sim --pace\n",
                kChip);
    std::printf("window: WindowSession on the %s platform; CLI view: TerminalView to /dev/null\n",
                qPrintable(QApplication::platformName()));
    std::printf("timed: click to result box (in-process); zelvo-cli: `download write-verify` "
                "minus `download`\n");
    std::printf(
        "image made once beforehand: no converter and no 1000 ms pause in any timed part\n");
    std::printf("median of %d runs; folder %s; load average %s; %u CPUs\n", repeat,
                bench.root.c_str(), loadAverage().c_str(), std::thread::hardware_concurrency());
    std::fflush(stdout);

    bool allOk = true;
    bool goalMet = true;
    for (const std::uint32_t rate : rates) {
        RateResult result;
        result.rate = rate;
        for (int k = 0; k < repeat && allOk; ++k) {
            const auto report = [&](const char* what, const Run& r) {
                if (!r.ok) {
                    std::fprintf(stderr, "%u bit/s, %s: %s\n", rate, what, r.failure.c_str());
                    allOk = false;
                }
                return r.ok;
            };
            // The two in-process front ends take turns going first.
            for (int turn = 0; turn < 2 && allOk; ++turn) {
                if ((turn + k) % 2 == 0 && runs("window")) {
                    const Run w = runWindow(bench, rate);
                    if (report("window", w)) {
                        result.window.push_back(w.seconds);
                        result.windowCpu.push_back(w.cpu);
                        result.windowPaints.push_back(w.paints);
                    }
                } else if ((turn + k) % 2 == 1 && runs("cli-view")) {
                    const Run c = runCliView(bench, rate);
                    if (report("CLI view", c)) {
                        result.cliView.push_back(c.seconds);
                        result.cliViewCpu.push_back(c.cpu);
                    }
                }
            }
            if (!allOk || !runs("zelvo-cli")) {
                continue;
            }
            const Run p = runCliProgram(bench, rate);
            if (report("zelvo-cli", p)) {
                result.whole.push_back(p.whole);
                result.downloadOnly.push_back(p.downloadOnly);
                result.difference.push_back(p.seconds);
            }
            std::fprintf(stderr, "%u bit/s: run %d of %d done\n", rate, k + 1, repeat);
        }
        if (!allOk) {
            break;
        }
        printRate(result);
        goalMet = goalMet && !result.window.empty() && !result.cliView.empty() &&
                  median(result.window) <= kGoal * median(result.cliView);
    }
    std::printf("\nload average at end %s\n", loadAverage().c_str());
    if (allOk && runs("window") && runs("cli-view")) {
        std::printf("goal at every rate: %s\n", goalMet ? "met" : "MISSED");
    }
    if (keep || !allOk) {
        std::printf("kept %s\n", bench.root.c_str());
    } else {
        std::error_code ignored;
        fs::remove_all(bench.root, ignored);
    }
    return allOk ? 0 : 1;
}
