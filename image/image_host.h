#pragma once
// What image preparation needs of whoever runs it: a session, or a front end that makes an image
// before any port is open. Reports are the Reporter's (an Error report returns, a fatal one does
// not); the rest is what preparation shows besides them and the child that runs the batch file.
// Every call comes on the thread that runs the preparation.

#include "image/work_folder.h"
#include "messages/reporter.h"
#include "platform/child_process.h"

#include <string>
#include <vector>

namespace zelvo {

class ImageHost : public Reporter {
public:
    /// A note the user should read that stops nothing: what the converter said of an image it
    /// made all the same.
    virtual void notice(const std::string& text) = 0;
    /// The status text becomes catalogue text `id`, with "Auto - " in front when `fromAuto`;
    /// it is shown and painted now. A report clears it.
    virtual void showStatus(int id, bool fromAuto) = 0;
    /// The folder of the preparation's files (batch.bat, the converter's pieces and output, the
    /// checked copy), ending with the separator; made when first asked for. Empty when none
    /// can be made: then preparation refuses, naming workFolderFailures().
    virtual const std::string& workFolder() = 0;
    /// Where and why no work folder could be made (WorkFolder::failures()).
    virtual std::vector<FolderFailure> workFolderFailures() const { return {}; }
    /// Runs `commandLine` as a hidden child and waits for it, with runCommandLine's results
    /// (image/command_line.h); `options` send its output to a file and start it in the work
    /// folder.
    virtual int runChild(const std::string& commandLine, ChildOptions options) = 0;
};

} // namespace zelvo
