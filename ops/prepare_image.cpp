// A session's image preparation: image/'s ImagePreparer on the session's selection, its reports,
// notices and status shown as the session's own, its batch file run through RunCommandLine in the
// session's working folder.

#include "common/temporary_files.h"
#include "image/command_line.h"
#include "ops/flash_session.h"

#include <utility>

namespace zelvo {

ImageRequest FlashSession::imageRequest() const {
    return imageRequestFor(config_, sel_);
}

bool FlashSession::PrepareImage(bool fromAuto) {
    const ImageRequest request = imageRequest();
    const ImageResult result = image_.prepare(request, fromAuto);
    if (result.image) {
        // The result box says what of the write file it does not stand for, and where the
        // image is when it could not be put beside the write file.
        const std::string leftOut = dataLeftOutText(request, *result.image);
        const std::string place = imagePlaceText(request, *result.image);
        leftOutLine_ = leftOut + (leftOut.empty() || place.empty() ? "" : "\n ") + place;
    }
    return result.image.has_value();
}

bool FlashSession::ImageIsCurrent() {
    return image_.imageIsCurrent(imageRequest());
}

bool FlashSession::recordImageOrigin() {
    return image_.recordImageOrigin(imageRequest());
}

void FlashSession::WriteBatchFile() {
    image_.writeBatchFile(imageRequest());
}

int FlashSession::RunCommandLine(const std::string& commandLine, bool hidden,
                                 ChildOptions options) {
    static_cast<void>(hidden); // a child without a window has nothing to show or hide
    return runCommandLine(commandLine, config_.toolDir, clock_, std::move(options));
}

// ---- The session as the preparation's host ---------------------------------------------------

void FlashSession::ImageSide::ReportMessage(int id, Severity severity, Outcome outcome,
                                            const std::string& detail) {
    session_.ReportMessage(id, severity, outcome, detail);
}

void FlashSession::ImageSide::ReportFatal(int id, Severity severity, const std::string& detail) {
    session_.ReportFatal(id, severity, detail);
}

void FlashSession::ImageSide::repaint() {
    session_.repaint();
}

void FlashSession::ImageSide::notice(const std::string& text) {
    session_.host_.notice(text);
}

void FlashSession::ImageSide::showStatus(int id, bool fromAuto) {
    session_.setStatus(id, fromAuto);
    session_.showAndRepaint();
}

const std::string& FlashSession::ImageSide::workFolder() {
    return session_.WorkDir();
}

std::vector<FolderFailure> FlashSession::ImageSide::workFolderFailures() const {
    return session_.workFolder_.failures();
}

int FlashSession::ImageSide::runChild(const std::string& commandLine, ChildOptions options) {
    return session_.RunCommandLine(commandLine, true, std::move(options));
}

} // namespace zelvo
