// The build tree installed with `cmake --install` into a fresh prefix: the layout, and the
// installed copy used by a normal user. It programs a chip (the installed simulator on a
// pseudo-terminal) from the user's own folder, writes nothing inside the prefix, keeps its
// working files in ~/.local/state/zelvo, and prefers the user's ~/.config/zelvo to the
// installed chip definitions and loaders.

#include "tests/e2e/srecord_files.h"
#include "tests/install/user_process.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace zelvo::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path kBuildDir = ZELVO_BUILD_DIR;
const fs::path kSourceDir = ZELVO_SOURCE_DIR;
constexpr bool kWindowBuilt = ZELVO_INSTALL_HAS_WINDOW != 0;

constexpr const char* kTemporaryNames[] = {"batch.bat",  "_w_o_r_k.1", "_w_o_r_k.2",  "_w_o_r_k.3",
                                           "_w_o_r_k.4", "_w_o_r_k.5", "_w_o_r_k.bin"};

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeFile(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

/// Runs `cmake --install` of this build tree into `prefix`; its output goes to `log`.
int installInto(const fs::path& prefix, const fs::path& log) {
    std::vector<std::string> args = {ZELVO_CMAKE_COMMAND, "--install", kBuildDir.string(),
                                     "--prefix", prefix.string()};
    std::vector<char*> argv;
    for (std::string& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        return -1;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

/// Everything under `root`: relative path to type, mode, size and modification time.
std::map<std::string, std::string> listing(const fs::path& root) {
    std::map<std::string, std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        struct stat info {};
        if (::lstat(entry.path().c_str(), &info) != 0) {
            continue;
        }
        entries[fs::relative(entry.path(), root).string()] =
            std::to_string(info.st_mode) + " " + std::to_string(info.st_size) + " " +
            std::to_string(info.st_mtim.tv_sec) + "." + std::to_string(info.st_mtim.tv_nsec);
    }
    return entries;
}

std::set<std::string> namesIn(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        names.insert(fs::relative(entry.path(), dir).string());
    }
    return names;
}

/// The names that the events of an inotify watch created, and those it saw deleted.
struct FolderEvents {
    std::set<std::string> created;
    std::set<std::string> deleted;
};

class FolderWatch {
public:
    explicit FolderWatch(const fs::path& dir) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        if (fd_ >= 0) {
            ::inotify_add_watch(fd_, dir.c_str(),
                                IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM);
        }
    }
    ~FolderWatch() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;
    bool ok() const { return fd_ >= 0; }

    FolderEvents events() {
        alignas(inotify_event) char buffer[64 * (sizeof(inotify_event) + NAME_MAX + 1)];
        for (;;) {
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n <= 0) {
                break;
            }
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->len > 0) {
                    const std::string name = event->name;
                    if ((event->mask & (IN_CREATE | IN_MOVED_TO)) != 0) {
                        seen_.created.insert(name);
                    }
                    if ((event->mask & (IN_DELETE | IN_MOVED_FROM)) != 0) {
                        seen_.deleted.insert(name);
                    }
                }
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        return seen_;
    }

private:
    int fd_;
    FolderEvents seen_;
};

/// The build tree installed into a fresh prefix.
class InstalledTree : public ::testing::Test {
protected:
    void SetUp() override {
        // A user has to get through the test's folder to the prefix, the home and the files.
        ::chmod(temp_.path().c_str(), 0755);
        fs::create_directories(logs());
        ASSERT_EQ(installInto(prefix(), logs() / "install.log"), 0)
            << readFile(logs() / "install.log");
    }

    const TempDir& temp() const { return temp_; }
    fs::path prefix() const { return temp_.path() / "prefix"; }
    fs::path share() const { return prefix() / "share" / "zelvo"; }
    fs::path logs() const { return temp_.path() / "logs"; }

private:
    TempDir temp_;
};

/// The install, and a normal user with a home of their own and a folder for their files.
class InstalledCopy : public InstalledTree {
protected:
    void SetUp() override {
        InstalledTree::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        std::string whyNot;
        const auto account = normalUser(whyNot);
        if (!account) {
            GTEST_SKIP() << whyNot;
        }
        user_ = *account;
        if (user_.switchUser) {
            for (fs::path dir = temp().path().parent_path(); dir != dir.root_path();
                 dir = dir.parent_path()) {
                struct stat info {};
                if (::stat(dir.c_str(), &info) != 0 || (info.st_mode & S_IXOTH) == 0) {
                    GTEST_SKIP() << user_.name << " cannot get through " << dir
                                 << " to the test's folder (set TMPDIR to a folder it can)";
                }
            }
        }
        for (const fs::path& dir : {home(), work(), line()}) {
            fs::create_directories(dir);
            handOver(dir, user_, 0700);
        }
    }

