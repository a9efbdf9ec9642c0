#pragma once
// One board's run: the steps in order on one session, each exactly as its button, until one does
// not end OK; the trace of the line, the production record line, the stop requests and fatal
// reports, and at the end of a run whose steps all ended OK the reset into the program. The
// single-port command line runs one; a gang runs one per board on its own thread.
//
// A stop request and a fatal report end the run the same way wherever they come: the session's
// operation ends with them, the run records the board as stopped or failed, deletes the working
// files, closes the port and the trace, and returns. Nothing here prints: the front end's
// BoardView shows what the run and its session tell.

#include "link/tracing_serial_port.h"
#include "ops/board_record.h"
#include "ops/flash_session.h"
#include "platform/clock.h"
#include "run/board_log.h"
#include "run/board_view.h"
#include "run/counting_serial_port.h"
#include "run/serial_numbers.h"
#include "run/step.h"
#include "run/stoppable_host.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zelvo {

/// What one board's run is given.
struct BoardPlan {
    std::vector<Step> steps;
    /// Its port namer names this board's device.
    SessionConfig sessionConfig;
    SessionSelection selection;
    /// What the record starts with: time, host, version, tool, operator, station, lot, label,
    /// chip, clock, port, device; notices shown before the run (the run adds its own).
    BoardRecord recordBase;
    std::optional<std::string> recordPath;
    /// This board's own trace file; none: no trace.
    std::optional<std::string> tracePath;
    /// The port as the trace names it (a gang's boards); empty: none.
    std::string tracePort;
    /// The image made once for every board of a gang (it must outlive the run); null: the
    /// session makes its own.
    const PreparedImage* sharedImage = nullptr;
    /// The slot of platform/stop_signals' noteFolderToRemoveOnStop for the run's folder.
    std::size_t stopSlot = 0;
    /// Copy's output gets "-n" before its extension (board n of a gang); 0: as given.
    std::size_t copyNumber = 0;
    /// A write file with data outside the flash besides data in it is programmed without that
    /// data (--allow-outside); otherwise such a file refuses the run before its first step.
    bool allowDataOutsideFlash = false;
    /// Where the board's serial number comes from (it must outlive the run); null: none. The
    /// board takes it when its first write begins, after its download, and writes, verifies and
    /// reads back its own copy of the image with the number's bytes at `serialAddress`. A board
    /// that did not end OK gives its number back when the source reuses failed boards' numbers.
    SerialAllocator* serials = nullptr;
    std::uint32_t serialAddress = 0;
};

/// The check of a run before its first step: when one of `steps` uses the write file and that
/// file has data outside the chip's flash besides data in it, the report that refuses the run
/// (235, with the hint that --allow-outside lets it go on); nullopt otherwise, and for a write
/// file the steps' own preparation refuses (nothing in the flash, missing, unreadable).
std::optional<SessionReport> writeFileFitRefusal(const std::vector<Step>& steps,
                                                 const ImageRequest& request);

/// How a board's run ended.
struct BoardResult {
    BoardRecord record;
    /// The stop request that ended it; 0 when none did.
    int stopRequest = 0;
    /// The serial number the board took (and its image held); empty: none.
    std::string serial;
    bool ok() const { return record.result == RecordResult::Ok; }
    /// The record line was appended, or none was asked for (record.recordError says why not).
    bool recorded() const { return record.recordError.empty(); }
};

class BoardRun {
public:
    /// `view`, `port` (the system's port for the board) and `clock` must outlive the run.
    BoardRun(BoardPlan plan, BoardView& view, SerialPort& port, Clock& clock = systemClock());

    /// The whole run; never throws.
    BoardResult run();

    /// The bytes moved on the line so far, both ways, and the write requests made.
    std::uint64_t bytesMoved() const { return counting_.bytesMoved(); }
    std::uint64_t writeCalls() const { return counting_.writeCalls(); }

private:
    /// The steps in order until one does not end OK; Ok when all did, else Failed.
    RecordResult runSteps(FlashSession& session);
    /// writeFileFitRefusal for this run, shown as a report; nullopt when the run may go on.
    std::optional<SessionReport> refuseWriteFileThatDoesNotFit();
    /// Opens the trace file: null when none is asked for or it cannot be made (`error` says so).
    std::FILE* openTrace(std::string& error);
    /// A line of the run's own, shown and kept among the record's notices.
    void note(const std::string& text);
    /// What the record keeps of the step that ran last: the loader its download took, and the
    /// lines of the first image made that say what it left out and where it lies.
    void keepWhatTheStepShowed(const FlashSession& session);
    /// The board's own image with its serial number, from `checkedCopy`, in `workFolder`.
    FlashSession::BoardImage makeSerialImage(const std::string& checkedCopy,
                                             const std::string& workFolder);

    BoardPlan plan_;
    BoardView& view_;
    Clock& clock_;
    TracingSerialPort tracing_;
    CountingSerialPort counting_;
    StoppableHost host_;
    BoardLog log_;
    std::optional<FlashSession::LoaderFile> loader_;
    bool imageLinesKept_ = false;
    std::string serial_;
};

} // namespace zelvo
