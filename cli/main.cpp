// zelvo-cli: the window's operations from a terminal or a script.
//
//   zelvo-cli chips [--chipdef FILE]
//   zelvo-cli ports
//   zelvo-cli --chip NAME [--clock TEXT] --port PORT [--write FILE] [--lang en|ja]
//             [--trace FILE] [--json] STEP...
//
// Exit status: 0 when every step ended with its OK result, 1 after an error, an NG result or a
// fatal error, 2 for bad usage, 128 + the signal's number after SIGINT, SIGTERM or SIGHUP.

#include "app/writer_dialog.h"
#include "chipdef/profile.h"
#include "cli/chip_list.h"
#include "cli/counting_serial_port.h"
#include "cli/json_line.h"
#include "cli/step.h"
#include "cli/step_runner.h"
#include "cli/terminal_view.h"
#include "cli/tracing_serial_port.h"
#include "messages/temporary_files.h"
#include "platform/child_process.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/port_names.h"
#include "platform/program_locations.h"
#include "platform/serial_port_list.h"

#include <CLI/CLI.hpp>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace zelvo::cli {
namespace {

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

struct Options {
    std::string chip;
    std::optional<std::string> clock;
    std::string port;
    std::optional<std::string> writeFile;
    std::string language;
    std::optional<std::string> traceFile;
    bool json = false;
    std::vector<std::string> steps;
    std::optional<std::string> chipDef;
};

int usageError(const std::string& text) {
    std::fprintf(stderr, "zelvo-cli: %s\nRun with --help for more information.\n", text.c_str());
    return kExitUsage;
}

int failure(const std::string& text) {
    std::fprintf(stderr, "zelvo-cli: %s\n", text.c_str());
    return kExitFailed;
}

std::string joined(const std::vector<std::string>& texts, const char* separator) {
    std::string all;
    for (const std::string& t : texts) {
        all += (all.empty() ? "" : separator) + t;
    }
    return all;
}

// ---- chips and ports ------------------------------------------------------------------------

/// What the window of this copy of the program is given, apart from the language and the port.
DialogConfig installationConfig() {
    ProgramLocations where = locateProgram();
    DialogConfig config;
    config.programDir = std::move(where.programDir);
    config.toolDir = std::move(where.toolDir);
    config.dataDirs = std::move(where.dataDirs);
    return config;
}

int listChips(const Options& options) {
    const std::string path =
        options.chipDef ? absolutePath(*options.chipDef) : windowChipDefPath(installationConfig());
    const auto chips = readChipList(path);
    if (!chips) {
        return failure("cannot read " + path);
    }
    for (const ChipEntry& chip : *chips) {
        std::printf("%s\n", chipLine(chip).c_str());
    }
    return 0;
}

std::string orDash(const std::string& text) {
    return text.empty() ? "-" : text;
}

int listPorts() {
    for (const SerialPortInfo& port : listSerialPorts()) {
        const std::string usb = port.vendorId.empty() && port.productId.empty()
                                    ? "-"
                                    : orDash(port.vendorId) + ":" + orDash(port.productId);
        std::printf("%s\t%s\t%s\t%s\t%s\n", port.device.c_str(), orDash(port.stableName).c_str(),
                    usb.c_str(), orDash(port.serialNumber).c_str(), orDash(port.product).c_str());
    }
    return 0;
}

// ---- stop signals ---------------------------------------------------------------------------
//
// SIGINT (Ctrl-C), SIGTERM and SIGHUP stop a run. The handler notes the signal: the run stops at
// the controller's next call into its view (after every byte on the line, at every change of the
// controls, before a message is shown), where the progress line can be finished, the temporary
// files deleted and the port closed with the program in a known state. While the image is being
// made the controller is waiting for the batch runner, which leads a process group of its own
// with the converter in it: the handler ends that group too, so that the wait is over and the
// stop can take place (a Ctrl-C on the terminal reaches only the terminal's foreground group,
// which the batch runner is not in). A second signal before that point ends the process from the
// handler itself, with async-signal-safe calls only: SIGKILL to the batch runner's group,
// unlink() of the temporary files by the full paths noted when the run's folder was made, rmdir()
// of that folder, and _exit().

volatile std::sig_atomic_t gStopSignal = 0;

constexpr std::size_t kPathBytes = 4096;
char gTemporaryPaths[kTemporaryFiles.size()][kPathBytes] = {};
char gRunFolder[kPathBytes] = {};

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void onStopSignal(int signal) {
    if (gStopSignal == 0) {
        gStopSignal = signal;
        stopChildGroups();
        return;
    }
    killChildGroups();
    for (const char* path : gTemporaryPaths) {
        if (path[0] != '\0') {
            ::unlink(path);
        }
    }
    if (gRunFolder[0] != '\0') {
        ::rmdir(gRunFolder); // only when empty, like the normal end
    }
    const char lineEnd = '\n'; // a progress line drawn in place ends here
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, &lineEnd, 1);
    ::_exit(128 + gStopSignal);
}

