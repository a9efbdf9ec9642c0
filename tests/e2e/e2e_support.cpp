#include "tests/e2e/e2e_support.h"

#include "platform/text.h"
#include "tests/support/child_start.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace zelvo::test {
namespace {

std::vector<std::string> environmentWith(const std::vector<std::string>& extra) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry(*e);
        const auto name = entry.substr(0, entry.find('=') + 1);
        bool replaced = false;
        for (const auto& x : extra) {
            replaced = replaced || x.rfind(name, 0) == 0;
        }
        if (!replaced) {
            env.push_back(entry);
        }
    }
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

} // namespace

RunResult runProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
                     const std::filesystem::path& cwd, std::chrono::seconds limit,
                     const std::vector<std::string>& env, const std::filesystem::path& input) {
    int outPipe[2];
    int errPipe[2];
    if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string inputPath = input.empty() ? std::string("/dev/null") : input.string();
    posix_spawn_file_actions_addopen(&actions, 0, inputPath.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    std::vector<std::string> argv = {program.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    auto argvp = pointersTo(argv);
    auto envs = environmentWith(env);
    auto envp = pointersTo(envs);
    pid_t pid = -1;
    const int rc =
        ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argvp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    RunResult result;
    if (rc != 0) {
        ::close(outPipe[0]);
        ::close(errPipe[0]);
        result.err = std::string("cannot start: ") + std::strerror(rc);
        return result;
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open = 2;
    bool killed = false;
    while (open > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            ::kill(pid, SIGKILL);
            killed = true;
            break;
        }
        if (::poll(fds, 2, static_cast<int>(std::min<long long>(left.count(), 1000))) < 0 &&
            errno != EINTR) {
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP)) != 0) {
                char buffer[4096];
                const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
                if (n > 0) {
                    sinks[i]->append(buffer, static_cast<std::size_t>(n));
                } else {
                    ::close(fds[i].fd);
                    fds[i].fd = -1;
                    --open;
                }
            }
        }
    }
    for (auto& f : fds) {
        if (f.fd >= 0) {
            ::close(f.fd);
        }
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    result.status = !killed && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

Workspace::Workspace() {
    copyProgramDirectory(bin());
}

namespace {

/// The first entry of the chip's Clock list in `chipDef`, or empty when the chip is not there.
std::string firstClockOf(const std::filesystem::path& chipDef, const std::string& chip) {
    std::ifstream in(chipDef);
    std::string line;
    bool inChip = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.starts_with("[")) {
            inChip = equalsIgnoreCase(line, "[" + chip + "]");
        } else if (inChip && lowerCase(line).starts_with("clock=")) {
            const std::string list = line.substr(6);
            return list.substr(0, list.find(','));
        }
    }
    return {};
}

} // namespace

int framesHeard(const std::string& log, const std::string& kind) {
    int n = 0;
    std::istringstream lines(log);
    std::string line;
    while (std::getline(lines, line)) {
        n += line.rfind("rx " + kind + " ", 0) == 0 ? 1 : 0;
    }
    return n;
}

int dataBlocks(const std::string& image) {
    int n = 0;
    for (std::size_t at = 0; at < image.size(); at += 512) {
        n += image.substr(at, 512).find_first_not_of('\xFF') != std::string::npos ? 1 : 0;
    }
    return n;
}

std::vector<std::string> runFolders(const std::filesystem::path& programDir) {
    // Where the runs' folders are (runs/), and where they once were: beside the programs.
    std::vector<std::string> names;
    for (const char* prefix : {"runs/", ""}) {
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(programDir / prefix, error)) {
            const std::string name = entry.path().filename().string();
            if (entry.is_directory() && name.starts_with("run-")) {
                names.push_back(std::string(prefix) + name);
            }
        }
    }
    return names;
}

RunResult Workspace::cli(const std::vector<std::string>& args, std::chrono::seconds limit) const {
    return cliExactly(withFirstClock(args), limit);
}

