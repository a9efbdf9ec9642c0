/*
 * Brings up a virtual X display and a Wine prefix, then runs Windows programs in them for the
 * window tests. The constructor works in a fixed order: display, prefix, registry settings, port
 * links, fonts; later steps need what earlier ones made. Programs then go through run(), which
 * waits for the result, or start(), which hands back a WineProcess that owns the child's pid. Both
 * take their variables from environment(), so they share one display and one prefix. The
 * destructor ends Wine before the display it draws on.
 */
#include "tests/win32_window/wine_desktop.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace zelvo::test {
namespace {

namespace fs = std::filesystem;

// CMake's find_program leaves a value ending in NOTFOUND when it finds nothing, so such a path
// counts as missing, as does an empty or non-executable one.
bool usable(const std::string& program) {
    return !program.empty() && program.find("NOTFOUND") == std::string::npos &&
           ::access(program.c_str(), X_OK) == 0;
}

// The result points into the strings of `texts`, so that vector must stay alive and unchanged
// until the spawn call has returned. The closing null is the end mark that posix_spawn expects of
// both argv and envp.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> p;
    for (auto& t : texts) {
        p.push_back(t.data());
    }
    p.push_back(nullptr);
    return p;
}

/// The process's environment with `extra` put over it.
std::vector<std::string> environmentWith(const std::vector<std::string>& extra) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry(*e);
        // The name keeps its '=', so that "LANG=" is not taken for the start of "LANGUAGE=".
        const std::string name = entry.substr(0, entry.find('=') + 1);
        bool replaced = false;
        for (const std::string& x : extra) {
            replaced = replaced || x.rfind(name, 0) == 0;
        }
        // An inherited entry is dropped rather than left beside its replacement: with two entries
        // of one name, getenv usually finds the first, which would be the old value.
        if (!replaced) {
            env.push_back(entry);
        }
    }
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

// Turns a failed setup step into an exception that carries the program's own output, as the status
// alone seldom tells why Wine failed.
void check(const RunResult& r, const std::string& what) {
    if (r.status != 0) {
        throw std::runtime_error(what + " failed (status " + std::to_string(r.status) +
                                 "): " + r.out + r.err);
    }
}