/// Notes the full paths of the temporary files in the run's folder `runFolder` and the folder
/// itself, with the stop signals held back meanwhile so that the handler never sees half a path.
void noteTemporaryPaths(const std::string& runFolder) {
    sigset_t stops;
    sigset_t previous;
    sigemptyset(&stops);
    for (const int signal : kStopSignals) {
        sigaddset(&stops, signal);
    }
    ::sigprocmask(SIG_BLOCK, &stops, &previous);
    const auto note = [](char* slot, const std::string& path) {
        if (path.size() < kPathBytes) {
            path.copy(slot, path.size());
            slot[path.size()] = '\0';
        }
    };
    for (std::size_t i = 0; i < kTemporaryFiles.size(); ++i) {
        note(gTemporaryPaths[i], runFolder + std::string(kTemporaryFiles[i]));
    }
    note(gRunFolder, runFolder);
    ::sigprocmask(SIG_SETMASK, &previous, nullptr);
}

/// Installs the handler for the stop signals, except for a signal that was ignored when the
/// program started (a run started with nohup or in the background of a shell without job
/// control keeps ignoring it).
void catchStopSignals() {
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    for (const int signal : kStopSignals) {
        sigaddset(&action.sa_mask, signal);
    }
    // Restarted system calls: the code below the view does not expect EINTR from its streams.
    action.sa_flags = SA_RESTART;
    for (const int signal : kStopSignals) {
        struct sigaction previous {};
        if (::sigaction(signal, nullptr, &previous) == 0 && previous.sa_handler != SIG_IGN) {
            ::sigaction(signal, &action, nullptr);
        }
    }
}

const char* signalName(int signal) {
    switch (signal) {
    case SIGINT:
        return "SIGINT";
    case SIGTERM:
        return "SIGTERM";
    case SIGHUP:
        return "SIGHUP";
    default:
        return "a signal";
    }
}

/// The terminal view as the controller sees it, with a look at the stop signal at every call
/// that comes between two steps of an operation.
class StoppableView final : public View {
public:
    StoppableView(TerminalView& inner, std::function<void(int)> stop)
        : inner_(inner), stop_(std::move(stop)) {}

    /// Stops the run now when a stop signal came.
    void check() {
        if (gStopSignal != 0) {
            stop_(gStopSignal);
        }
    }

