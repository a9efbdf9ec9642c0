#include "cli/step_runner.h"

#include "ops/board_record.h"

namespace zelvo::cli {

bool StepRunner::endedOk(const std::vector<SessionReport>& reports, std::size_t from) {
    // The same judgement as the production record's.
    return judgeStep({}, reports, from).result == "ok";
}

bool StepRunner::run(const Step& step) {
    if (needsLoader(step.kind) && !view_.loaderRunning()) {
        view_.note(step.name + " refused: its button is disabled, no loader runs in the chip");
        view_.stepResult(step.name, false);
        return false;
    }
    const std::size_t before = session_.reports().size();
    view_.beginStep(step.name);
    if (step.kind == StepKind::Copy) {
        copy(step);
    } else {
        session_.run(operationOf(step.kind));
    }
    const bool ok = endedOk(session_.reports(), before);
    view_.stepResult(step.name, ok);
    return ok;
}

void StepRunner::copy(const Step& step) {
    if (const auto range = session_.checkCopyRange(step.start, step.end)) {
        session_.copyRange(step.outFile, range->start, range->end);
    }
}

} // namespace zelvo::cli
