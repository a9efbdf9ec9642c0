#include "run/step.h"

#include <algorithm>
#include <array>
#include <utility>

namespace zelvo {
namespace {

constexpr std::array<std::pair<const char*, StepKind>, 8> kStepNames = {{
    {"download", StepKind::Download},
    {"erase", StepKind::Erase},
    {"blank-check", StepKind::BlankCheck},
    {"write-verify", StepKind::WriteVerify},
    {"read-compare", StepKind::ReadCompare},
    {"verify", StepKind::Verify},
    {"auto", StepKind::Auto},
    {"copy", StepKind::Copy},
}};

} // namespace

StepParse parseSteps(const std::vector<std::string>& words) {
    StepParse parse;
    bool loaderStarted = false;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        const auto* known = std::find_if(kStepNames.begin(), kStepNames.end(),
                                         [&word](const auto& n) { return word == n.first; });
        if (known == kStepNames.end()) {
            parse.error = "unknown step \"" + word +
                          "\" (steps: download, erase, blank-check, write-verify, read-compare, "
                          "verify, auto, copy START END OUTFILE)";
            return parse;
        }
        Step step;
        step.kind = known->second;
        step.name = word;
        if (step.kind == StepKind::Copy) {
            if (i + 3 >= words.size()) {
                parse.error = "copy needs START END OUTFILE";
                return parse;
            }
            step.start = words[i + 1];
            step.end = words[i + 2];
            step.outFile = words[i + 3];
            i += 3;
        }
        if (needsLoader(step.kind) && !loaderStarted) {
            parse.error = word + " needs the loader: put download or auto before it";
            return parse;
        }
        loaderStarted =
            loaderStarted || step.kind == StepKind::Download || step.kind == StepKind::Auto;
        parse.steps.push_back(std::move(step));
    }
    if (parse.steps.empty()) {
        parse.error = "no steps given";
    }
    return parse;
}

Operation operationOf(StepKind kind) {
    switch (kind) {
    case StepKind::Download:
        return Operation::Download;
    case StepKind::Erase:
        return Operation::Erase;
    case StepKind::BlankCheck:
        return Operation::BlankCheck;
    case StepKind::WriteVerify:
        return Operation::WriteVerify;
    case StepKind::ReadCompare:
        return Operation::ReadCompare;
    case StepKind::Verify:
        return Operation::Verify;
    case StepKind::Auto:
    case StepKind::Copy:
        break;
    }
    return Operation::Auto;
}

bool needsLoader(StepKind kind) {
    return kind != StepKind::Download && kind != StepKind::Auto;
}

bool usesWriteFile(StepKind kind) {
    return kind == StepKind::WriteVerify || kind == StepKind::ReadCompare ||
           kind == StepKind::Verify || kind == StepKind::Auto;
}

void markReadBacks(std::vector<Step>& steps, bool on) {
    const auto writes = [](StepKind kind) {
        return kind == StepKind::Auto || kind == StepKind::WriteVerify || kind == StepKind::Erase;
    };
    for (std::size_t i = 0; i < steps.size(); ++i) {
        if (steps[i].kind != StepKind::Auto && steps[i].kind != StepKind::WriteVerify) {
            continue;
        }
        bool readLater = false;
        for (std::size_t k = i + 1; k < steps.size() && !writes(steps[k].kind); ++k) {
            readLater = readLater || steps[k].kind == StepKind::Verify ||
                        steps[k].kind == StepKind::ReadCompare;
        }
        steps[i].readBack = on && !readLater;
    }
}

} // namespace zelvo