    fs::path home() const { return temp().path() / "home"; }
    fs::path state() const { return home() / ".local" / "state" / "zelvo"; }
    fs::path config() const { return home() / ".config" / "zelvo"; }
    /// The user's own folder: the write file, the current directory of the runs.
    fs::path work() const { return temp().path() / "work"; }
    /// The simulator's link and flash file.
    fs::path line() const { return temp().path() / "line"; }
    std::string link() const { return (line() / "tty").string(); }

    /// A file of the user's, written by the test.
    void giveUser(const fs::path& path, const std::string& bytes) const {
        writeFile(path, bytes);
        handOver(path, user_, 0600);
    }
    void giveUserFolder(const fs::path& dir) const {
        fs::create_directories(dir);
        for (fs::path d = dir; d != home(); d = d.parent_path()) {
            handOver(d, user_, 0700);
        }
    }

    UserRun cli(const std::vector<std::string>& args, const std::string& label) const {
        return runAs(user_, {prefix() / "bin" / "zelvo-cli", args, work(), userEnvironment(home())},
                     logs(), label);
    }

    /// The installed simulator as the user (the pseudo-terminal is then the user's), with the
    /// installed chip definitions.
    std::unique_ptr<UserProcess> simulator(const std::string& chip,
                                           std::vector<std::string> options = {}) const {
        std::vector<std::string> args = {
            "--chip", chip,   "--chipdef",    (share() / "CHIPDEF.INI").string(),
            "--link", link(), "--flash-file", (line() / "flash.bin").string()};
        args.insert(args.end(), options.begin(), options.end());
        auto sim = std::make_unique<UserProcess>(
            user_,
            UserCommand{prefix() / "bin" / "zelvo-sim", args, line(), userEnvironment(home())},
            logs() / "sim.out", logs() / "sim.err");
        EXPECT_TRUE(sim->waitForText(logs() / "sim.out", "ready " + link(), 10s))
            << readFile(logs() / "sim.err");
        return sim;
    }

    const UserAccount& user() const { return user_; }

private:
    UserAccount user_;
};

TEST_F(InstalledTree, LayoutHoldsTheProgramsTheChipDefinitionsTheLoadersAndTheManual) {
    const fs::path bin = prefix() / "bin";
    std::set<std::string> programs = {"zelvo-cli", "zelvo-sim", "hxcv", "zelvo-batch"};
    if (kWindowBuilt) {
        programs.insert("zelvo");
    }
    // Nothing else: a CHIPDEF.INI beside the programs would make the copy work in PREFIX/bin.
    EXPECT_EQ(namesIn(bin), programs);
    for (const std::string& name : programs) {
        const fs::perms p = fs::status(bin / name).permissions();
        EXPECT_NE(p & fs::perms::others_exec, fs::perms::none) << name;
        EXPECT_EQ(p & fs::perms::others_write, fs::perms::none) << name;
    }

    EXPECT_EQ(readFile(share() / "CHIPDEF.INI"),
              readFile(kSourceDir / "resources" / "CHIPDEF.INI"));
    for (const auto& loader : fs::directory_iterator(kSourceDir / "resources" / "loaders")) {
        const fs::path installed = share() / loader.path().filename();
        EXPECT_EQ(readFile(installed), readFile(loader.path())) << installed;
    }
    // Every loader that a chip names is there.
    std::istringstream chipDef(readFile(share() / "CHIPDEF.INI"));
    int named = 0;
    for (std::string line; std::getline(chipDef, line);) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.rfind("DownloadFile=", 0) == 0) {
            ++named;
            EXPECT_TRUE(fs::is_regular_file(share() / line.substr(13))) << line;
        }
    }
    EXPECT_GT(named, 0);
    for (const auto& entry : fs::recursive_directory_iterator(prefix() / "share")) {
        const fs::perms p = fs::status(entry.path()).permissions();
        EXPECT_NE(p & fs::perms::others_read, fs::perms::none) << entry.path();
        if (entry.is_directory()) {
            EXPECT_NE(p & fs::perms::others_exec, fs::perms::none) << entry.path();
        }
    }

    // A manual page for each program a user runs; the window's only with the window.
    for (const char* page : {"zelvo-cli.1", "zelvo-sim.1", "hxcv.1", "zelvo.1"}) {
        const fs::path installed = prefix() / "share" / "man" / "man1" / page;
        if (std::string(page) == "zelvo.1" && !kWindowBuilt) {
            EXPECT_FALSE(fs::exists(installed));
            continue;
        }
        ASSERT_TRUE(fs::is_regular_file(installed)) << installed;
        EXPECT_EQ(readFile(installed), readFile(kSourceDir / "docs" / page)) << page;
    }
    // Where bash-completion looks for a command's completion.
    EXPECT_EQ(readFile(prefix() / "share/bash-completion/completions/zelvo-cli"),
              readFile(kSourceDir / "packaging/bash-completion/zelvo-cli"));
    const std::string rules = readFile(share() / "udev" / "60-zelvo-serial.rules");
    EXPECT_EQ(rules, readFile(kSourceDir / "packaging/udev/60-zelvo-serial.rules"));
    EXPECT_NE(rules.find("GROUP=\"dialout\""), std::string::npos) << rules;
    EXPECT_NE(rules.find("SYMLINK+=\"zelvo-"), std::string::npos) << rules;
    const fs::path desktop = prefix() / "share" / "applications" / "zelvo.desktop";
    EXPECT_EQ(fs::exists(desktop), kWindowBuilt);
    if (kWindowBuilt) {
        EXPECT_NE(readFile(desktop).find("\nExec=zelvo\n"), std::string::npos);
        EXPECT_TRUE(fs::is_regular_file(prefix() / "share/icons/hicolor/48x48/apps/zelvo.png"));
    }
}

