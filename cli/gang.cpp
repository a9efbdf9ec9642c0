#include "cli/gang.h"

#include "chipdef/chip_params.h"
#include "common/temporary_files.h"
#include "image/command_line.h"
#include "image/image_preparer.h"
#include "image/work_folder.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/stop_signals.h"
#include "platform/terminal.h"
#include "platform/text.h"
#include "run/board_log.h"
#include "run/board_run.h"
#include "run/stoppable_host.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <exception>
#include <memory>
#include <thread>

namespace zelvo::cli {
namespace {

/// "m:ss.s"
std::string durationText(double seconds) {
    const auto tenths = static_cast<long long>(std::llround(std::max(0.0, seconds) * 10));
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%lld:%02lld.%lld", tenths / 600, tenths / 10 % 60,
                  tenths % 10);
    return buffer;
}

} // namespace

// ---- The console ------------------------------------------------------------------------------

namespace {

/// The blanks between two boards' cells on a line.
constexpr std::size_t kCellGap = 2;
/// The fewest columns a board's text gets in a cell: room for the percentage and a few letters
/// of the operation.
constexpr std::size_t kNarrowestCellText = 12;

} // namespace

GangConsole::GangConsole(OutputSettings settings, std::vector<std::string> ports, int columns,
                         int rows)
    : settings_(settings), ports_(std::move(ports)),
      columns_(static_cast<std::size_t>(std::max(columns, 20))) {
    std::size_t widest = 0;
    for (const std::string& port : ports_) {
        widest = std::max(widest, displayWidth(port));
    }
    for (std::size_t i = 0; i < ports_.size(); ++i) {
        prefixes_.push_back(ports_[i] + ": ");
        padded_.push_back(prefixes_.back() + std::string(widest - displayWidth(ports_[i]), ' '));
        live_.push_back(padded_.back());
    }
    boards_.reserve(ports_.size());
    for (std::size_t i = 0; i < ports_.size(); ++i) {
        boards_.emplace_back(*this, i);
    }

    // The fewest boards side by side whose lines fit above the cursor's row. A line is cut to
    // the width less one column, for terminals that wrap at the last.
    const std::size_t width = columns_ - 1;
    const std::size_t count = std::max<std::size_t>(ports_.size(), 1);
    const std::size_t blockRows = rows > 0 ? static_cast<std::size_t>(rows - 1) : count;
    const std::size_t prefix = widest + 2;
    cellColumns_ = width;
    form_ = count <= blockRows ? Form::Lines : Form::Log;
    for (std::size_t perLine = 2; form_ == Form::Log && perLine <= count; ++perLine) {
        const std::size_t gaps = kCellGap * (perLine - 1);
        const std::size_t cell = gaps < width ? (width - gaps) / perLine : 0;
        if (cell < prefix + kNarrowestCellText) {
            break; // more boards on a line only make the cells narrower
        }
        if ((count + perLine - 1) / perLine <= blockRows) {
            form_ = Form::Condensed;
            perLine_ = perLine;
            cellColumns_ = cell;
        }
    }
    if (form_ == Form::Log) {
        settings_.terminal = false;
    }
}

std::size_t GangConsole::textColumnsOf(std::size_t index) const {
    const std::size_t prefix = displayWidth(padded_[index]);
    return std::max<std::size_t>(cellColumns_, prefix + 8) - prefix;
}

void GangConsole::eraseLocked() {
    if (drawn_ > 0) {
        std::fprintf(settings_.err, "\033[%dA\r\033[J", drawn_);
        drawn_ = 0;
    }
}

void GangConsole::drawLocked() {
    if (!settings_.terminal || closed_) {
        return;
    }
    // A line that wrapped would move every line below it: each is cut to the width, less one
    // column for terminals that wrap at the last; side by side, each board to its cell.
    std::string block;
    int lines = 0;
    for (std::size_t first = 0; first < live_.size(); first += perLine_) {
        const std::size_t last = std::min(first + perLine_, live_.size());
        std::string line;
        for (std::size_t i = first; i < last; ++i) {
            std::string cell = fitToColumns(live_[i], cellColumns_);
            if (i + 1 < last) {
                cell += std::string(cellColumns_ - displayWidth(cell) + kCellGap, ' ');
            }
            line += cell;
        }
        block += fitToColumns(line, columns_ - 1) + "\033[K\n";
        ++lines;
    }
    std::fputs(block.c_str(), settings_.err);
    std::fflush(settings_.err);
    drawn_ = lines;
}

