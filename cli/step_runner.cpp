#include "cli/step_runner.h"

#include "ops/srecord_builder.h"

namespace zelvo::cli {

bool StepRunner::endedOk(const std::vector<WriterDialog::Report>& reports, std::size_t from) {
    bool success = false;
    for (std::size_t i = from; i < reports.size(); ++i) {
        const WriterDialog::Report& r = reports[i];
        if (r.severity != Severity::Info || r.outcome == Outcome::Ng) {
            return false;
        }
        success = success || r.isSuccess();
    }
    return success;
}

bool StepRunner::run(const Step& step) {
    const ControlId button = buttonOf(step.kind);
    if (!dialog_.controls().isEnabled(button)) {
        view_.note(step.name + " refused: its button is disabled, no loader runs in the chip");
        view_.stepResult(step.name, false);
        return false;
    }
    const std::size_t before = dialog_.reports().size();
    view_.beginStep(step.name);
    if (step.kind == StepKind::Copy) {
        copy(step);
    } else {
        dialog_.onButton(button);
    }
    const bool ok = endedOk(dialog_.reports(), before);
    view_.stepResult(step.name, ok);
    return ok;
}

void StepRunner::copy(const Step& step) {
    dialog_.ReadControls();
    const auto start = parseHexText(step.start);
    const auto end = parseHexText(step.end);
    if (!start || !end || !copyRangeIsValid(*start, *end, dialog_.Chip)) {
        dialog_.ReportMessage(msg::CopyRangeInvalid, Severity::Error, Outcome::None);
        return;
    }
    dialog_.copyRange(step.outFile, *start, *end);
}

} // namespace zelvo::cli
