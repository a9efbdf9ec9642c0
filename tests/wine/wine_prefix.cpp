#include "tests/wine/wine_prefix.h"

#include "platform/text.h"
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/file.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>

extern char** environ;

namespace zelvo::test {
namespace {

namespace fs = std::filesystem;

fs::path prefixesRoot() {
    return ZELVO_WINE_PREFIXES;
}

fs::path templatePath() {
    return prefixesRoot() / "template";
}

/// What marks a finished template; it holds the version of Wine that made it and the ports it
/// maps.
constexpr const char* kStamp = "zelvo-template";

bool usable(const std::string& program) {
    return !program.empty() && program.find("NOTFOUND") == std::string::npos &&
           ::access(program.c_str(), X_OK) == 0;
}

/// The environment of every Wine run in `prefix`: no Mono, Gecko or menu entries, no display, a
/// home of the suite's own, English.
std::vector<std::string> wineEnvironment(const fs::path& prefix) {
    return {"WINEPREFIX=" + prefix.string(),
            "WINEDEBUG=-all",
            "WINEDLLOVERRIDES=mscoree,mshtml=;winemenubuilder.exe=d",
            "HOME=" + (prefixesRoot() / "home").string(),
            "DISPLAY=",
            "LANG=C",
            "LC_ALL=C"};
}

RunResult wine(const fs::path& prefix, const std::vector<std::string>& args,
               std::chrono::seconds limit) {
    return runProgram(ZELVO_WINE, args, prefixesRoot(), limit, wineEnvironment(prefix));
}

/// Runs `program` with its output appended to `log`, not to a pipe: what it leaves running (the
/// wineserver, Wine's services) may hold on to its output for a long time. The exit status, or
/// -1 when it had to be killed after `limit`.
int runQuietly(const std::string& program, const std::vector<std::string>& args,
               const fs::path& prefix, const fs::path& log, std::chrono::seconds limit) {
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        env.emplace_back(*e);
    }
    const std::vector<std::string> own = wineEnvironment(prefix);
    std::erase_if(env, [&](const std::string& entry) {
        return std::any_of(own.begin(), own.end(), [&](const std::string& o) {
            return entry.rfind(o.substr(0, o.find('=') + 1), 0) == 0;
        });
    });
    env.insert(env.end(), own.begin(), own.end());
    const auto pointers = [](std::vector<std::string>& texts) {
        std::vector<char*> p;
        for (auto& t : texts) {
            p.push_back(t.data());
        }
        p.push_back(nullptr);
        return p;
    };
    auto argvp = pointers(argv);
    auto envp = pointers(env);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addchdir_np(&actions, prefixesRoot().c_str());
    pid_t pid = -1;
    const int rc =
        ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argvp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        throw std::runtime_error("cannot start " + program + ": " + std::strerror(rc));
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

/// Waits for the prefix's wineserver to end (it saves the registry then); with `kill`, ends
/// every process of the prefix first.
void endServer(const fs::path& prefix, bool kill) {
    const fs::path log = prefix.string() + ".log";
    if (kill) {
        runQuietly(ZELVO_WINESERVER, {"-k"}, prefix, log, std::chrono::seconds(30));
    }
    runQuietly(ZELVO_WINESERVER, {"-w"}, prefix, log, std::chrono::seconds(60));
    std::error_code ignored;
    fs::remove(log, ignored);
}

std::string wineVersion() {
    const RunResult r = runProgram(ZELVO_WINE, {"--version"}, prefixesRoot(),
                                   std::chrono::seconds(30), wineEnvironment(templatePath()));
    return r.status == 0 ? r.out : std::string();
}

void check(const RunResult& r, const std::string& what) {
    if (r.status != 0) {
        throw std::runtime_error(what + " failed (status " + std::to_string(r.status) +
                                 "): " + r.out + r.err);
    }
}

/// Holds an exclusive lock on a file for its lifetime.
class FileLock {
public:
    explicit FileLock(const fs::path& file)
        : fd_(::open(file.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644)) {
        if (fd_ < 0 || ::flock(fd_, LOCK_EX) != 0) {
            throw std::runtime_error("cannot lock " + file.string() + ": " + std::strerror(errno));
        }
    }
    ~FileLock() { ::close(fd_); }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    int fd_;
};

/// The ports the template maps: "COMn" and the file of the prefix it names, relative to
/// dosdevices.
std::vector<std::pair<std::string, std::string>> templatePorts() {
    std::vector<std::pair<std::string, std::string>> ports;
    for (int n = WinePrefix::kPort; n < WinePrefix::kPort + WinePrefix::kPortCount; ++n) {
        ports.emplace_back("COM" + std::to_string(n), "../ttyCOM" + std::to_string(n));
    }
    return ports;
}

/// What the template is made to, for its stamp: a template whose mapping differs from this
/// build's (an older suite mapped COM5 only) is made again, not reused.
std::string templateRecipe() {
    std::string recipe = "ports";
    for (const auto& [port, file] : templatePorts()) {
        recipe += " " + port + "=" + file;
    }
    return recipe + "\n";
}

void makeTemplate(const fs::path& fresh, const std::string& stamp) {
    fs::remove_all(fresh);
    check(wine(fresh, {"wineboot", "-i"}, std::chrono::seconds(300)), "wineboot -i");
    std::string ports = "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Wine\\Ports]\r\n";
    for (const auto& [port, file] : templatePorts()) {
        ports += "\"" + port + "\"=\"" + file + "\"\r\n";
    }
    const fs::path portsFile = prefixesRoot() / "ports.reg";
    if (!writeFile(portsFile, ports)) {
        throw std::runtime_error("cannot write " + portsFile.string());
    }
    check(wine(fresh, {"reg", "import", windowsPath(portsFile)}, std::chrono::seconds(120)),
          "reg import");
    endServer(fresh, false);
    const std::string registry = readFile(fresh / "system.reg");
    for (const auto& [port, file] : templatePorts()) {
        if (registry.find("\"" + port + "\"=\"" + file + "\"") == std::string::npos) {
            throw std::runtime_error("the mapping of " + port + " did not reach " + fresh.string());
        }
        // The link Wine's mount manager makes from the registry at start, there from the first
        // run.
        const fs::path link = fresh / "dosdevices" / lowerCase(port);
        fs::remove(link);
        fs::create_symlink(file, link);
    }
    if (!writeFile(fresh / kStamp, stamp)) {
        throw std::runtime_error("cannot finish " + fresh.string());
    }
}

void ensureTemplate() {
    fs::create_directories(prefixesRoot() / "home");
    FileLock lock(prefixesRoot() / "template.lock");
    // A template made by another Wine, or to another recipe, is made again.
    const std::string version = wineVersion();
    const std::string stamp = version + templateRecipe();
    if (!version.empty() && readFile(templatePath() / kStamp) == stamp) {
        return;
    }
    const fs::path fresh = prefixesRoot() / "template.new";
    makeTemplate(fresh, stamp);
    fs::remove_all(templatePath());
    fs::rename(fresh, templatePath());
}

/// Copies the template into `target`: hard links where Wine only reads, so that a copy costs
/// neither time nor space, and real copies of the registry, which Wine rewrites.
void copyTemplate(const fs::path& target) {
    const fs::path from = templatePath();
    // Symbolic links (dosdevices/z: is "/") are copied as links, never followed.
    for (auto it = fs::recursive_directory_iterator(from); it != fs::recursive_directory_iterator();
         ++it) {
        const fs::path to = target / it->path().lexically_relative(from);
        const fs::file_status status = it->symlink_status();
        if (fs::is_symlink(status)) {
            fs::copy_symlink(it->path(), to);
        } else if (fs::is_directory(status)) {
            fs::create_directory(to);
        } else if (fs::is_regular_file(status)) {
            std::error_code linked;
            if (it->path().extension() != ".reg") {
                fs::create_hard_link(it->path(), to, linked);
            }
            if (it->path().extension() == ".reg" || linked) {
                fs::copy_file(it->path(), to);
            }
        }
    }
}

} // namespace

fs::path windowsProgramDirectory() {
    return ZELVO_WINDOWS_BIN_DIR;
}

std::string whyWindowsProgramsCannotRun() {
    if (!usable(ZELVO_WINE) || !usable(ZELVO_WINESERVER)) {
        return "wine is not installed (Debian packages wine and wine64); configure again after "
               "installing it";
    }
    if (!fs::exists(windowsProgramDirectory() / "zelvo-cli.exe")) {
        return "no zelvo-cli.exe in " + windowsProgramDirectory().string() +
               ": build the Windows programs first with `cmake --preset windows && cmake "
               "--build --preset windows`, or set ZELVO_WINDOWS_BIN_DIR to where they are";
    }
    return {};
}

std::string windowsPath(const fs::path& path) {
    std::string text = "Z:" + fs::absolute(path).lexically_normal().string();
    for (char& c : text) {
        c = c == '/' ? '\\' : c;
    }
    return text;
}

WinePrefix::WinePrefix() {
    ensureTemplate();
    std::string pattern = (prefixesRoot() / "run-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot make a folder for a Wine prefix");
    }
    path_ = pattern;
    copyTemplate(path_);
    // The prefix's server and services started ahead, so that no run of a test pays for them
    // (a first run under Wine takes a second more to start and as long again to end). The
    // server stays a minute after the last process, in case a test dies before its end.
    const fs::path log = path_ / "start.log";
    if (runQuietly(ZELVO_WINESERVER, {"-p60"}, path_, log, std::chrono::seconds(30)) != 0 ||
        runQuietly(ZELVO_WINE, {"cmd", "/c", "exit"}, path_, log, std::chrono::seconds(120)) != 0) {
        throw std::runtime_error("cannot start Wine in " + path_.string() + ": " + readFile(log));
    }
}

WinePrefix::~WinePrefix() {
    endServer(path_, true);
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

void WinePrefix::mapPort(int number, const fs::path& device) const {
    if (number < kPort || number >= kPort + kPortCount) {
        throw std::invalid_argument("the Wine prefix maps no COM" + std::to_string(number));
    }
    const fs::path link = path_ / ("ttyCOM" + std::to_string(number));
    fs::remove(link);
    fs::create_symlink(device, link);
}

RunResult WinePrefix::run(const fs::path& program, const std::vector<std::string>& args,
                          const fs::path& cwd, std::chrono::seconds limit) const {
    std::vector<std::string> all = {program.string()};
    all.insert(all.end(), args.begin(), args.end());
    return runProgram(ZELVO_WINE, all, cwd, limit, wineEnvironment(path_));
}

} // namespace zelvo::test