    void controlsChanged() override {
        check();
        inner_.controlsChanged();
    }
    void repaint() override {
        check();
        inner_.repaint();
    }
    void showMessage(const std::string& text, MessageIcon icon) override {
        // A conversion that the stop cut short would otherwise be reported as a wrong file.
        check();
        inner_.showMessage(text, icon);
    }
    std::optional<std::string> askOpenFile(const FileDialogRequest& request) override {
        return inner_.askOpenFile(request);
    }
    std::optional<std::string> askSaveFile(const FileDialogRequest& request) override {
        return inner_.askSaveFile(request);
    }
    void showNotice(const std::string& text) override { inner_.showNotice(text); }
    void setBusyCursor(bool busy) override { inner_.setBusyCursor(busy); }
    void showAboutBox() override { inner_.showAboutBox(); }
    [[noreturn]] void endProcess(int status) override { inner_.endProcess(status); }

private:
    TerminalView& inner_;
    std::function<void(int)> stop_;
};

// ---- steps ----------------------------------------------------------------------------------

/// The COM list entry a "COM1".."COM4" argument selects, or -1.
int comListIndex(const std::string& text) {
    if (text.size() != 4 || !equalsIgnoreCase(text.substr(0, 3), "com") || text[3] < '1' ||
        text[3] > '4') {
        return -1;
    }
    return text[3] - '1';
}

