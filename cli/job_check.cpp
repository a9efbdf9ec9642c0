#include "cli/job_check.h"

#include "image/command_line.h"
#include "image/work_folder.h"
#include "messages/catalogue.h"
#include "platform/clock.h"
#include "run/board_run.h"

#include <cstdlib>

namespace zelvo::cli {
namespace {

/// Takes what preparation shows and keeps its reports' boxes; a fatal one ends the check.
class CheckHost final : public ImageHost {
public:
    CheckHost(const SessionConfig& config, Language language)
        : folder_(config.programDir),
          toolDir_(config.toolDir.empty() ? config.programDir : config.toolDir),
          language_(language) {}

    void ReportMessage(int id, Severity severity, Outcome outcome,
                       const std::string& detail) override {
        said.push_back(composeMessage(id, severity, outcome, language_, detail).text);
    }
    [[noreturn]] void ReportFatal(int id, Severity severity, const std::string& detail) override {
        said.push_back(composeMessage(id, severity, Outcome::None, language_, detail).text);
        throw Refused{};
    }
    void repaint() override {}
    void notice(const std::string& text) override { said.push_back(text); }
    void showStatus(int, bool) override {}
    const std::string& workFolder() override { return folder_.path(); }
    std::vector<FolderFailure> workFolderFailures() const override { return folder_.failures(); }
    int runChild(const std::string& commandLine, ChildOptions options) override {
        return runCommandLine(commandLine, toolDir_, systemClock(), std::move(options));
    }

    struct Refused {};
    std::vector<std::string> said;

private:
    WorkFolder folder_;
    std::string toolDir_;
    Language language_;
};

} // namespace

ImageCheck checkImage(const SessionConfig& config, const SessionSelection& selection,
                      const std::vector<Step>& steps, bool allowOutside) {
    ImageCheck check;
    const ImageRequest request = imageRequestFor(config, selection);
    CheckHost host(config, request.language);
    if (!allowOutside) {
        if (const auto refusal = writeFileFitRefusal(steps, request)) {
            check.said.push_back(composeMessage(refusal->id, refusal->severity, refusal->outcome,
                                                request.language, refusal->detail)
                                     .text);
            return check;
        }
    }
    std::string imagePath;
    ImagePreparer preparer(host, imagePath);
    try {
        if (writeFileOperationMayStart(request, host)) {
            check.image = preparer.prepare(request, false).image;
        }
    } catch (const CheckHost::Refused&) {
        check.image.reset();
    }
    check.said = std::move(host.said);
    return check;
}

} // namespace zelvo::cli
