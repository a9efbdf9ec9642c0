// zelvo-cli: the window's operations from a terminal or a script.
//
//   zelvo-cli chips [--chipdef FILE] [--json]
//   zelvo-cli ports
//   zelvo-cli report FILE [--by lot|station|operator|day]... [--csv]
//   zelvo-cli help [COMMAND]
//   zelvo-cli trace FILE...
//   zelvo-cli --chip NAME [--clock TEXT] --port PORT [--port PORT...] [--write FILE]
//             [--record FILE] [--operator TEXT] [--station TEXT] [--lot TEXT]
//             [--label TEXT] [--lang en|ja] [--trace FILE] [--json] [--no-reset]
//             [--allow-outside] [--serial-address ADDR --serial-format FORMAT
//             (--serial-counter FILE [--serial-start N] [--serial-step K] | --serial-list FILE)
//             [--serial-reuse-failed] [--serial-overlap]] STEP...
//
// Exit status: 0 when every step ended with its OK result (on every board) and was recorded, 1
// after an error, an NG result or a fatal error, 2 for bad usage, 3 when a record line could not
// be written at the end, 128 + the signal's number after SIGINT, SIGTERM or SIGHUP.

#include "chipdef/chip_list.h"
#include "chipdef/profile.h"
#include "chipdef/session_selection.h"
#include "cli/chip_list.h"
#include "cli/gang.h"
#include "cli/job_check.h"
#include "cli/job_file.h"
#include "cli/record_report.h"
#include "cli/terminal_view.h"
#include "cli/trace_command.h"
#include "common/json_line.h"
#include "common/temporary_files.h"
#include "messages/catalogue.h"
#include "ops/flash_session.h"
#include "ops/session_config.h"
#include "ops/version.h"
#include "platform/child_process.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/port_names.h"
#include "platform/program_locations.h"
#include "platform/serial_port_list.h"
#include "platform/stop_signals.h"
#include "platform/terminal.h"
#include "run/board_run.h"
#include "run/serial_numbers.h"
#include "run/step.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