int runSteps(Options& options) {
    if (options.chip.empty()) {
        return usageError("--chip NAME is required with steps (zelvo-cli chips lists the names)");
    }
    if (options.port.empty()) {
        return usageError("--port COMn or --port DEVICE is required with steps");
    }
    StepParse plan = parseSteps(options.steps);
    if (!plan.error.empty()) {
        return usageError(plan.error);
    }
    for (const Step& step : plan.steps) {
        if (usesWriteFile(step.kind) && (!options.writeFile || options.writeFile->empty())) {
            return usageError(step.name + " needs --write FILE (the S-record file to program)");
        }
    }
    std::string device = resolvePortArgument(options.port);
    if (device.empty()) {
        return usageError("--port takes COMn or a device path (/dev/... or ./...), not \"" +
                          options.port + "\"");
    }
    // The operations make the program directory current: every path of the command line is
    // taken relative to where the user started the program, before that happens.
    device = absolutePath(device);
    for (Step& step : plan.steps) {
        if (step.kind == StepKind::Copy) {
            step.outFile = absolutePath(step.outFile);
        }
    }

    const std::optional<std::string> writeFile =
        !options.writeFile || options.writeFile->empty()
            ? std::nullopt
            : std::optional(absolutePath(*options.writeFile));
    const std::optional<std::string> tracePath =
        options.traceFile ? std::optional(absolutePath(*options.traceFile)) : std::nullopt;

    // A reader of the output that goes away (a pager, "| head") must not kill the process in
    // the middle of writing the flash: the output is lost, the operation runs to its end.
    std::signal(SIGPIPE, SIG_IGN);

    const std::unique_ptr<SerialPort> systemPort = makeSystemSerialPort();
    TracingSerialPort tracing(*systemPort, nullptr);
    CountingSerialPort counting(tracing);

    OutputSettings settings;
    settings.json = options.json;
    settings.terminal = ::isatty(STDERR_FILENO) == 1;
    TerminalView view(settings, [&counting] { return counting.bytesMoved(); });
    view.setBeforeExit([&tracing] { tracing.flush(); });

    DialogConfig config = installationConfig();
    const std::string programDir = config.programDir;
    catchStopSignals();
    // Nothing of the window's remembered selections reaches a scripted run, and nothing of the
    // run reaches the window's: the command line says everything it uses.
    config.rememberSettings = false;
    config.language = options.language.empty()   ? userInterfaceLanguage()
                      : options.language == "ja" ? Language::Japanese
                                                 : Language::English;
    config.portNamer = [device](int) { return device; };
    std::FILE* trace = nullptr;
    // The end of a stopped run: the progress line finished as it stands, the temporary files
    // deleted, the port closed, the trace complete.
    WriterDialog* running = nullptr;
    const auto stop = [&view, &running, &trace, &tracing, &options](int signal) {
        view.finish();
        const int status = 128 + signal;
        // A copy cut short: where its data is.
        const std::string detail = running != nullptr ? running->pendingFatalDetail() : "";
        if (options.json) {
            JsonLine line;
            line.field("event", "stopped")
                .field("signal", signalName(signal))
                .field("status", status);
            if (!detail.empty()) {
                line.field("detail", detail);
            }
            std::printf("%s\n", line.str().c_str());
        }
        view.note(std::string("stopped by ") + signalName(signal));
        if (!detail.empty()) {
            view.note(detail);
        }
        if (running != nullptr) {
            running->removeWorkFiles();
            running->link().Close();
        }
        if (trace != nullptr) {
            tracing.setOutput(nullptr);
            std::fclose(trace);
        }
        std::fflush(stdout);
        std::fflush(stderr);
        std::exit(status);
    };
    StoppableView stoppable(view, stop);
    WriterDialog dialog(stoppable, systemClock(), counting, std::move(config));
    running = &dialog;
    // The run's own folder: made now, so that a stop signal knows what to remove, and removed
    // on every way out of this function.
    noteTemporaryPaths(dialog.WorkDir());
    struct RemoveRunFolder {
        WriterDialog& dialog;
        ~RemoveRunFolder() { dialog.removeWorkFiles(); }
    } removeRunFolder{dialog};
    view.attach(dialog);
    // The window's initialisation only reads: until the selections below nothing is written, so
    // a chip or clock that is not there is still a usage error with nothing run.
    dialog.initialize();

    const auto chips = readChipList(dialog.ChipDefPath);
    if (!chips) {
        return failure("cannot read " + dialog.ChipDefPath);
    }
    const int chipIndex = findChip(*chips, options.chip);
    if (chipIndex < 0) {
        std::vector<std::string> names;
        for (const ChipEntry& c : *chips) {
            names.push_back(c.name);
        }
        return usageError("no chip \"" + options.chip + "\" in " + dialog.ChipDefPath +
                          " (chips: " + joined(names, ", ") + ")");
    }
    const ChipEntry& chip = (*chips)[static_cast<std::size_t>(chipIndex)];
    int speedIndex = chip.speeds.empty() ? -1 : 0;
    if (!options.clock && chip.speeds.size() > 1) {
        // Which loader and line rate go with the board's crystal is not ours to guess.
        return usageError("--clock is required for " + chip.name +
                          " (clocks: " + joined(chip.speeds, ", ") + ")");
    }
    if (options.clock) {
        speedIndex = -1;
        for (std::size_t i = 0; i < chip.speeds.size() && speedIndex < 0; ++i) {
            if (equalsIgnoreCase(chip.speeds[i], *options.clock)) {
                speedIndex = static_cast<int>(i);
            }
        }
        if (speedIndex < 0) {
            return usageError("no clock \"" + *options.clock + "\" for " + chip.name +
                              " (clocks: " + joined(chip.speeds, ", ") + ")");
        }
    }

    if (tracePath) {
        trace = std::fopen(tracePath->c_str(), "w");
        if (trace == nullptr) {
            return failure("cannot create the trace file " + *tracePath);
        }
        std::fprintf(trace, "# zelvo-cli trace: seconds since start, > to the chip, < from it\n");
        tracing.setOutput(trace);
    }
    setCurrentDirectory(programDir);

    // The user's selections, in the order the window takes them.
    dialog.controls().cpu.selection = chipIndex;
    dialog.onCpuSelectionChanged();
    if (speedIndex >= 0) {
        dialog.controls().speed.selection = speedIndex;
        dialog.onSpeedSelectionChanged();
    }
    if (const int com = comListIndex(options.port); com >= 0) {
        dialog.controls().com.selection = com;
        dialog.onComSelectionChanged();
    }
    if (writeFile) {
        dialog.controls().writeFile = *writeFile;
        dialog.onWriteFileFocusLost();
    }

    StepRunner runner(dialog, view);
    int status = 0;
    for (std::size_t i = 0; i < plan.steps.size(); ++i) {
        if (!runner.run(plan.steps[i])) {
            status = kExitFailed;
            std::vector<std::string> rest;
            for (std::size_t k = i + 1; k < plan.steps.size(); ++k) {
                rest.push_back(plan.steps[k].name);
            }
            if (!rest.empty()) {
                view.note(plan.steps[i].name + " did not end OK; not run: " + joined(rest, " "));
            }
            break;
        }
    }
    // A signal after the last call into the view still stops the run as a stopped run.
    stoppable.check();
    view.finish();
    dialog.shutdown();
    if (trace != nullptr) {
        tracing.setOutput(nullptr);
        std::fclose(trace);
    }
    return status;
}