TEST_F(InstalledCopy, NormalUserProgramsAChipAndWritesOnlyInTheirOwnFolders) {
    const auto layout = flashLayout("EXAMPLE16");
    const Program program = makeProgram(layout, 11);
    giveUser(work() / "fw.mhx", toSRecords(program));
    const auto prefixBefore = listing(prefix());
    const auto sim = simulator("EXAMPLE16");

    // The first run makes the working folder; its files are watched from then on.
    UserRun run = cli({"chips"}, "chips");
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_TRUE(fs::is_directory(state()));
    struct stat info {};
    ASSERT_EQ(::stat(state().c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, user().uid);
    EXPECT_EQ(info.st_mode & 07777, 0700U);
    FolderWatch watch(state());
    ASSERT_TRUE(watch.ok());

    run = cli(
        {"--chip", "EXAMPLE16", "--clock", "4MHz", "--port", link(), "--write", "fw.mhx", "auto"},
        "auto");
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.out, " All OK !!\n") << run.err;
    ASSERT_EQ(sim->stop(), 0) << readFile(logs() / "sim.err");

    // The flash holds the image, and the image beside the write file is that too.
    const std::string image = toImage(program, layout);
    EXPECT_TRUE(readFile(line() / "flash.bin") == image) << "the flash differs from the image";
    EXPECT_TRUE(readFile(work() / "fw.BIN") == image) << "fw.BIN differs from the image";

    EXPECT_EQ(listing(prefix()), prefixBefore) << "the run wrote inside the install prefix";
    // The user's folder got the image and its record, and nothing else.
    EXPECT_EQ(namesIn(work()), (std::set<std::string>{"fw.mhx", "fw.BIN", "fw.BIN.sha256"}));
    // The run made the runs' folder in the working folder, a folder of its own in it for its
    // temporary files, and took that away again; the command line remembers no selection.
    const FolderEvents events = watch.events();
    EXPECT_EQ(events.created, (std::set<std::string>{"runs"})) << "in " << state();
    ASSERT_TRUE(fs::is_directory(state() / "runs"));
    EXPECT_TRUE(fs::is_empty(state() / "runs")) << "a run's folder was left";
    for (const char* name : kTemporaryNames) {
        EXPECT_FALSE(fs::exists(state() / name)) << name;
    }
    EXPECT_EQ(namesIn(home()),
              (std::set<std::string>{".local", ".local/state", ".local/state/zelvo",
                                     ".local/state/zelvo/runs"}));
}

TEST_F(InstalledCopy, InstalledCompletionOffersTheInstalledChips) {
    const fs::path script = prefix() / "share/bash-completion/completions/zelvo-cli";
    const fs::path bash = "/bin/bash";
    if (!fs::exists(bash)) {
        GTEST_SKIP() << "no " << bash;
    }
    const UserRun chips = cli({"chips"}, "chips");
    ASSERT_EQ(chips.status, 0) << chips.err;
    std::string names;
    std::istringstream lines(chips.out);
    for (std::string line; std::getline(lines, line);) {
        names += line.substr(0, line.find('\t')) + "\n";
    }
    ASSERT_FALSE(names.empty());
    // As bash calls it for "zelvo-cli --chip <Tab>", the program found on the search path.
    UserCommand complete{bash,
                         {"--norc", "--noprofile", "-c",
                          "source \"$1\" || exit 9; COMP_WORDS=(zelvo-cli --chip ''); "
                          "COMP_CWORD=2; _zelvo_cli; printf '%s\\n' \"${COMPREPLY[@]}\"",
                          "bash", script.string()},
                         work(),
                         userEnvironment(home())};
    std::string path = "/usr/bin:/bin";
    for (auto it = complete.env.begin(); it != complete.env.end();) {
        if (it->rfind("PATH=", 0) == 0) {
            path = it->substr(5);
            it = complete.env.erase(it);
        } else {
            ++it;
        }
    }
    complete.env.push_back("PATH=" + (prefix() / "bin").string() + ":" + path);
    const UserRun run = runAs(user(), complete, logs(), "complete");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, names) << run.err;
}