void GangConsole::printLocked(std::FILE* stream, const std::string& prefix,
                              const std::string& text) {
    std::string lines;
    std::size_t begin = 0;
    while (true) {
        const std::size_t end = text.find('\n', begin);
        lines += prefix + text.substr(begin, end == std::string::npos ? end : end - begin) + "\n";
        if (end == std::string::npos) {
            break;
        }
        begin = end + 1;
    }
    if (settings_.terminal) {
        eraseLocked();
        // What goes to standard output may reach the terminal by another way: it must be there
        // before the progress lines are drawn again.
        std::fflush(settings_.out);
    }
    std::fputs(lines.c_str(), stream);
    std::fflush(stream);
    drawLocked();
}

void GangConsole::setBoardState(std::size_t index, const std::string& text) {
    const std::lock_guard<std::mutex> lock(mutex_);
    live_[index] = padded_[index] + text;
    if (settings_.terminal) {
        eraseLocked();
        drawLocked();
    }
}

void GangConsole::line(std::FILE* stream, const std::string& text) {
    const std::lock_guard<std::mutex> lock(mutex_);
    printLocked(stream, "", text);
}

void GangConsole::close() {
    const std::lock_guard<std::mutex> lock(mutex_);
    eraseLocked();
    closed_ = true;
}

void GangConsole::BoardOutput::line(std::FILE* stream, const std::string& text) {
    const std::lock_guard<std::mutex> lock(console_.mutex_);
    console_.printLocked(stream, console_.prefixes_[index_], text);
}

void GangConsole::BoardOutput::json(const JsonLine& event) {
    JsonLine withPort = event;
    withPort.field("port", console_.ports_[index_]);
    const std::lock_guard<std::mutex> lock(console_.mutex_);
    const std::string text = stamped(withPort).str() + "\n"; // stamped in the order written
    std::fputs(text.c_str(), console_.settings_.out);
    std::fflush(console_.settings_.out);
}

void GangConsole::BoardOutput::drawProgress(const std::string& text) {
    const std::lock_guard<std::mutex> lock(console_.mutex_);
    console_.live_[index_] = console_.padded_[index_] + text;
    console_.eraseLocked();
    console_.drawLocked();
}

std::size_t GangConsole::BoardOutput::progressColumns() {
    // The line (or the board's cell) less the port before it.
    return console_.textColumnsOf(index_);
}

void GangConsole::BoardOutput::finishProgress(const std::string& text) {
    const std::lock_guard<std::mutex> lock(console_.mutex_);
    console_.live_[index_] = console_.padded_[index_];
    console_.printLocked(console_.settings_.err, console_.prefixes_[index_], text);
}

// ---- The table --------------------------------------------------------------------------------

BoardOutcome outcomeOf(const BoardRecord& record, double seconds) {
    return BoardOutcome{record.port, record.result, record.id,      record.message,    seconds,
                        record.step, record.detail, record.address, record.recordError};
}

namespace {

/// The message column of a board: the deciding message; for a board that did not end OK the
/// step, where it went wrong and the box's detail line besides; a record line not written.
std::string outcomeMessage(const BoardOutcome& o) {
    std::string text =
        o.id ? std::to_string(*o.id) + " " + std::string(trimmed(o.message)) : std::string("-");
    if (o.result != RecordResult::Ok) {
        std::string where;
        if (!o.step.empty()) {
            where = "in " + o.step;
        }
        if (o.address) {
            where += (where.empty() ? "at " : ", at ") + addressText(*o.address);
        }
        if (!where.empty()) {
            text += " (" + where + ")";
        }
        if (!o.detail.empty()) {
            text += ": " + o.detail;
        }
    }
    if (!o.recordError.empty()) {
        text += "; " + o.recordError;
    }
    return text;
}

} // namespace