std::vector<std::string> Workspace::withFirstClock(const std::vector<std::string>& args) const {
    std::vector<std::string> full = args;
    const auto chip = std::find(full.begin(), full.end(), "--chip");
    if (chip != full.end() && chip + 1 != full.end() &&
        std::find(full.begin(), full.end(), "--clock") == full.end()) {
        if (const std::string clock = firstClockOf(bin() / "CHIPDEF.INI", *(chip + 1));
            !clock.empty()) {
            full.insert(chip + 2, {"--clock", clock});
        }
    }
    return full;
}

RunResult Workspace::cliExactly(const std::vector<std::string>& args,
                                std::chrono::seconds limit) const {
    return runProgram(bin() / "zelvo-cli", args, root(), limit, {"LANG=C", "LC_ALL=C"});
}

RunResult Workspace::cliWithInput(const std::vector<std::string>& args, const std::string& input,
                                  std::chrono::seconds limit) const {
    const std::string path = write("zelvo-cli-input.txt", input);
    return runProgram(bin() / "zelvo-cli", args, root(), limit, {"LANG=C", "LC_ALL=C"}, path);
}

Simulator::Simulator(const Workspace& ws, const std::string& chip, std::vector<std::string> options,
                     const std::string& name) {
    link_ = (ws.root() / ("tty-" + name)).string();
    flash_ = ws.root() / (name + "-flash.bin");
    log_ = ws.root() / (name + ".log");
    out_ = ws.root() / (name + ".out");
    start(ws.bin(), chip, options);
}

Simulator::Simulator(const std::filesystem::path& programDir, const std::filesystem::path& runDir,
                     const std::string& chip, std::vector<std::string> options) {
    link_ = (runDir / "tty").string();
    flash_ = runDir / "flash.bin";
    out_ = runDir / "sim.out";
    start(programDir, chip, options);
}

void Simulator::start(const std::filesystem::path& programDir, const std::string& chip,
                      const std::vector<std::string>& options) {
    std::vector<std::string> argv = {(programDir / "zelvo-sim").string(),
                                     "--chip",
                                     chip,
                                     "--link",
                                     link_,
                                     "--flash-file",
                                     flash_.string()};
    if (!log_.empty()) {
        argv.push_back("--log");
        argv.push_back(log_.string());
    }
    argv.insert(argv.end(), options.begin(), options.end());
    auto argvp = pointersTo(argv);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    const int rc = ::posix_spawn(&pid_, argv[0].c_str(), &actions, nullptr, argvp.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        pid_ = -1;
        throw std::runtime_error("cannot start zelvo-sim");
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        if (readFile(out_).find("ready") != std::string::npos) {
            return;
        }
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            throw std::runtime_error("zelvo-sim ended: " + readFile(out_));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    stop();
    throw std::runtime_error("zelvo-sim did not become ready");
}

Simulator::~Simulator() {
    stop();
}

std::string Simulator::log() const {
    return readFile(log_);
}

std::string Simulator::output() const {
    return readFile(out_);
}

int Simulator::stop(std::chrono::seconds limit) {
    if (pid_ <= 0) {
        return 0;
    }
    ::kill(pid_, SIGTERM);
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool writeFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    return static_cast<bool>(out);
}

void copyProgramDirectory(const std::filesystem::path& source,
                          const std::filesystem::path& target) {
    std::filesystem::create_directories(target);
    for (const auto& entry : std::filesystem::directory_iterator(source)) {
        if (entry.is_regular_file() && !leftByARun(entry.path())) {
            std::filesystem::copy_file(entry.path(), target / entry.path().filename(),
                                       std::filesystem::copy_options::overwrite_existing);
        }
    }
}

std::vector<std::vector<unsigned>> framesOf(const std::string& log, const std::string& kind) {
    std::vector<std::vector<unsigned>> frames;
    std::istringstream lines(log);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string dir;
        std::string k;
        std::string index;
        words >> dir >> k >> index;
        if (dir != "rx" || k != kind) {
            continue;
        }
        std::vector<unsigned> bytes;
        std::string hex;
        while (words >> hex) {
            bytes.push_back(static_cast<unsigned>(std::stoul(hex, nullptr, 16)));
        }
        frames.push_back(bytes);
    }
    return frames;
}

} // namespace zelvo::test