namespace zelvo::cli {
namespace {

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

struct Options {
    std::string chip;
    std::optional<std::string> clock;
    std::vector<std::string> ports;
    std::optional<std::string> writeFile;
    std::optional<std::string> offset;
    std::optional<std::string> recordFile;
    // What the record says of the run beyond what the program can tell.
    std::optional<std::string> operatorName;
    std::optional<std::string> station;
    std::optional<std::string> lot;
    std::optional<std::string> label;
    std::string language;
    std::optional<std::string> traceFile;
    bool json = false;
    bool noReset = false;
    bool noReadBack = false;
    bool repeat = false;
    bool readOnce = false;
    bool allowOutside = false;
    // A serial number per board.
    std::optional<std::string> serialAddress;
    std::optional<std::string> serialFormat;
    std::optional<std::string> serialCounter;
    std::optional<std::string> serialList;
    std::optional<std::string> serialStart;
    std::optional<std::string> serialStep;
    bool serialReuseFailed = false;
    bool serialOverlap = false;
    std::vector<std::string> steps;
    // The subcommands' own arguments.
    std::optional<std::string> chipDef;
    bool chipsJson = false;
    std::string reportFile;
    ReportOptions report;
    std::vector<std::string> traceFiles;
    std::string helpCommand;
    // Set by `zelvo-cli job FILE`, not by an option: the job file the run comes from.
    std::string jobPath;
    std::string jobSha256;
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

int listChips(const Options& options) {
    const std::string path =
        options.chipDef ? absolutePath(*options.chipDef) : chipDefinitionPath(locateProgram());
    const auto chips = readChipList(path);
    if (!chips) {
        return failure("cannot read " + path);
    }
    for (const ChipEntry& chip : *chips) {
        std::printf("%s\n", (options.chipsJson ? chipJson(chip) : chipLine(chip)).c_str());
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
// SIGINT (Ctrl-C), SIGTERM and SIGHUP (on Windows Ctrl-C, Ctrl-Break and the console's closing)
// stop a run. The handler notes the request: the run stops at the session's next call into
// its host (after every byte on the line, at every change of the status, before a message is
// shown), where the progress line can be finished, the temporary files deleted and the port
// closed with the program in a known state. While the image is being made the controller is
// waiting for the batch runner, which leads a process group of its own with the converter in
// it: the handler ends that group too, so that the wait is over and the stop can take place (a
// Ctrl-C on the terminal reaches only the terminal's foreground group, which the batch runner
// is not in). A second request before that point ends the process from the handler itself,
// after deleting the temporary files by the full paths noted when the run's folder was made
// (platform/stop_signals.h).

// ---- steps ----------------------------------------------------------------------------------

/// The COM list entry a "COM1".."COM4" argument selects, or -1.
int comListIndex(const std::string& text) {
    return comListNumber(text) - 1;
}

/// An address as the user writes one: hexadecimal digits, either with "0x" before them or "H"
/// after them or neither ("FE0000H", "0xfe0000", "00FE0000"), at most FFFFFFH; nullopt for
/// anything else.
std::optional<std::uint32_t> parseAddressOption(std::string_view text) {
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
    } else if (!text.empty() && (text.back() == 'H' || text.back() == 'h')) {
        text.remove_suffix(1);
    }
    if (text.empty() || text.size() > 8) {
        return std::nullopt;
    }
    std::uint32_t value = 0;
    for (const char c : text) {
        const int digit = c >= '0' && c <= '9'   ? c - '0'
                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                 : -1;
        if (digit < 0) {
            return std::nullopt;
        }
        value = value * 16 + static_cast<std::uint32_t>(digit);
    }
    if (value > 0xFFFFFF) {
        return std::nullopt;
    }
    return value;
}

/// Each board's serial number: where it goes, how, and where it comes from.
struct SerialPlan {
    std::uint32_t address = 0;
    SerialFormat format;
    SerialSource source;
    bool overlap = false; ///< --serial-overlap: the number may replace the write file's data
};

/// What the command line asks for, checked and with its paths made absolute.
struct RunPlan {
    std::vector<Step> steps;
    std::vector<std::string> devices; ///< one per --port, in their order
    std::string writeFile;            ///< empty for none
    /// --offset: the Write File is raw binary, its first byte here.
    std::optional<std::uint32_t> binaryAddress;
    std::optional<std::string> tracePath;
    std::optional<std::string> recordPath;
    std::optional<SerialPlan> serial;
};

/// The image the session makes of a write file: beside it, with its name's extension (what
/// follows the last dot of the name; a dot that starts the name begins none) replaced by "BIN".
std::string imagePathOf(const std::string& writeFile) {
    const std::size_t slash = lastPathSeparator(writeFile);
    const std::size_t nameBegin = slash == std::string::npos ? 0 : slash + 1;
    const std::size_t dot = writeFile.rfind('.');
    const bool hasExtension = dot != std::string::npos && dot > nameBegin;
    return (hasExtension ? writeFile.substr(0, dot) : writeFile) + ".BIN";
}

/// A file that a run reads or writes, with the words that name it in a refusal.
struct PlannedFile {
    std::string shown;     ///< the option and the file as given: "--trace t.txt"
    std::string path;      ///< in full
    bool written = false;  ///< the run writes it (a trace, the record, a copy's output)
    std::size_t board = 0; ///< a copy's output: the board (from 1) whose flash it holds
};

/// Every file of the run: the write file with its image and the image's record, then what the
/// run writes: the record, each board's trace and each board's copies.
std::vector<PlannedFile> plannedFiles(const Options& options, const RunPlan& plan,
                                      const std::vector<std::string>& copyFiles) {
    std::vector<PlannedFile> files;
    if (!plan.writeFile.empty() && plan.binaryAddress) {
        // A raw binary's image is made in the run's own folder, from a copy of it.
        files.push_back({"--write " + *options.writeFile, plan.writeFile});
    } else if (!plan.writeFile.empty()) {
        const std::string& given = *options.writeFile;
        const std::string image = imagePathOf(given);
        files.push_back({"--write " + given, plan.writeFile});
        files.push_back(
            {"the image of --write " + given + " (" + image + ")", imagePathOf(plan.writeFile)});
        files.push_back({"the image's record of --write " + given + " (" + image + ".sha256)",
                         imagePathOf(plan.writeFile) + ".sha256"});
    }
    if (plan.recordPath) {
        files.push_back({"--record " + *options.recordFile, *plan.recordPath, true});
    }
    if (plan.serial && plan.serial->source.kind == SerialSource::Kind::Counter) {
        files.push_back(
            {"--serial-counter " + *options.serialCounter, plan.serial->source.path, true});
    } else if (plan.serial) {
        // The list itself is only read; its used values are appended beside it.
        files.push_back({"--serial-list " + *options.serialList, plan.serial->source.path});
        files.push_back({"the used values of --serial-list " + *options.serialList + " (" +
                             *options.serialList + ".used)",
                         plan.serial->source.path + ".used", true});
    }
    // Several boards write one file each where one was named: FILE-1, FILE-2, ...
    const bool gang = plan.devices.size() > 1;
    const auto eachBoard = [&](const std::string& shown, const std::string& given,
                               const std::string& path, bool copy) {
        for (std::size_t board = 1; board <= plan.devices.size(); ++board) {
            if (!gang) {
                files.push_back({shown + given, path, true, copy ? board : 0});
                continue;
            }
            files.push_back({shown + given + " (" + numberedPath(given, board) + " for --port " +
                                 options.ports[board - 1] + ")",
                             numberedPath(path, board), true, copy ? board : 0});
        }
    };
    if (plan.tracePath) {
        eachBoard("--trace ", *options.traceFile, *plan.tracePath, false);
    }
    std::size_t copy = 0;
    for (const Step& step : plan.steps) {
        if (step.kind == StepKind::Copy) {
            eachBoard("copy's OUTFILE ", copyFiles[copy++], step.outFile, true);
        }
    }
    return files;
}

/// The usage error for a file the run would write over, or append to, that is another of its
/// files: the same spelling, one reached through ".." or a link, a hard link to it. Nothing
/// has been written when it is refused. Copies of one board may name one file: the later
/// replaces the earlier, as asked.
std::optional<int> refuseClashingFiles(const std::vector<PlannedFile>& files) {
    std::vector<std::optional<FileIdentity>> identities;
    for (const PlannedFile& file : files) {
        identities.push_back(fileIdentity(file.path));
    }
    for (std::size_t i = 0; i < files.size(); ++i) {
        for (std::size_t j = 0; j < i && files[i].written; ++j) {
            if (files[i].board != 0 && files[i].board == files[j].board) {
                continue;
            }
            // A file whose folder cannot be looked up cannot be written either: only its
            // spelling can tell.
            const bool same = identities[i] && identities[j] ? *identities[i] == *identities[j]
                                                             : files[i].path == files[j].path;
            if (same) {
                return usageError(files[i].shown + " names the same file as " + files[j].shown +
                                  "; the run would destroy it");
            }
        }
    }
    return std::nullopt;
}

/// The usage error for a record or trace that is there but no regular file: a FIFO would hold
/// the run when it has done its work, with the port still taken; a device or a folder takes no
/// record.
std::optional<int> refuseIrregularOutputs(const std::vector<PlannedFile>& files) {
    for (const PlannedFile& file : files) {
        if (!file.written || file.board != 0) {
            continue; // a copy's output is the copy's to judge
        }
        const auto info = lookUpFile(file.path);
        if (info && !info->isRegular) {
            return usageError(file.shown + " is not a regular file (a FIFO, a device or a folder)");
        }
    }
    return std::nullopt;
}

bool anySerialOption(const Options& options) {
    return options.serialAddress || options.serialFormat || options.serialCounter ||
           options.serialList || options.serialStart || options.serialStep ||
           options.serialReuseFailed || options.serialOverlap;
}

/// A decimal number of --serial-start or --serial-step; nullopt for anything else.
std::optional<std::uint64_t> decimalOption(const std::string& text) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
    }
    return parseSerialNumber(text);
}

/// The serial options as a plan (none when none is given), or the usage error that refuses
/// them. What needs the chip is checked once it is chosen (refuseSerialPlace).
std::variant<std::optional<SerialPlan>, int> planSerial(const Options& options,
                                                        const std::vector<Step>& steps) {
    if (!anySerialOption(options)) {
        return std::optional<SerialPlan>();
    }
    if (!options.serialAddress || !options.serialFormat ||
        (!options.serialCounter && !options.serialList)) {
        return usageError("a serial number needs --serial-address ADDR, --serial-format FORMAT "
                          "and its source, --serial-counter FILE or --serial-list FILE");
    }
    if (options.serialCounter && options.serialList) {
        return usageError("--serial-counter and --serial-list are two sources; give one");
    }
    if (options.serialList && (options.serialStart || options.serialStep)) {
        return usageError("--serial-start and --serial-step belong to --serial-counter, not to "
                          "--serial-list");
    }
    SerialPlan serial;
    const auto address = parseAddressOption(*options.serialAddress);
    if (!address) {
        return usageError("--serial-address takes a flash address in hexadecimal, as FE0000H or "
                          "0xFE0000 (at most FFFFFFH), not \"" +
                          *options.serialAddress + "\"");
    }
    serial.address = *address;
    const auto format = parseSerialFormat(*options.serialFormat);
    if (!format) {
        return usageError("--serial-format takes u16le, u16be, u32le, u32be, u64le, u64be, "
                          "ascii-dec:N or ascii-hex:N (N characters, 1 to 64), not \"" +
                          *options.serialFormat + "\"");
    }
    serial.format = *format;
    const std::string& file = options.serialCounter ? *options.serialCounter : *options.serialList;
    if (file.empty()) {
        return usageError(
            std::string(options.serialCounter ? "--serial-counter" : "--serial-list") +
            " needs a file name");
    }
    serial.source.kind =
        options.serialCounter ? SerialSource::Kind::Counter : SerialSource::Kind::List;
    serial.source.path = absolutePath(file);
    serial.source.reuseFailed = options.serialReuseFailed;
    if (options.serialStart) {
        const auto start = decimalOption(*options.serialStart);
        if (!start) {
            return usageError("--serial-start takes a decimal number, not \"" +
                              *options.serialStart + "\"");
        }
        serial.source.start = *start;
    }
    if (options.serialStep) {
        const auto step = decimalOption(*options.serialStep);
        if (!step || *step == 0) {
            return usageError("--serial-step takes a decimal number from 1, not \"" +
                              *options.serialStep + "\"");
        }
        serial.source.step = *step;
    }
    serial.overlap = options.serialOverlap;
    const bool writes = std::any_of(steps.begin(), steps.end(), [](const Step& step) {
        return step.kind == StepKind::Auto || step.kind == StepKind::WriteVerify;
    });
    if (!writes) {
        return usageError("a serial number is written by auto or write-verify; the steps have "
                          "neither");
    }
    if (const std::string wrong = SerialAllocator(serial.source, serial.format).check();
        !wrong.empty()) {
        return usageError(wrong);
    }
    return std::optional<SerialPlan>(std::move(serial));
}

/// The serial number's place against the chosen chip and the write file: all its bytes in the
/// flash, and none on the write file's data unless --serial-overlap. The usage error that
/// refuses it, or nullopt.
std::optional<int> refuseSerialPlace(const SerialPlan& serial, const SessionConfig& config,
                                     const SessionSelection& selection) {
    const std::uint64_t first = serial.address;
    const std::uint64_t end = first + serial.format.bytes;
    const std::string place = "the serial number's " + std::to_string(serial.format.bytes) +
                              " bytes at " + spanListText({{first, end}});
    if (!imageOffsetsOf(serial.address, serial.format.bytes, selection.chip.StartAddress,
                        selection.chipName)) {
        return usageError(
            place + " are not all in the flash of " + selection.chipName + " (" +
            spanListText(flashSpans(selection.chip.StartAddress, selection.chipName)) + ")");
    }
    if (serial.overlap) {
        return std::nullopt;
    }
    const auto coverage = writeFileCoverage(imageRequestFor(config, selection));
    if (!coverage || !coverage->readable) {
        return std::nullopt; // the image's preparation refuses such a file and says why
    }
    for (const AddressSpan& data : coverage->data) {
        if (data.first < end && first < data.end) {
            return usageError(place + " lie on the write file's data (" +
                              spanListText(coverage->data) +
                              "); --serial-overlap lets the number replace it");
        }
    }
    return std::nullopt;
}

/// The plan of a run, or the usage error that refuses it (nothing run).
std::variant<RunPlan, int> planRun(const Options& options) {
    if (options.chip.empty()) {
        return usageError("--chip NAME is required with steps (zelvo-cli chips lists the names)");
    }
    if (options.ports.empty()) {
        return usageError("--port COMn or --port DEVICE is required with steps");
    }
    if (options.ports.size() > kMaxGangPorts) {
        return usageError("at most " + std::to_string(kMaxGangPorts) + " ports at once");
    }
    StepParse parsed = parseSteps(options.steps);
    if (!parsed.error.empty()) {
        return usageError(parsed.error);
    }
    for (const Step& step : parsed.steps) {
        if (usesWriteFile(step.kind) && (!options.writeFile || options.writeFile->empty())) {
            return usageError(step.name + " needs --write FILE (the file to program)");
        }
    }
    if (options.offset && (!options.writeFile || options.writeFile->empty())) {
        return usageError("--offset needs --write FILE (the raw binary file it places)");
    }
    RunPlan plan;
    for (const std::string& port : options.ports) {
        const std::string device = resolvePortArgument(port);
        if (device.empty()) {
            return usageError("--port takes COMn or a device path (/dev/... or ./...), not \"" +
                              port + "\"");
        }
        // Every path of the command line is taken relative to where the user started the
        // program; the session takes a relative Write File relative to the program directory.
        plan.devices.push_back(absolutePath(device));
        if (plan.devices.back().size() > maxPathLength()) {
            // No such device can be opened, and a trace names it on one of its lines.
            return usageError("--port " + port + " names a device path longer than allowed");
        }
        for (std::size_t i = 0; i + 1 < plan.devices.size(); ++i) {
            if (samePortDevice(plan.devices[i], plan.devices.back())) {
                return usageError("--port " + port + " names the same port as --port " +
                                  options.ports[i] + "; each board needs a port of its own");
            }
        }
    }
    plan.steps = std::move(parsed.steps);
    markReadBacks(plan.steps, !options.noReadBack);
    std::vector<std::string> copyFiles; // as given, for the refusals
    for (Step& step : plan.steps) {
        if (step.kind == StepKind::Copy) {
            copyFiles.push_back(step.outFile);
            step.outFile = absolutePath(step.outFile);
        }
    }
    if (options.writeFile && !options.writeFile->empty()) {
        plan.writeFile = absolutePath(*options.writeFile);
    }
    if (options.offset) {
        plan.binaryAddress = parseAddressOption(*options.offset);
        if (!plan.binaryAddress) {
            return usageError("--offset takes a flash address in hexadecimal, as FE0000H or "
                              "0xFE0000 (at most FFFFFFH), not \"" +
                              *options.offset + "\"");
        }
    }
    if (options.traceFile) {
        plan.tracePath = absolutePath(*options.traceFile);
    }
    if (options.recordFile) {
        if (options.recordFile->empty()) {
            return usageError("--record needs a file name");
        }
        plan.recordPath = absolutePath(*options.recordFile);
    }
    auto serial = planSerial(options, plan.steps);
    if (const int* refused = std::get_if<int>(&serial)) {
        return *refused;
    }
    plan.serial = std::move(std::get<std::optional<SerialPlan>>(serial));
    const std::vector<PlannedFile> files = plannedFiles(options, plan, copyFiles);
    if (const auto refused = refuseIrregularOutputs(files)) {
        return *refused;
    }
    if (const auto refused = refuseClashingFiles(files)) {
        return *refused;
    }
    return plan;
}

/// What the options select in the chip definition file at `chipDefPath`, or the usage error (or
/// failure to read the file) that refuses it.
std::variant<SessionSelection, int> chooseChip(const Options& options, const RunPlan& plan,
                                               const std::string& chipDefPath) {
    SelectionRequest request;
    request.chip = options.chip;
    request.clock = options.clock;
    request.port = options.ports.front();
    request.writeFile = plan.writeFile;
    request.binaryAddress = plan.binaryAddress;
    request.lineSequences = !options.noReset;
    auto resolved = resolveSelection(chipDefPath, request);
    if (auto* selection = std::get_if<SessionSelection>(&resolved)) {
        return std::move(*selection);
    }
    const SelectionRefusal& refused = std::get<SelectionRefusal>(resolved);
    switch (refused.problem) {
    case SelectionProblem::UnreadableFile:
        return failure(refused.reason);
    case SelectionProblem::ClockRequired:
        // Said with the option that answers it.
        return usageError("--clock is required for " + refused.chipName +
                          " (clocks: " + joined(refused.choices, ", ") + ")");
    case SelectionProblem::NoSuchChip:
    case SelectionProblem::NoSuchClock:
        break;
    }
    return usageError(refused.reason);
}

/// A record file that cannot take a line, as far as can be seen before the run (a missing
/// folder, a folder, a file that may not be written, no right to make it): the usage error that
/// refuses the run before any step, since a board without its line cannot be traced; 0 when the
/// run may go on. A missing record file is made now.
int refuseUnwritableRecord(const RunPlan& plan) {
    if (!plan.recordPath) {
        return 0;
    }
    const std::string problem = recordFileProblem(*plan.recordPath);
    return problem.empty()
               ? 0
               : usageError("--record " + *plan.recordPath + " cannot be written: " + problem);
}

/// What every board's record starts with: the time, the host, the version, who ran it, where,
/// the lot and the label as given, chip and clock.
BoardRecord recordBase(const Options& options, const SessionSelection& selection) {
    BoardRecord base = beginRecord("zelvo-cli");
    base.operatorName = options.operatorName.value_or("");
    if (options.station) {
        base.station = *options.station; // else the host's name
    }
    base.lot = options.lot.value_or("");
    base.label = options.label.value_or(""); // else the write file's, once it is read
    base.jobPath = options.jobPath;
    base.jobSha256 = options.jobSha256;
    base.chip = selection.chipName;
    base.clock = selection.clockText;
    return base;
}

/// The record of one board's run: what every board's starts with, its port and device.
BoardRecord boardRecordBase(const Options& options, const SessionSelection& selection,
                            const std::string& port, const std::string& device) {
    BoardRecord base = recordBase(options, selection);
    describeRecordPort(base, port, device);
    return base;
}

int runGangSteps(const Options& options, const RunPlan& plan, const SessionConfig& config,
                 const SessionSelection& choice, SerialAllocator* serials,
                 std::vector<RecordResult>* results) {
    GangPlan gang;
    gang.boardResults = results;
    gang.steps = plan.steps;
    gang.ports = options.ports;
    gang.devices = plan.devices;
    gang.tracePath = plan.tracePath;
    gang.recordPath = plan.recordPath;
    gang.output.json = options.json;
    gang.output.terminal = standardErrorIsTerminal();
    for (const std::string& port : options.ports) {
        gang.comIndexes.push_back(comListIndex(port));
    }
    // The chip and clock, read once for all boards; each board's session gets its own port.
    gang.selection = choice;
    gang.sessionConfig = config;
    gang.recordBase = recordBase(options, gang.selection);
    gang.allowDataOutsideFlash = options.allowOutside;
    gang.serials = serials;
    gang.serialAddress = plan.serial ? plan.serial->address : 0;
    return runGang(gang);
}

/// Runs the steps once; every board's result goes to `results` when that is given (the rounds
/// of --repeat).
int runSteps(const Options& options, std::vector<RecordResult>* results = nullptr) {
    auto planned = planRun(options);
    if (const int* refused = std::get_if<int>(&planned)) {
        return *refused;
    }
    const RunPlan& plan = std::get<RunPlan>(planned);

    // A reader of the output that goes away (a pager, "| head") must not kill the process in
    // the middle of writing the flash: the output is lost, the operation runs to its end.
    ignoreLostReaders();

    const ProgramLocations where = locateProgram();
    SessionConfig config = sessionConfigFor(where, userInterfaceLanguage());
    config.readOnce = options.readOnce;
    catchStopRequests();
    if (!options.language.empty()) {
        config.language = options.language == "ja" ? Language::Japanese : Language::English;
    }
    // The chip definition the window reads, and the chip and clock as its lists show them.
    // Nothing of the window's remembered selections reaches a scripted run, and nothing of the
    // run reaches the window's: the command line says everything it uses.
    auto chosen = chooseChip(options, plan, chipDefinitionPath(where));
    if (const int* refused = std::get_if<int>(&chosen)) {
        return *refused;
    }
    const SessionSelection& choice = std::get<SessionSelection>(chosen);
    std::optional<SerialAllocator> serials;
    if (plan.serial) {
        if (const auto refused = refuseSerialPlace(*plan.serial, config, choice)) {
            return *refused;
        }
        serials.emplace(plan.serial->source, plan.serial->format);
    }
    if (const int refused = refuseUnwritableRecord(plan); refused != 0) {
        return refused;
    }
    SerialAllocator* const serialSource = serials ? &*serials : nullptr;
    if (plan.devices.size() > 1) {
        return runGangSteps(options, plan, config, choice, serialSource, results);
    }

    OutputSettings settings;
    settings.json = options.json;
    settings.terminal = standardErrorIsTerminal();
    std::optional<BoardRun> board;
    TerminalView view(settings, [&board] { return board ? board->bytesMoved() : 0; });
    view.setWriteCalls([&board] { return board ? board->writeCalls() : 0; });

    const std::string device = plan.devices.front();
    config.portNamer = [device](int) { return device; };
    BoardPlan one;
    one.steps = plan.steps;
    one.sessionConfig = config;
    one.selection = choice;
    one.recordBase = boardRecordBase(options, one.selection, options.ports.front(), device);
    one.recordPath = plan.recordPath;
    one.tracePath = plan.tracePath;
    one.allowDataOutsideFlash = options.allowOutside;
    one.serials = serialSource;
    one.serialAddress = plan.serial ? plan.serial->address : 0;
    const std::unique_ptr<SerialPort> systemPort = makeSystemSerialPort();
    board.emplace(std::move(one), view, *systemPort);
    const BoardResult result = board->run();
    if (results != nullptr) {
        results->push_back(result.record.result);
    }
    return runExitStatus(result.stopRequest, result.ok(), result.recorded());
}

/// zelvo-cli job --check: everything a run checks before it opens a port, and the image it would
/// make, without a chip; what the run would do on standard output. 0 when it would run, 2 when
/// not (after the reason).
int checkSteps(const Options& options) {
    auto planned = planRun(options);
    if (std::holds_alternative<int>(planned)) {
        return kExitUsage;
    }
    const RunPlan& plan = std::get<RunPlan>(planned);
    const ProgramLocations where = locateProgram();
    SessionConfig config = sessionConfigFor(where, userInterfaceLanguage());
    if (!options.language.empty()) {
        config.language = options.language == "ja" ? Language::Japanese : Language::English;
    }
    auto chosen = chooseChip(options, plan, chipDefinitionPath(where));
    if (std::holds_alternative<int>(chosen)) {
        return kExitUsage;
    }
    const SessionSelection& choice = std::get<SessionSelection>(chosen);
    if (refuseUnwritableRecord(plan) != 0) {
        return kExitUsage;
    }
    if (plan.serial && refuseSerialPlace(*plan.serial, config, choice)) {
        return kExitUsage;
    }
    std::string stepList;
    for (const Step& step : plan.steps) {
        stepList += (stepList.empty() ? "" : " ") + step.name;
        if (step.kind == StepKind::Copy) {
            stepList += " " + step.start + " " + step.end + " " + step.outFile;
        }
    }
    std::printf("job %s: %s\n", options.jobPath.c_str(), stepList.c_str());
    std::printf("  chip %s%s%s\n", choice.chipName.c_str(),
                choice.clockText.empty() ? "" : ", clock ", choice.clockText.c_str());
    std::printf("  %s %s\n", plan.devices.size() > 1 ? "ports" : "port",
                joined(options.ports, ", ").c_str());
    const bool writes = std::any_of(plan.steps.begin(), plan.steps.end(),
                                    [](const Step& step) { return usesWriteFile(step.kind); });
    if (writes) {
        const ImageCheck image = checkImage(config, choice, plan.steps, options.allowOutside);
        for (const std::string& said : image.said) {
            std::fprintf(stderr, "%s\n", said.c_str());
        }
        if (!image.image) {
            std::fprintf(stderr,
                         "zelvo-cli: job %s would not run: its write file gives no "
                         "image\n",
                         options.jobPath.c_str());
            return kExitUsage;
        }
        const PreparedImage& made = *image.image;
        std::printf("  write file %s (%s, %llu bytes, SHA-256 %s)\n", made.writeFile.c_str(),
                    std::string(formatName(made.writeFileFormat)).c_str(),
                    static_cast<unsigned long long>(made.writeFileSize),
                    made.writeFileSha256.c_str());
        std::printf("  image SHA-256 %s%s\n", made.imageSha256.c_str(),
                    made.leftOut.empty() ? ""
                                         : (", leaving out " + spanListText(made.leftOut)).c_str());
    }
    if (plan.serial) {
        std::printf("  serial numbers at %s (%s) from %s\n", options.serialAddress->c_str(),
                    options.serialFormat->c_str(), plan.serial->source.path.c_str());
    }
    if (plan.recordPath) {
        std::printf("  record %s\n", plan.recordPath->c_str());
    }
    std::printf("job %s would run\n", options.jobPath.c_str());
    return 0;
}

/// The next line of standard input, without its line end; nullopt at its end, or when a stop
/// request comes while waiting (read on a thread of its own, so that the wait can end on one).
std::optional<std::string> nextInputLine() {
    struct Shared {
        std::mutex mutex;
        std::condition_variable ready;
        bool done = false;
        std::optional<std::string> line;
    };
    const auto shared = std::make_shared<Shared>();
    std::thread([shared] {
        std::string text;
        const bool got = static_cast<bool>(std::getline(std::cin, text));
        const std::lock_guard lock(shared->mutex);
        if (got) {
            if (!text.empty() && text.back() == '\r') {
                text.pop_back();
            }
            shared->line = std::move(text);
        }
        shared->done = true;
        shared->ready.notify_all();
    }).detach();
    std::unique_lock lock(shared->mutex);
    while (!shared->done) {
        if (stopRequest() != 0) {
            return std::nullopt; // the reader stays blocked until the process ends
        }
        shared->ready.wait_for(lock, std::chrono::milliseconds(100));
    }
    return shared->line;
}

/// --repeat: the steps again and again, one round per set of boards, until the operator ends
/// the session (q and Enter, the end of the input, or a stop request between rounds). Each
/// round runs as a run of its own; a failed board does not end the session. After each round
/// the session's totals; exit status 0 when every board of every round passed, 1 when one
/// failed, 3 when a record line could not be written, 128 + n when stopped during a round.
int runRounds(const Options& options) {
    std::size_t rounds = 0;
    std::size_t passed = 0;
    std::size_t failed = 0;
    bool notRecorded = false;
    std::FILE* say = stderr;
    for (;;) {
        ++rounds;
        std::fprintf(say, "zelvo-cli: round %zu\n", rounds);
        std::fflush(say);
        std::vector<RecordResult> results;
        const int status = runSteps(options, &results);
        std::size_t roundPassed = 0;
        for (const RecordResult result : results) {
            roundPassed += result == RecordResult::Ok ? 1 : 0;
        }
        passed += roundPassed;
        failed += results.size() - roundPassed;
        notRecorded = notRecorded || status == kExitNotRecorded;
        const double yield = passed + failed == 0 ? 0.0
                                                  : 100.0 * static_cast<double>(passed) /
                                                        static_cast<double>(passed + failed);
        std::fprintf(say,
                     "zelvo-cli: round %zu: %zu passed, %zu failed; session: %zu round%s, %zu "
                     "board%s passed, %zu failed, yield %.1f%%\n",
                     rounds, roundPassed, results.size() - roundPassed, rounds,
                     rounds == 1 ? "" : "s", passed, passed == 1 ? "" : "s", failed, yield);
        if (options.json) {
            std::printf("%s\n", stamped(JsonLine()
                                            .field("event", "round")
                                            .field("round", rounds)
                                            .field("passed", roundPassed)
                                            .field("failed", results.size() - roundPassed)
                                            .field("session_passed", passed)
                                            .field("session_failed", failed))
                                    .str()
                                    .c_str());
            std::fflush(stdout);
        }
        if (status >= 128) {
            return status; // stopped during the round
        }
        if (status == kExitUsage) {
            return status; // refused before any board: the next round would be refused too
        }
        std::fprintf(say, "Connect the next board%s and press Enter (q and Enter ends): ",
                     options.ports.size() > 1 ? "s" : "");
        std::fflush(say);
        const auto line = nextInputLine();
        std::fputc('\n', say);
        if (!line || *line == "q" || *line == "Q") {
            break;
        }
    }
    return failed != 0 ? kExitBoardFailed : notRecorded ? kExitNotRecorded : 0;
}

const char* const kStepHelp = R"(Steps (run in order, each as its button in the window):
  download                  send the loader and switch to its line rate
  erase                     erase the whole flash
  blank-check               check that the flash is blank
  write-verify              write the Write File and verify it, then read the blocks back
                            (unless --no-read-back)
  read-compare              read the flash back and compare it with the Write File
  verify                    read back only the blocks the Write File fills and compare them
                            (no button in the window; quicker than read-compare)
  auto                      image, download, erase, blank check and write in one go, then read
                            the written blocks back (unless --no-read-back)
  copy START END OUTFILE    copy flash START..END into OUTFILE (hexadecimal addresses:
                            FF0000H, 0xff0000 or ff0000), each piece read until two reads
                            agree (unless --read-once); Intel HEX for a name ending in .hex or
                            .ihx, raw binary of exactly START..END for .bin, else S-records
erase, blank-check, write-verify, read-compare, verify and copy need a download or auto before
them.
Exit status: 0 when every step ended OK (on every board) and its record was written, 1 after
an error, an NG result or a fatal error, 2 for bad usage (refused before any step), 3 when every
board ended OK but a record line could not be written, 128 + n when stopped by signal n.)";

/// The subcommands, each with its own options only.
struct Subcommands {
    CLI::App* chips = nullptr;
    CLI::App* ports = nullptr;
    CLI::App* report = nullptr;
    CLI::App* job = nullptr;
    CLI::App* trace = nullptr;
    CLI::App* help = nullptr;
};

/// The whole command line, in one place: the main command's step options and steps, then the
/// subcommands. Every command's help lists what that command takes and nothing else.
Subcommands defineCommandLine(CLI::App& app, Options& options) {
    app.set_version_flag("--version", versionLine());
    app.add_option("--chip", options.chip, "chip, as the CPU list names it (any letter case)")
        ->type_name("NAME");
    app.add_option("--clock", options.clock,
                   "clock, as the Speed list shows it (any letter case); required when the "
                   "chip has more than one")
        ->type_name("TEXT");
    app.add_option("--port", options.ports,
                   "COMn (see ZELVO_COMn) or a device path; given several times, the steps run "
                   "on every port at once")
        ->type_name("PORT")
        // One port per --port: the words after it are the steps.
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    app.add_option("--write", options.writeFile,
                   "the Write File: Motorola S-records, Intel HEX or ELF, told by its content; "
                   "raw binary with --offset")
        ->type_name("FILE");
    app.add_option("--offset", options.offset,
                   "the Write File is raw binary: its first byte goes to ADDR (hexadecimal, as "
                   "FE0000H), whatever the file holds")
        ->type_name("ADDR");
    app.add_option("--lang", options.language, "language of the texts (default: from the locale)")
        ->check(CLI::IsMember({"en", "ja"}));
    app.add_option("--trace", options.traceFile,
                   "write every byte on the line to FILE (several ports: FILE-1, FILE-2, ...)")
        ->type_name("FILE");
    app.add_option("--record", options.recordFile,
                   "append one JSON line per board and run to FILE (the production record)")
        ->type_name("FILE");
    app.add_option("--operator", options.operatorName, "who runs the boards, for the record")
        ->type_name("TEXT");
    app.add_option("--station", options.station,
                   "the station the boards are run at, for the record (default: the host name)")
        ->type_name("TEXT");
    app.add_option("--lot", options.lot, "the production lot of the boards, for the record")
        ->type_name("TEXT");
    app.add_option("--label", options.label,
                   "what the boards are programmed with, for the record (default: the Write "
                   "File's S0 header text, else its name)")
        ->type_name("TEXT");
    app.add_flag("--json", options.json, "one JSON object per event on standard output");
    app.add_flag("--no-reset", options.noReset,
                 "leave DTR and RTS alone: no BootSequence before the download, no RunSequence "
                 "after the last step");
    app.add_flag("--no-read-back", options.noReadBack,
                 "end auto and write-verify without reading the written blocks back (by "
                 "default they do, and OK means the flash read back equals the image)");
    app.add_flag("--read-once", options.readOnce,
                 "copy reads each piece once, not until two reads agree: half the time on the "
                 "line, but a byte the line changes goes into the file unnoticed");
    app.add_flag("--repeat", options.repeat,
                 "after the steps, wait for the next board (or boards) and run them again: Enter "
                 "starts the next round, q and Enter ends; the totals after every round");
    app.add_flag("--allow-outside", options.allowOutside,
                 "program a Write File that has data outside the chip's flash without that "
                 "data (refused otherwise, before the chip is touched)");
    app.add_option("--serial-address", options.serialAddress,
                   "each board gets a serial number of its own at ADDR (hexadecimal, as "
                   "FE0000H) of its image: written, verified and read back with it")
        ->type_name("ADDR");
    app.add_option("--serial-format", options.serialFormat,
                   "the serial number's bytes: u16le, u16be, u32le, u32be, u64le, u64be, or "
                   "ascii-dec:N, ascii-hex:N (N characters, zeros in front)")
        ->type_name("FORMAT");
    app.add_option("--serial-counter", options.serialCounter,
                   "the next serial number, as decimal text in FILE (made when missing); shared "
                   "by every run on the line under the lock of FILE.lock")
        ->type_name("FILE");
    app.add_option("--serial-start", options.serialStart,
                   "the first number of a counter file made now (default 1)")
        ->type_name("N");
    app.add_option("--serial-step", options.serialStep,
                   "what the counter moves on by for each board (default 1)")
        ->type_name("K");
    app.add_option("--serial-list", options.serialList,
                   "the serial numbers, one a line (decimal or 0x hexadecimal; any text for "
                   "ascii-dec): each board takes the next line not yet in FILE.used")
        ->type_name("FILE");
    app.add_flag("--serial-reuse-failed", options.serialReuseFailed,
                 "a board that did not end OK gives its number back (FILE.free), for the next "
                 "board; by default a number taken is used up");
    app.add_flag("--serial-overlap", options.serialOverlap,
                 "the serial number may replace data of the Write File (refused otherwise)");
    app.add_option("steps", options.steps, "the steps to run")->type_name("STEP");

    Subcommands commands;
    commands.chips = app.add_subcommand("chips", "list the chips: CPU, Start, End, Bytes, clocks");
    commands.chips
        ->add_option("--chipdef", options.chipDef,
                     "chip definition file (default: CHIPDEF.INI of the program directory)")
        ->type_name("FILE");
    commands.chips->add_flag("--json", options.chipsJson,
                             "one JSON object per chip: name, start, end, bytes, clocks");
    commands.ports = app.add_subcommand("ports", "list the serial devices");
    commands.report = app.add_subcommand(
        "report", "summarise a production record (--record): yield, failures, serial numbers, "
                  "by group or as CSV");
    commands.report->add_option("FILE", options.reportFile, "the record file")
        ->required()
        ->type_name("FILE");
    commands.report
        ->add_option("--by", options.report.by,
                     "one row per group of boards with the same KEY (day: the UTC date the run "
                     "began), with its boards, passed, failed, stopped, yield (passed of passed "
                     "and failed) and first and last time, in place of the table by port; given "
                     "again, groups within each group. Every line is a run: a board programmed "
                     "twice (its serial number given twice) counts twice")
        ->type_name("KEY")
        ->check(CLI::IsMember(groupKeyNames()))
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    commands.report->add_flag("--csv", options.report.csv,
                              "the table as CSV on standard output (RFC 4180, UTF-8, LF line "
                              "ends, a header row): the groups with --by, else one row per board");
    commands.trace = app.add_subcommand(
        "trace", "print a --trace file as the exchange on the line, and where it went wrong");
    commands.trace
        ->add_option("FILE", options.traceFiles,
                     "trace files (FILE stands for FILE-1, FILE-2, ... of several ports)")
        ->required()
        ->type_name("FILE");
    // Run before the command line is parsed (runJob); here for its help and the list of
    // commands.
    commands.job = app.add_subcommand("job", "run what a job file says: its [Job] keys stand for "
                                             "the options, options after FILE replace them");
    commands.job
        ->add_option(
            "FILE", options.jobPath,
            "the job file: an INI file whose [Job] section has the keys Chip, Clock, "
            "Port (a comma-separated list: a gang), WriteFile, Offset, AllowOutside, "
            "ReadBack (yes/no), Steps with blank-separated steps, Record, Operator, Station, "
            "Lot, Label, SerialAddress, SerialFormat, SerialCounter, SerialStart, "
            "SerialStep, SerialList, Repeat; relative paths are taken in its folder")
        ->type_name("FILE");
    commands.job->allow_extras();
    commands.job->footer("Options and steps after FILE replace the job's keys for them.");
    commands.help = app.add_subcommand("help", "show this help, or the help of COMMAND");
    commands.help->add_option("COMMAND", options.helpCommand, "a command of zelvo-cli")
        ->type_name("COMMAND");
    app.require_subcommand(0, 1);
    // Last: a subcommand takes its parent's footer when it is made, and the steps belong to the
    // main command alone.
    app.footer(kStepHelp);
    return commands;
}

bool anyStepOption(const Options& options) {
    return !options.chip.empty() || options.clock || !options.ports.empty() || options.writeFile ||
           options.offset || options.recordFile || options.operatorName || options.station ||
           options.lot || options.label || !options.language.empty() || options.traceFile ||
           options.json || options.noReset || options.noReadBack || options.readOnce ||
           options.allowOutside || anySerialOption(options) || !options.steps.empty();
}

/// zelvo-cli help [COMMAND]: the help of the main command, or of the subcommand COMMAND, on
/// standard output.
int printHelp(const CLI::App& app, const std::string& command) {
    // Made by the formatter itself: the app's own help() would show the help of the "help"
    // subcommand that was given.
    const auto helpOf = [&app](const CLI::App& which, const std::string& name) {
        return app.get_formatter()->make_help(&which, name, CLI::AppFormatMode::Normal);
    };
    if (command.empty()) {
        std::fputs(helpOf(app, app.get_name()).c_str(), stdout);
        return 0;
    }
    std::vector<std::string> names;
    for (const CLI::App* sub : app.get_subcommands({})) {
        if (sub->get_name() == command) {
            std::fputs(helpOf(*sub, app.get_name() + " " + command).c_str(), stdout);
            return 0;
        }
        names.push_back(sub->get_name());
    }
    return usageError("no command \"" + command + "\" (commands: " + joined(names, ", ") + ")");
}

int run(int argc, char** argv, const JobFile* job = nullptr, bool checkOnly = false);

/// Whether `zelvo-cli ARGS` runs a job: the command job with a job file (its help and a job
/// without a file are the command line's own to show).
bool runsJob(int argc, char** argv) {
    if (argc < 3 || std::string_view(argv[1]) != "job") {
        return false;
    }
    const std::string_view file = argv[2];
    return file != "--help" && file != "-h";
}

/// zelvo-cli job FILE [REST...]: the job's command line, run as if typed. Usage errors of the
/// job file itself are exit status 2, like those of the command line.
int runJob(int argc, char** argv) {
    std::vector<std::string> words(argv + 2, argv + argc);
    const bool check = words.front() == "--check";
    if (check) {
        words.erase(words.begin());
        if (words.empty()) {
            return usageError("job --check needs FILE");
        }
    }
    const auto read = readJobFile(words.front());
    if (const auto* refused = std::get_if<std::string>(&read)) {
        return usageError(*refused);
    }
    const JobFile& job = std::get<JobFile>(read);
    words.erase(words.begin());

    Options probeOptions;
    CLI::App probe;
    defineCommandLine(probe, probeOptions);
    const auto takesValue = [&probe](std::string_view name) {
        const CLI::Option* option = probe.get_option_no_throw(std::string(name));
        return option != nullptr && option->get_type_size_min() > 0;
    };
    std::vector<std::string> args = {argv[0]};
    const std::vector<std::string> jobWords = jobCommandLine(job, words, takesValue);
    args.insert(args.end(), jobWords.begin(), jobWords.end());
    std::vector<char*> pointers;
    for (std::string& arg : args) {
        pointers.push_back(arg.data());
    }
    pointers.push_back(nullptr);
    return run(static_cast<int>(args.size()), pointers.data(), &job, check);
}

int run(int argc, char** argv, const JobFile* job, bool checkOnly) {
    if (job == nullptr && runsJob(argc, argv)) {
        return runJob(argc, argv);
    }
    runSeconds(); // the JSON events' time stamps count from here
    prepareTerminalOutput();
    Options options;
    if (job != nullptr) {
        options.jobPath = job->path;
        options.jobSha256 = job->sha256;
    }
    CLI::App app{"Programs microcontroller flash over a serial line: the window's operations "
                 "from a terminal.",
                 "zelvo-cli"};
    const Subcommands commands = defineCommandLine(app, options);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int code = app.exit(e);
        return code == 0 ? 0 : kExitUsage;
    }
    if (job != nullptr && !app.get_subcommands().empty()) {
        return usageError("a job runs steps, not the command " +
                          app.get_subcommands().front()->get_name());
    }

    if (const auto given = app.get_subcommands(); !given.empty() && anyStepOption(options)) {
        return usageError(given.front()->get_name() + " takes none of the step options");
    }
    if (commands.help->parsed()) {
        return printHelp(app, options.helpCommand);
    }
    if (commands.job->parsed()) {
        // A job without its file (a file given runs before the command line is parsed).
        std::fputs(commands.job->help().c_str(), stderr);
        return kExitUsage;
    }
    if (commands.report->parsed()) {
        return reportRecord(options.reportFile, options.report, stdout, stderr);
    }
    if (commands.trace->parsed()) {
        return showTraces(options.traceFiles, stdout, stderr);
    }
    if (commands.chips->parsed()) {
        return listChips(options);
    }
    if (commands.ports->parsed()) {
        return listPorts();
    }
    if (options.steps.empty() && options.chip.empty() && options.ports.empty()) {
        std::fputs(app.help().c_str(), stderr);
        return kExitUsage;
    }
    if (checkOnly) {
        return checkSteps(options);
    }
    return options.repeat ? runRounds(options) : runSteps(options);
}

} // namespace
} // namespace zelvo::cli

int main(int argc, char** argv) {
    return zelvo::cli::run(argc, argv);
}
