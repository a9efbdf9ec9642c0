#include "run/board_run.h"

#include "common/temporary_files.h"
#include "messages/catalogue.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/stop_signals.h"

#include <algorithm>
#include <exception>

namespace zelvo {
namespace {

std::vector<std::string> temporaryFileNames() {
    return {kTemporaryFiles.begin(), kTemporaryFiles.end()};
}

} // namespace

std::optional<SessionReport> writeFileFitRefusal(const std::vector<Step>& steps,
                                                 const ImageRequest& request) {
    const bool usesWriteFile = std::any_of(steps.begin(), steps.end(), [](const Step& step) {
        return zelvo::usesWriteFile(step.kind);
    });
    if (!usesWriteFile) {
        return std::nullopt;
    }
    const auto refusal = dataOutsideFlashRefusal(request);
    if (!refusal) {
        return std::nullopt;
    }
    return SessionReport{refusal->id, refusal->severity, refusal->outcome, refusal->detail,
                         std::string(catalogueText(msg::AllowOutsideHint, request.language))};
}

BoardRun::BoardRun(BoardPlan plan, BoardView& view, SerialPort& port, Clock& clock)
    : plan_(std::move(plan)), view_(view), clock_(clock), tracing_(port, nullptr),
      counting_(tracing_), host_(view), log_(plan_.recordBase, plan_.steps) {}

std::FILE* BoardRun::openTrace(std::string& error) {
    if (!plan_.tracePath) {
        return nullptr;
    }
    std::FILE* trace = std::fopen(plan_.tracePath->c_str(), "w");
    if (trace == nullptr) {
        error = "cannot create the trace file " + *plan_.tracePath;
        return nullptr;
    }
    tracing_.startTrace(trace, plan_.tracePort);
    return trace;
}

std::optional<SessionReport> BoardRun::refuseWriteFileThatDoesNotFit() {
    if (plan_.allowDataOutsideFlash) {
        return std::nullopt;
    }
    auto refusal =
        writeFileFitRefusal(plan_.steps, imageRequestFor(plan_.sessionConfig, plan_.selection));
    if (refusal) {
        host_.reported(*refusal, composeMessage(refusal->id, refusal->severity, refusal->outcome,
                                                plan_.sessionConfig.language, refusal->detail));
    }
    return refusal;
}

void BoardRun::note(const std::string& text) {
    host_.keepNotice(text);
    view_.note(text);
}

void BoardRun::keepWhatTheStepShowed(const FlashSession& session) {
    if (const auto& loader = session.downloadedLoader()) {
        loader_ = *loader; // the last download's is the loader the board runs
    }
    const auto& image = session.preparedImage();
    if (image && !imageLinesKept_) {
        // The lines its result box ended with, which say what the programmed image is not.
        imageLinesKept_ = true;
        const ImageRequest request = imageRequestFor(plan_.sessionConfig, plan_.selection);
        for (const std::string& line :
             {dataLeftOutText(request, *image), imagePlaceText(request, *image)}) {
            if (!line.empty()) {
                host_.keepNotice(line);
            }
        }
    }
}

FlashSession::BoardImage BoardRun::makeSerialImage(const std::string& checkedCopy,
                                                   const std::string& workFolder) {
    SerialAllocator& serials = *plan_.serials;
    const auto offsets =
        imageOffsetsOf(plan_.serialAddress, serials.format().bytes,
                       plan_.selection.chip.StartAddress, plan_.selection.chipName);
    if (!offsets || workFolder.empty()) {
        return {{},
                offsets ? "no working folder for the board's image"
                        : "the serial number's address is not in the chip's flash"};
    }
    SerialTake taken = serials.take();
    if (!taken.error.empty()) {
        return {{}, "no serial number: " + taken.error};
    }
    serial_ = taken.value; // taken: used up (or given back) whatever follows
    const SerialBytes bytes = encodeSerial(serials.format(), serial_);
    if (!bytes.error.empty()) {
        return {{}, bytes.error};
    }
    const std::string path = workFolder + std::string(kBoardImageFile);
    if (std::string failed = writePatchedImage(checkedCopy, path, *offsets, bytes.bytes);
        !failed.empty()) {
        return {{}, failed};
    }
    view_.serialTaken(serial_);
    return {path, {}};
}

RecordResult BoardRun::runSteps(FlashSession& session) {
    for (std::size_t i = 0; i < plan_.steps.size(); ++i) {
        Step step = plan_.steps[i];
        if (step.kind == StepKind::Copy && plan_.copyNumber != 0) {
            step.outFile = numberedPath(step.outFile, plan_.copyNumber); // each board's own flash
        }
        log_.stepBegins(i);
        tracing_.markStep(step.name);
        std::optional<OperationResult> result;
        if (needsLoader(step.kind) && !host_.loaderRunning()) {
            // As its button would be disabled.
            note(step.name + " refused: its button is disabled, no loader runs in the chip");
        } else {
            view_.stepStarted(step);
            session.setReadBackAfterWrite(step.readBack);
            result = step.kind == StepKind::Copy
                         ? session.runCopy(step.start, step.end, step.outFile)
                         : session.run(operationOf(step.kind));
            if (result->outcome == OperationOutcome::Stopped) {
                throw OperationStopped{result->stopRequest};
            }
            if (result->fatal) {
                // The step ends with the fatal report and where it went wrong; the run ends.
                keepWhatTheStepShowed(session);
                log_.stepEnded(i, result);
                throw SessionCannotGoOn{};
            }
        }
        keepWhatTheStepShowed(session);
        const bool ok = result && result->ok();
        view_.stepEnded(step, ok);
        log_.stepEnded(i, result);
        if (!ok) {
            std::string rest;
            for (std::size_t k = i + 1; k < plan_.steps.size(); ++k) {
                rest += " " + plan_.steps[k].name;
            }
            if (!rest.empty()) {
                note(step.name + " did not end OK; not run:" + rest);
            }
            return RecordResult::Failed;
        }
    }
    return RecordResult::Ok;
}

BoardResult BoardRun::run() {
    BoardResult outcome;
    RecordResult result = RecordResult::Failed;
    std::optional<SessionReport> cutShortBy;
    FlashSession session(host_, clock_, counting_, plan_.sessionConfig);
    // The run's folder, made now, for a second stop request to empty and remove.
    noteFolderToRemoveOnStop(plan_.stopSlot, session.WorkDir(), temporaryFileNames());
    std::string traceError;
    std::FILE* trace = openTrace(traceError);
    try {
        if (!traceError.empty()) {
            note(traceError);
        } else {
            if (plan_.sharedImage != nullptr) {
                session.useSharedImage(*plan_.sharedImage);
            }
            session.select(plan_.selection);
            if (plan_.serials != nullptr) {
                session.setBoardImageMaker(
                    [this](const std::string& checkedCopy, const std::string& workFolder) {
                        return makeSerialImage(checkedCopy, workFolder);
                    });
            }
            // A stop while the chip definition was read ends the run before anything is touched.
            StoppableHost::check();
            // Two thirds of a program in a flash too small for it would pass every check that
            // follows: such a run ends here, before the chip is touched.
            if (const auto refusal = refuseWriteFileThatDoesNotFit()) {
                cutShortBy = refusal; // it decides the record, as no step ran
            } else {
                result = runSteps(session);
            }
            if (result == RecordResult::Ok) {
                // After a failed step the chip stays as it is (in its boot mode, the loader
                // running), for a look at it or another run.
                session.resetIntoProgram();
            }
            StoppableHost::check(); // a stop after the last call into the view is still a stop
        }
    } catch (const OperationStopped& stopped) {
        result = RecordResult::Stopped;
        outcome.stopRequest = stopped.request;
        view_.stopped(stopped.request, session.pendingFatalDetail());
    } catch (const SessionCannotGoOn&) {
        // The session has shown the report, deleted its files and closed its port.
        result = RecordResult::Failed;
        if (!session.reports().empty()) {
            cutShortBy = session.reports().back();
        }
        view_.cutShort({});
    } catch (const std::exception& e) {
        // Out of memory, say: this board's run is over, a gang's other boards go on.
        result = RecordResult::Failed;
        view_.cutShort(std::string("this board's run ended: ") + e.what());
    }
    keepWhatTheStepShowed(session); // a step that a stop or a failure cut short
    session.end();
    noteFolderToRemoveOnStop(plan_.stopSlot, {}, {});
    if (trace != nullptr) {
        tracing_.setOutput(nullptr);
        std::fclose(trace);
    }
    const PreparedImage* image = plan_.sharedImage != nullptr ? plan_.sharedImage
                                 : session.preparedImage()    ? &*session.preparedImage()
                                                              : nullptr;
    outcome.record = log_.close(result, image, cutShortBy, plan_.sessionConfig.language);
    // After what the plan's record brought (a gang's image preparation), the run's own.
    outcome.record.notices.insert(outcome.record.notices.end(), host_.notices().begin(),
                                  host_.notices().end());
    if (loader_) {
        outcome.record.loaderPath = loader_->path;
        outcome.record.loaderSha256 = loader_->sha256;
    }
    outcome.serial = serial_;
    outcome.record.serial = serial_;
    if (plan_.serials != nullptr && !serial_.empty() && result != RecordResult::Ok) {
        if (std::string failed = plan_.serials->giveBack(serial_); !failed.empty()) {
            note("serial " + serial_ + " not given back: " + failed);
        }
    }
    if (plan_.recordPath) {
        // The board stays as programmed; without its line it cannot be traced, which the
        // front end tells (and zelvo-cli's exit status).
        if (std::string failed = appendRecord(*plan_.recordPath, outcome.record); !failed.empty()) {
            view_.note(failed);
            outcome.record.recordError = std::move(failed);
        }
    }
    view_.ended(outcome.record);
    return outcome;
}

} // namespace zelvo