std::string outcomeTable(const std::vector<BoardOutcome>& outcomes,
                         const std::vector<std::string>& serials) {
    struct Row {
        std::string port, result, message, time;
    };
    std::vector<Row> rows = {{"PORT", "RESULT", "MESSAGE", "TIME"}};
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        const BoardOutcome& o = outcomes[i];
        std::string message = outcomeMessage(o);
        if (i < serials.size() && !serials[i].empty()) {
            message += "  serial " + serials[i];
        }
        rows.push_back({o.port, upperCase(std::string(resultName(o.result))), message,
                        durationText(o.seconds)});
    }
    std::size_t portWidth = 0;
    std::size_t resultWidth = 0;
    std::size_t messageWidth = 0;
    for (const Row& row : rows) {
        portWidth = std::max(portWidth, displayWidth(row.port));
        resultWidth = std::max(resultWidth, displayWidth(row.result));
        messageWidth = std::max(messageWidth, displayWidth(row.message));
    }
    const auto pad = [](const std::string& text, std::size_t width) {
        return text + std::string(width - displayWidth(text) + 2, ' ');
    };
    std::string table;
    for (const Row& row : rows) {
        table += pad(row.port, portWidth) + pad(row.result, resultWidth) +
                 pad(row.message, messageWidth) + row.time + "\n";
    }
    return table;
}

// ---- The run ----------------------------------------------------------------------------------

namespace {

std::vector<std::string> temporaryFileNames() {
    return {kTemporaryFiles.begin(), kTemporaryFiles.end()};
}

/// One board: its port, its view and its run, used on the board's thread only (the console is
/// shared).
class Board {
public:
    Board(const GangPlan& plan, std::size_t index, GangConsole& console, const PreparedImage* image)
        : plan_(plan), index_(index), console_(console), systemPort_(makeSystemSerialPort()),
          view_(
              console.settings(), [this] { return run_ ? run_->bytesMoved() : 0; },
              &console.board(index)) {
        view_.setStopEvent(false); // the gang tells the stop once, for every board
        view_.setOnEnded([this](const BoardRecord& record) { showEnd(record); });
        BoardPlan board;
        board.steps = plan.steps;
        board.sessionConfig = plan.sessionConfig;
        const std::string device = plan.devices[index];
        board.sessionConfig.portNamer = [device](int) { return device; };
        board.selection = plan.selection;
        board.selection.portNumber = plan.comIndexes[index] >= 0 ? plan.comIndexes[index] + 1 : 1;
        board.recordBase = plan.recordBase;
        board.recordBase.time = utcTimestampNow(); // the board begins once the image is made
        describeRecordPort(board.recordBase, plan.ports[index], device);
        board.recordPath = plan.recordPath;
        if (plan.tracePath) {
            board.tracePath = numberedPath(*plan.tracePath, index + 1);
            board.tracePort = plan.ports[index];
        }
        board.sharedImage = image;
        board.stopSlot = index;
        board.copyNumber = index + 1;
        board.allowDataOutsideFlash = plan.allowDataOutsideFlash;
        board.serials = plan.serials;
        board.serialAddress = plan.serialAddress;
        run_.emplace(std::move(board), view_, *systemPort_);
    }

    /// The board's whole run, on its own thread; never throws.
    void run() {
        const BoardResult result = run_->run();
        record_ = result.record;
        serial_ = result.serial;
        outcome_ = outcomeOf(record_, record_.seconds);
        outcome_.port = plan_.ports[index_];
    }
    const BoardOutcome& outcome() const { return outcome_; }
    const BoardRecord& record() const { return record_; }
    /// The serial number the board took; empty: none.
    const std::string& serial() const { return serial_; }

private:
    /// The board's end: its "board" event, and its result on its progress line.
    void showEnd(const BoardRecord& record) {
        if (plan_.output.json) {
            JsonLine event;
            event.field("event", "board").field("result", resultName(record.result));
            if (record.id) {
                event.field("id", *record.id);
            } else {
                event.nullField("id");
            }
            event.field("seconds", std::round(record.seconds * 1000) / 1000);
            if (!view_.serial().empty()) {
                event.field("serial", view_.serial());
            }
            console_.board(index_).json(event);
        }
        std::string state = upperCase(std::string(resultName(record.result)));
        if (record.id) {
            state += "  " + std::to_string(*record.id) + " " + std::string(trimmed(record.message));
        }
        if (!view_.serial().empty()) {
            state += "  serial " + view_.serial();
            if (!plan_.output.json) {
                console_.board(index_).line(plan_.output.out, "serial " + view_.serial());
            }
        }
        console_.setBoardState(index_, state);
    }