const char* const kStepHelp = R"(Steps (run in order, each as its button in the window):
  download                  send the loader and switch to its line rate
  erase                     erase the whole flash
  blank-check               check that the flash is blank
  write-verify              write the Write File and verify it
  read-compare              read the flash back and compare it with the Write File
  auto                      image, download, erase, blank check and write in one go
  copy START END OUTFILE    copy flash START..END into an S-record file (hexadecimal
                            addresses: FF0000H, 0xff0000 or ff0000)
erase, blank-check, write-verify, read-compare and copy need a download or auto before them.
Exit status: 0 when every step ended OK, 1 after an error, an NG result or a fatal error,
2 for bad usage.)";

int run(int argc, char** argv) {
    Options options;
    CLI::App app{"Programs microcontroller flash over a serial line: the window's operations "
                 "from a terminal.",
                 "zelvo-cli"};
    app.set_version_flag("--version", versionLine());
    app.add_option("--chip", options.chip, "chip, as the CPU list names it (any letter case)")
        ->type_name("NAME");
    app.add_option("--clock", options.clock,
                   "clock, as the Speed list shows it (any letter case); required when the "
                   "chip has more than one")
        ->type_name("TEXT");
    app.add_option("--port", options.port, "COMn (see ZELVO_COMn) or a device path")
        ->type_name("PORT");
    app.add_option("--write", options.writeFile, "the Write File (S-record file)")
        ->type_name("FILE");
    app.add_option("--lang", options.language, "language of the texts (default: from the locale)")
        ->check(CLI::IsMember({"en", "ja"}));
    app.add_option("--trace", options.traceFile, "write every byte on the line to FILE")
        ->type_name("FILE");
    app.add_flag("--json", options.json, "one JSON object per event on standard output");
    app.add_option("steps", options.steps, "the steps to run")->type_name("STEP");
    app.footer(kStepHelp);

    CLI::App* chips = app.add_subcommand("chips", "list the chips: CPU, Start, End, Bytes, clocks");
    chips
        ->add_option("--chipdef", options.chipDef,
                     "chip definition file (default: CHIPDEF.INI of the program directory)")
        ->type_name("FILE");
    CLI::App* ports = app.add_subcommand("ports", "list the serial devices");
    app.require_subcommand(0, 1);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int code = app.exit(e);
        return code == 0 ? 0 : kExitUsage;
    }

    const bool stepOptions = !options.chip.empty() || options.clock || !options.port.empty() ||
                             options.writeFile || !options.language.empty() || options.traceFile ||
                             options.json || !options.steps.empty();
    if (chips->parsed() || ports->parsed()) {
        if (stepOptions) {
            return usageError(std::string(chips->parsed() ? "chips" : "ports") +
                              " takes none of the step options");
        }
        return chips->parsed() ? listChips(options) : listPorts();
    }
    if (options.steps.empty() && options.chip.empty() && options.port.empty()) {
        std::fputs(app.help().c_str(), stderr);
        return kExitUsage;
    }
    return runSteps(options);
}

} // namespace
} // namespace zelvo::cli

int main(int argc, char** argv) {
    return zelvo::cli::run(argc, argv);
}