TEST_F(InstalledCopy, AWriteFileInAFolderTheUserCannotWriteHasItsImageMadeInTheRunsFolder) {
    // The installed example lies in a folder the user cannot write: its image is made in the
    // run's own folder, the result says so, and nothing is left beside the example.
    const fs::path examples = share() / "examples";
    const fs::path example = examples / "demo.mhx";
    const fs::path image = examples / "demo.BIN";
    ASSERT_TRUE(fs::is_regular_file(example));
    const auto examplesBefore = listing(examples);
    auto sim = simulator("EXAMPLE16");
    const std::vector<std::string> args = {"--chip",  "EXAMPLE16",      "--clock",
                                           "4MHz",    "--port",         link(),
                                           "--write", example.string(), "auto"};
    const std::string inRunFolder = " The folder of the Write File cannot take the image (" +
                                    image.string() + ": Permission denied); it was made in " +
                                    (state() / "runs").string() + "/run-";
    UserRun run = cli(args, "image-in-run-folder");
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.out.rfind(" All OK !!\n" + inRunFolder, 0), 0U) << run.out << run.err;
    EXPECT_NE(run.out.find("/demo.BIN, for this run only.\n"), std::string::npos) << run.out;
    EXPECT_EQ(listing(examples), examplesBefore) << "something was left beside the example";
    EXPECT_TRUE(fs::is_empty(state() / "runs")) << "the run's folder was left";
    ASSERT_EQ(sim->stop(), 0);
    const std::string made = readFile(line() / "flash.bin");
    fs::remove(line() / "flash.bin");

    // An older firmware's image beside it, older than the example: it cannot be deleted, is
    // never written to the chip in its place, and the image is made in the run's folder.
    sim = simulator("EXAMPLE16"); // a chip in its boot mode again, its flash erased
    const std::string stale(0x20000, '\x5A');
    writeFile(image, stale);
    fs::last_write_time(image, fs::last_write_time(example) - std::chrono::hours(1));
    run = cli(args, "stale-image");
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.out.rfind(" All OK !!\n" + inRunFolder, 0), 0U) << run.out << run.err;
    EXPECT_EQ(readFile(image), stale);
    ASSERT_EQ(sim->stop(), 0);
    EXPECT_EQ(readFile(line() / "flash.bin"), made) << "the chip holds another image";
    fs::remove(image);
}

TEST_F(InstalledCopy, UsersConfigurationFolderComesBeforeTheInstalledFiles) {
    // The user's own chip definitions with one chip renamed, and a loader of their own for it.
    std::string chipDef = readFile(share() / "CHIPDEF.INI");
    const auto section = chipDef.find("[EXAMPLE16]");
    ASSERT_NE(section, std::string::npos);
    chipDef.replace(section, 11, "[MINE16]");
    std::string loader = readFile(share() / "EXAMPLE16.BIN");
    ASSERT_FALSE(loader.empty());
    std::reverse(loader.begin(), loader.end());
    ASSERT_NE(loader, readFile(share() / "EXAMPLE16.BIN"));
    giveUserFolder(config());
    giveUser(config() / "CHIPDEF.INI", chipDef);
    giveUser(config() / "EXAMPLE16.BIN", loader);
    const auto prefixBefore = listing(prefix());

    UserRun run = cli({"chips"}, "chips");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out.rfind("MINE16\tFE0000H\tFFFFFFH\t020000H\t4MHz\t8MHz\t16MHz\n", 0), 0U)
        << run.out;
    EXPECT_EQ(run.out.find("EXAMPLE16"), std::string::npos) << run.out;

    // The chip plays EXAMPLE16 of the installed definitions and takes only the user's loader.
    const auto sim =
        simulator("EXAMPLE16", {"--expect-loader", (config() / "EXAMPLE16.BIN").string()});
    run = cli({"--chip", "EXAMPLE16", "--clock", "4MHz", "--port", link(), "download"}, "old-name");
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_NE(run.err.find("no chip \"EXAMPLE16\""), std::string::npos) << run.err;
    run = cli({"--chip", "MINE16", "--clock", "4MHz", "--port", link(), "download"}, "download");
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.out, " Download OK !!\n") << run.err;
    EXPECT_EQ(listing(prefix()), prefixBefore);
    EXPECT_TRUE(fs::is_directory(state())) << "the working folder is the user's";
    EXPECT_FALSE(fs::exists(config() / "datafile.txt"));
}

} // namespace
} // namespace zelvo::test