    const GangPlan& plan_;
    std::size_t index_;
    GangConsole& console_;
    std::unique_ptr<SerialPort> systemPort_;
    TerminalView view_;
    std::optional<BoardRun> run_;
    BoardRecord record_;
    std::string serial_;
    BoardOutcome outcome_;
};

/// The output of what concerns the whole run, not one board (the image): straight to the
/// streams, with a port of null in its JSON events.
class RunOutput final : public ViewOutput {
public:
    explicit RunOutput(const OutputSettings& settings) : direct_(settings.out, settings.err) {}
    void line(std::FILE* stream, const std::string& text) override { direct_.line(stream, text); }
    void json(const JsonLine& event) override {
        JsonLine withPort = event;
        direct_.json(withPort.nullField("port"));
    }
    void drawProgress(const std::string& text) override { direct_.drawProgress(text); }
    void finishProgress(const std::string& text) override { direct_.finishProgress(text); }
    std::size_t progressColumns() override { return direct_.progressColumns(); }

private:
    DirectOutput direct_;
};

/// The image for every board, made once before the boards start by an ImagePreparer of its own:
/// no session and no port, a working folder of its own, its messages shown as a session's are,
/// through a view of the run's own output. When it cannot be made, `refusal` is the report that
/// said why.
class ImageMaker final : public ImageHost {
public:
    explicit ImageMaker(const GangPlan& plan)
        : plan_(plan), output_(plan.output),
          view_(
              plan.output, [] { return std::uint64_t{0}; }, &output_),
          host_(view_), folder_(plan.sessionConfig.programDir),
          request_(imageRequestFor(plan.sessionConfig, plan.selection)) {}

    /// True when the image is ready; throws OperationStopped on a stop request.
    bool make() {
        // The converters of the preparation run in this folder: a second stop request deletes
        // what they leave.
        noteFolderToRemoveOnStop(plan_.ports.size(), folder_.path(), temporaryFileNames());
        try {
            if (writeFileOperationMayStart(request_, *this) && writeFileFits()) {
                image_ = preparer_.prepare(request_, false).image;
            }
        } catch (const SessionCannotGoOn&) {
            image_.reset();
        }
        StoppableHost::check();
        view_.finish();
        return image_.has_value();
    }

    const PreparedImage* image() const { return image_ ? &*image_ : nullptr; }
    /// The report that refused the image.
    std::optional<SessionReport> refusal() const {
        const auto deciding = decidingReport(reports_, 0);
        return deciding ? std::optional<SessionReport>(reports_[*deciding]) : std::nullopt;
    }
    /// The notices its preparation showed, once for every board.
    const std::vector<std::string>& notices() const { return host_.notices(); }
    /// Deletes the image's folder (the boards are done with it).
    void end() {
        folder_.remove();
        noteFolderToRemoveOnStop(plan_.ports.size(), {}, {});
    }

