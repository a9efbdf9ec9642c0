#pragma once
// A desktop for Windows programs: an Xvfb display of its own and a throwaway Wine prefix whose
// COM1 to COM4 are files of the prefix ("ttyCOM1" ...), so that a test gives a port to the
// simulator by linking that file to its pseudo-terminal. The window's COM list offers exactly
// these four ports. Everything the desktop started ends with it.

#include "messages/severity.h"
#include "tests/e2e/e2e_support.h"

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace zelvo::test {

/// The Windows build's program directory (zelvo.exe and the files beside it).
std::filesystem::path windowsProgramDirectory();
/// The Windows build's test programs (zelvo-window-probe.exe).
std::filesystem::path windowsTestProgramDirectory();

/// A Windows program running under Wine, started by WineDesktop::start; killed when destroyed.
class WineProcess {
public:
    explicit WineProcess(pid_t pid) : pid_(pid) {}
    ~WineProcess();
    WineProcess(const WineProcess&) = delete;
    WineProcess& operator=(const WineProcess&) = delete;

    /// Its exit status once it ended within `limit`, else -1.
    int wait(std::chrono::seconds limit);
    bool running();

private:
    pid_t pid_;
    int status_ = -1;
};

class WineDesktop {
public:
    /// The first and last COM numbers the prefix maps to its files.
    static constexpr int kFirstPort = 1;
    static constexpr int kLastPort = 4;

    /// Why no desktop can be made here (a program missing), or empty.
    static std::string whyItCannotRun();

    /// Starts the display and makes the prefix. Throws when either fails.
    WineDesktop();
    ~WineDesktop();
    WineDesktop(const WineDesktop&) = delete;
    WineDesktop& operator=(const WineDesktop&) = delete;

    const std::string& display() const { return display_; }
    const std::filesystem::path& prefix() const { return prefix_.path(); }

    /// Makes COMn the device at `device` (a path or a link to one).
    void mapPort(int n, const std::filesystem::path& device) const;
    /// Runs `program` (a Linux path to a Windows executable) in `cwd` with the user interface
    /// in `language`; killed after `limit`.
    RunResult run(const std::filesystem::path& program, const std::vector<std::string>& args,
                  const std::filesystem::path& cwd, Language language,
                  std::chrono::seconds limit = std::chrono::seconds(120)) const;
    /// Starts `program` and returns at once; its output goes to `log`.
    std::unique_ptr<WineProcess> start(const std::filesystem::path& program,
                                       const std::vector<std::string>& args,
                                       const std::filesystem::path& cwd, Language language,
                                       const std::filesystem::path& log) const;
    /// Writes the rectangle (screen pixels) of the display into the PNG file `output`; false
    /// when the picture could not be taken.
    bool screenshot(int x, int y, int width, int height, const std::filesystem::path& output) const;

private:
    std::vector<std::string> environment(Language language) const;

    TempDir prefix_;
    pid_t xvfb_ = -1;
    std::string display_;
};

} // namespace zelvo::test