/// Starts Xvfb on a display number it picks itself and returns ":N" once it serves.
std::string startXvfb(pid_t& pid) {
    int ready[2];
    if (::pipe(ready) != 0) {
        throw std::runtime_error("pipe");
    }
    ::fcntl(ready[0], F_SETFD, FD_CLOEXEC);
    // With -displayfd, Xvfb chooses a free display and writes its number to the given descriptor.
    // The write end is therefore left inheritable, while the read end is closed on exec.
    std::vector<std::string> argv = {ZELVO_XVFB,  "-displayfd", std::to_string(ready[1]),
                                     "-screen",   "0",          "1280x1024x24",
                                     "-nolisten", "tcp"};
    auto argvp = pointers(argv);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const int rc = ::posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, argvp.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(ready[1]);
    if (rc != 0) {
        ::close(ready[0]);
        // posix_spawn leaves the pid undefined on failure; -1 makes a later stopProcess do
        // nothing.
        pid = -1;
        throw std::runtime_error(std::string("cannot start Xvfb: ") + std::strerror(rc));
    }
    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The number may arrive in pieces, so only the newline ends it: reads of "1" and "2\n" give
    // ":12". The parent has closed its own write end, so if Xvfb exits early, read returns 0 and
    // the loop ends at once instead of using up the 30 seconds.
    while (number.find('\n') == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd fd{ready[0], POLLIN, 0};
        // The test for time left comes first because poll takes a negative timeout as "wait for
        // ever".
        if (left.count() <= 0 || ::poll(&fd, 1, static_cast<int>(left.count())) <= 0) {
            break;
        }
        char buffer[32];
        const ssize_t got = ::read(ready[0], buffer, sizeof buffer);
        if (got <= 0) {
            break;
        }
        number.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(ready[0]);
    if (number.find('\n') == std::string::npos) {
        throw std::runtime_error("Xvfb did not start");
    }
    return ":" + number.substr(0, number.find('\n'));
}

void stopProcess(pid_t pid) {
    // kill with 0 or -1 would signal the whole process group or every process the user may signal,
    // so a pid that was never set must stop here.
    if (pid <= 0) {
        return;
    }
    ::kill(pid, SIGTERM);
    // Allows about 2 seconds (100 times 20 ms) for a clean end before SIGKILL. Either way the
    // child is reaped, so no zombie stays behind.
    for (int i = 0; i < 100; ++i) {
        if (::waitpid(pid, nullptr, WNOHANG) == pid) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

} // namespace

fs::path windowsProgramDirectory() {
    return ZELVO_WINDOWS_BIN_DIR;
}

fs::path windowsTestProgramDirectory() {
    return ZELVO_WINDOWS_TESTS_BIN_DIR;
}

// ---- WineProcess ----------------------------------------------------------------------------

WineProcess::~WineProcess() {
    // running() reaps a child that has already ended and clears pid_, so no signal goes to a pid
    // the system may have given to another process.
    if (running()) {
        stopProcess(pid_);
    }
}

bool WineProcess::running() {
    if (pid_ <= 0) {
        return false;
    }
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        // The status can be collected only once, so it is kept for wait() and pid_ is cleared. A
        // program ended by a signal gives -1.
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        pid_ = -1;
        return false;
    }
    return true;
}

// Polls every 20 ms. Running out of time does not stop the program, so the caller may wait again;
// after the end, each call returns the same stored status. The result -1 can also mean death by a
// signal.
int WineProcess::wait(std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (running()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return status_;
}

// ---- WineDesktop ----------------------------------------------------------------------------

std::string WineDesktop::whyItCannotRun() {
    // The first thing missing decides the answer: Wine, then the display tools, then the Windows
    // programs, which have to be built separately.
    if (!usable(ZELVO_WINE) || !usable(ZELVO_WINESERVER)) {
        return "wine is not installed (Debian packages wine and wine64)";
    }
    if (!usable(ZELVO_XVFB) || !usable(ZELVO_IMPORT)) {
        return "Xvfb or ImageMagick's import is missing (Debian packages xvfb and imagemagick)";
    }
    for (const fs::path& program : {windowsProgramDirectory() / "zelvo.exe",
                                    windowsTestProgramDirectory() / "zelvo-window-probe.exe",
                                    windowsTestProgramDirectory() / "zelvo_win32_view_tests.exe"}) {
        if (!fs::exists(program)) {
            return "no " + program.string() +
                   ": build the Windows programs first with `cmake --preset windows && cmake "
                   "--build --preset windows`";
        }
    }
    return {};
}

WineDesktop::WineDesktop() {
    // Must come first: environment() puts display_ into DISPLAY, and wineboot already runs with
    // it.
    display_ = startXvfb(xvfb_);
    check(runProgram(ZELVO_WINE, {"wineboot", "-i"}, prefix(), std::chrono::seconds(300),
                     environment(Language::English)),
          "wineboot -i");
    // COM1 to COM4 are files at the top of the prefix; Wine's mount manager makes the
    // dosdevices links from the registry at every start, so the numbers hold whatever serial
    // devices the machine has.
    std::string registry = "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Wine\\Ports]\r\n";
    for (int n = kFirstPort; n <= kLastPort; ++n) {
        registry += "\"COM" + std::to_string(n) + "\"=\"" + (prefix() / "ttyCOM").string() +
                    std::to_string(n) + "\"\r\n";
    }
    // No window manager runs on the display: Wine draws the windows' frames and captions
    // itself, as Windows does.
    registry += "\r\n[HKEY_CURRENT_USER\\Software\\Wine\\X11 Driver]\r\n\"Decorated\"=\"N\"\r\n";
    // Japanese texts in the captions and the system's dialogs: the fonts a Japanese Windows
    // links them to are this machine's CJK font here.
    registry += "\r\n[HKEY_CURRENT_USER\\Software\\Wine\\Fonts\\Replacements]\r\n";
    for (const char* font : {"MS UI Gothic", "MS Gothic", "MS PGothic"}) {
        registry += std::string("\"") + font + "\"=\"Noto Sans CJK JP\"\r\n";
    }
    const fs::path settings = prefix() / "settings.reg";
    if (!writeFile(settings, registry)) {
        throw std::runtime_error("cannot write " + settings.string());
    }
    // Wine's drive Z: stands for the Linux root, so the absolute path of the file needs only that
    // prefix. /S keeps regedit from asking for confirmation in a window nobody would answer.
    check(runProgram(ZELVO_WINE, {"regedit", "/S", "Z:" + settings.string()}, prefix(),
                     std::chrono::seconds(120), environment(Language::English)),
          "regedit");
    for (int n = kFirstPort; n <= kLastPort; ++n) {
        const fs::path link = prefix() / "dosdevices" / ("com" + std::to_string(n));
        // create_symlink fails on an existing name, so any link made by Wine goes first. The new
        // link may dangle: ttyCOM1 to ttyCOM4 need not exist until mapPort makes them.
        fs::remove(link);
        fs::create_symlink(prefix() / ("ttyCOM" + std::to_string(n)), link);
    }
    // Wine's own fonts (MS Sans Serif, Tahoma, Marlett for the caption buttons), which Debian's
    // Wine keeps in its data folder without reading them from there, go where Windows keeps
    // its fonts.
    const fs::path fonts = prefix() / "drive_c" / "windows" / "Fonts";
    // Collects errors without throwing: a missing font folder gives an empty loop, and a font
    // already present under that name is kept.
    std::error_code none;
    for (const auto& font : fs::directory_iterator(ZELVO_WINE_FONTS, none)) {
        fs::create_directories(fonts);
        fs::create_symlink(font.path(), fonts / font.path().filename(), none);
    }
}

WineDesktop::~WineDesktop() {
    // -k ends the prefix's Wine processes and -w waits until the server is gone. Both come before
    // Xvfb stops and before prefix_ is destroyed, which happens after this body. The results are
    // not checked, so a failing status does not keep Xvfb from being stopped.
    runProgram(ZELVO_WINESERVER, {"-k"}, prefix(), std::chrono::seconds(30),
               environment(Language::English));
    runProgram(ZELVO_WINESERVER, {"-w"}, prefix(), std::chrono::seconds(30),
               environment(Language::English));
    stopProcess(xvfb_);
}

std::vector<std::string> WineDesktop::environment(Language language) const {
    const std::string locale = language == Language::Japanese ? "ja_JP.UTF-8" : "en_US.UTF-8";
    return {"WINEPREFIX=" + prefix().string(), "WINEDEBUG=-all",
            // No Mono, no Gecko, no menu entries of the desktop outside.
            "WINEDLLOVERRIDES=mscoree,mshtml=;winemenubuilder.exe=d", "HOME=" + prefix().string(),
            "DISPLAY=" + display_,
            // Wine takes the user interface language from the locale.
            "LANG=" + locale, "LC_ALL=" + locale, "LANGUAGE="};
}

// Only the outer link changes, so the registry and dosdevices stay as the constructor left them.
// After mapPort(2, "/dev/pts/7"), com2 leads to ttyCOM2 and on to /dev/pts/7. `n` should lie
// within kFirstPort to kLastPort, as only those have a com link made here.
void WineDesktop::mapPort(int n, const fs::path& device) const {
    const fs::path link = prefix() / ("ttyCOM" + std::to_string(n));
    fs::remove(link);
    fs::create_symlink(device, link);
}

RunResult WineDesktop::run(const fs::path& program, const std::vector<std::string>& args,
                           const fs::path& cwd, Language language,
                           std::chrono::seconds limit) const {
    // Wine takes the Windows program as its first argument and passes the rest on to it.
    std::vector<std::string> all = {program.string()};
    all.insert(all.end(), args.begin(), args.end());
    return runProgram(ZELVO_WINE, all, cwd, limit, environment(language));
}

std::unique_ptr<WineProcess> WineDesktop::start(const fs::path& program,
                                                const std::vector<std::string>& args,
                                                const fs::path& cwd, Language language,
                                                const fs::path& log) const {
    std::vector<std::string> argv = {ZELVO_WINE, program.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    auto argvp = pointers(argv);
    // posix_spawn replaces the whole environment, so the desktop's variables are laid over the
    // inherited ones instead of being passed alone.
    auto env = environmentWith(environment(language));
    auto envp = pointers(env);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // File actions run in the order they were added: descriptor 1 must be the log before 2 is
    // copied from it, and a relative `log` is resolved before the change to `cwd`.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    pid_t pid = -1;
    const int rc =
        ::posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, argvp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        throw std::runtime_error(std::string("cannot start wine: ") + std::strerror(rc));
    }
    // From here the WineProcess owns the pid; dropping the pointer stops the program if it still
    // runs.
    return std::make_unique<WineProcess>(pid);
}

bool WineDesktop::screenshot(int x, int y, int width, int height, const fs::path& output) const {
    // ImageMagick's geometry puts the size before the offset: x 10, y 20, width 300 and height 200
    // give "300x200+10+20". +repage then drops the offset, so the picture's own origin is the
    // corner of the rectangle.
    const std::string crop = std::to_string(width) + "x" + std::to_string(height) + "+" +
                             std::to_string(x) + "+" + std::to_string(y);
    const RunResult r = runProgram(
        ZELVO_IMPORT,
        {"-display", display_, "-window", "root", "-crop", crop, "+repage", output.string()},
        prefix(), std::chrono::seconds(60));
    return r.status == 0 && fs::exists(output);
}

} // namespace zelvo::test