    // What the preparation shows, as a session shows it: a report clears the status, a fatal
    // one deletes the working files and ends the image's making.
    void ReportMessage(int id, Severity severity, Outcome outcome,
                       const std::string& detail) override {
        if (severity == Severity::Fatal || severity == Severity::FatalInOperation) {
            ReportFatal(id, severity, detail);
        }
        show(id, severity, outcome, detail);
    }
    [[noreturn]] void ReportFatal(int id, Severity severity, const std::string& detail) override {
        show(id, severity, Outcome::None, detail);
        folder_.remove();
        host_.cannotGoOn();
    }
    void repaint() override { host_.repaint(); }
    void notice(const std::string& text) override { host_.notice(text); }
    void showStatus(int id, bool fromAuto) override {
        status_ = std::string(fromAuto ? "Auto - " : "") +
                  std::string(catalogueText(id, request_.language));
        showState();
    }
    const std::string& workFolder() override { return folder_.path(); }
    std::vector<FolderFailure> workFolderFailures() const override { return folder_.failures(); }
    int runChild(const std::string& commandLine, ChildOptions options) override {
        return runCommandLine(commandLine, request_.toolDir, systemClock(), std::move(options));
    }

private:
    /// The boards' own check before their first step, made once for all of them before the
    /// image: a refusal is shown once, and no board starts.
    bool writeFileFits() {
        if (plan_.allowDataOutsideFlash) {
            return true;
        }
        const auto refusal = writeFileFitRefusal(plan_.steps, request_);
        if (!refusal) {
            return true;
        }
        reports_.push_back(*refusal);
        host_.reported(reports_.back(),
                       composeMessage(refusal->id, refusal->severity, refusal->outcome,
                                      request_.language, refusal->detail));
        return false;
    }
    void show(int id, Severity severity, Outcome outcome, const std::string& detail) {
        reports_.push_back({id, severity, outcome, detail});
        host_.reported(reports_.back(),
                       composeMessage(id, severity, outcome, request_.language, detail));
        status_.clear();
        showState();
    }
    /// The status as it stands now, shown and painted.
    void showState() {
        if (status_ != shownStatus_) {
            shownStatus_ = status_;
            host_.statusChanged(status_);
        }
        host_.stateChanged();
        host_.repaint();
    }

    const GangPlan& plan_;
    RunOutput output_;
    TerminalView view_;
    StoppableHost host_;
    WorkFolder folder_;
    ImageRequest request_;
    std::string imagePath_;
    ImagePreparer preparer_{*this, imagePath_};
    std::string status_;
    std::string shownStatus_;
    std::vector<SessionReport> reports_;
    std::optional<PreparedImage> image_;
};

void printTable(const GangPlan& plan, const std::vector<BoardOutcome>& outcomes,
                const std::vector<std::string>& serials = {}) {
    std::FILE* stream = plan.output.json ? plan.output.err : plan.output.out;
    std::fputs(outcomeTable(outcomes, serials).c_str(), stream);
    std::fflush(stream);
}

void emitStopped(const GangPlan& plan, int request) {
    if (plan.output.json) {
        const std::string text = stamped(JsonLine()
                                             .field("event", "stopped")
                                             .field("signal", stopRequestName(request))
                                             .field("status", 128 + request)
                                             .nullField("port"))
                                     .str() +
                                 "\n";
        std::fputs(text.c_str(), plan.output.out);
        std::fflush(plan.output.out);
    }
}

/// The records of boards that no run touched (the image could not be made, or a stop came while
/// it was made): every step not run, the run ended as `result`, decided by `refusal` (none for
/// a stop); each appended to the record file, a failure said on standard error.
std::vector<BoardRecord> recordUntouchedBoards(const GangPlan& plan, RecordResult result,
                                               const std::optional<SessionReport>& refusal) {
    std::vector<BoardRecord> records;
    for (std::size_t i = 0; i < plan.ports.size(); ++i) {
        BoardRecord base = plan.recordBase;
        describeRecordPort(base, plan.ports[i], plan.devices[i]);
        BoardLog log(base, plan.steps);
        BoardRecord record = log.close(result, nullptr, refusal, plan.sessionConfig.language);
        if (plan.recordPath) {
            if (std::string failed = appendRecord(*plan.recordPath, record); !failed.empty()) {
                std::fprintf(plan.output.err, "zelvo-cli: %s\n", failed.c_str());
                record.recordError = std::move(failed);
            }
        }
        records.push_back(std::move(record));
    }
    return records;
}

std::vector<BoardOutcome> outcomesOf(const std::vector<BoardRecord>& records) {
    std::vector<BoardOutcome> outcomes;
    for (const BoardRecord& record : records) {
        outcomes.push_back(outcomeOf(record, 0.0));
    }
    return outcomes;
}

/// The run's last event: one summary that lists every board.
void emitSummary(const GangPlan& plan, const std::vector<BoardRecord>& records,
                 const std::string& result, std::chrono::steady_clock::time_point begun,
                 const std::vector<std::string>& serials = {}) {
    if (plan.output.json) {
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
        JsonLine event = gangSummaryEvent(records, result, seconds, serials);
        const std::string text = stamped(event.nullField("port")).str() + "\n";
        std::fputs(text.c_str(), plan.output.out);
        std::fflush(plan.output.out);
    }
}

/// Hands every board's result to whoever asked for them.
void tellResults(const GangPlan& plan, const std::vector<BoardRecord>& records) {
    if (plan.boardResults == nullptr) {
        return;
    }
    for (const BoardRecord& record : records) {
        plan.boardResults->push_back(record.result);
    }
}

} // namespace

int runGang(const GangPlan& plan) {
    const auto begun = std::chrono::steady_clock::now();
    const bool needsImage = std::any_of(plan.steps.begin(), plan.steps.end(),
                                        [](const Step& s) { return usesWriteFile(s.kind); });
    ImageMaker maker(plan);
    // Every board's record keeps what the image's preparation showed, as a board's own would.
    GangPlan boardsPlan = plan;
    if (needsImage) {
        bool made = false;
        try {
            made = maker.make();
            boardsPlan.recordBase.notices = maker.notices();
        } catch (const OperationStopped& stopped) {
            boardsPlan.recordBase.notices = maker.notices();
            maker.end();
            std::fprintf(plan.output.err, "zelvo-cli: stopped by %s\n",
                         stopRequestName(stopped.request));
            // No board began: each is recorded as stopped before its first step, as one board
            // stopped then is.
            const std::vector<BoardRecord> records =
                recordUntouchedBoards(boardsPlan, RecordResult::Stopped, std::nullopt);
            tellResults(plan, records);
            printTable(plan, outcomesOf(records));
            emitStopped(plan, stopped.request);
            emitSummary(plan, records, "stopped", begun);
            return 128 + stopped.request;
        }
        if (!made) {
            // No board is touched: each is recorded as refused by the image's report.
            const std::vector<BoardRecord> records =
                recordUntouchedBoards(boardsPlan, RecordResult::Failed, maker.refusal());
            tellResults(plan, records);
            maker.end();
            printTable(plan, outcomesOf(records));
            emitSummary(plan, records, "failed", begun);
            return kExitBoardFailed;
        }
    }

    GangConsole console(plan.output, plan.ports, plan.output.terminal ? terminalColumns() : 80,
                        plan.output.terminal ? terminalRows() : 0);
    std::vector<std::unique_ptr<Board>> boards;
    for (std::size_t i = 0; i < plan.ports.size(); ++i) {
        boards.push_back(std::make_unique<Board>(boardsPlan, i, console, maker.image()));
    }
    std::vector<std::thread> threads;
    for (auto& board : boards) {
        threads.emplace_back([&board] { board->run(); });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    console.close();
    maker.end();

    std::vector<BoardOutcome> outcomes;
    std::vector<BoardRecord> records;
    std::vector<std::string> serials;
    bool allOk = true;
    bool allRecorded = true;
    for (const auto& board : boards) {
        outcomes.push_back(board->outcome());
        records.push_back(board->record());
        serials.push_back(board->serial());
        allOk = allOk && board->outcome().result == RecordResult::Ok;
        allRecorded = allRecorded && board->record().recordError.empty();
    }
    tellResults(plan, records);
    printTable(plan, outcomes, serials);
    if (const int request = stopRequest(); request != 0) {
        emitStopped(plan, request);
        emitSummary(plan, records, "stopped", begun, serials);
        return runExitStatus(request, allOk, allRecorded);
    }
    emitSummary(plan, records, allOk ? "ok" : "failed", begun, serials);
    return runExitStatus(0, allOk, allRecorded);
}

int runExitStatus(int stopRequest, bool allOk, bool allRecorded) {
    if (stopRequest != 0) {
        return 128 + stopRequest;
    }
    if (!allOk) {
        return kExitBoardFailed;
    }
    return allRecorded ? 0 : kExitNotRecorded;
}

} // namespace zelvo::cli
