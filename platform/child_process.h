#pragma once
// Child processes, started directly from an argument vector: no shell ever sees the arguments.
// A ChildProcess owns at most one child and waits for it before it goes away. It belongs to one
// thread at a time; different ChildProcess objects may start and wait on different threads at
// once (each flashing session has its own). The process must leave the reaping of its children
// to their ChildProcess: no waiting for any child, no SIGCHLD set to SIG_IGN. Starting reads the
// process's environment, which no thread may change meanwhile.
//
// A child may lead a process group of its own, which the programs it starts join in turn. While
// it runs, the process's stop-signal handler can end the whole group (stopChildGroups): the
// parent waits for the child without a time limit, and a converter that never ends must not
// keep a stopped program, or itself, alive. Up to kMaxChildGroups such children run at once,
// from any threads.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelvo {

struct ChildOptions {
    /// The child's standard error goes to the parent's standard output (as the image
    /// preparation wants it); otherwise the child inherits the parent's standard error.
    bool standardErrorToOutput = false;
    /// When set, the child's standard output and standard error both go to this file (created
    /// or emptied), so that its messages can be shown with the report they belong to.
    std::optional<std::string> outputFile;
    /// The child's current directory; nullopt: the parent's.
    std::optional<std::string> workingDirectory;
    /// "NAME=VALUE" entries; nullopt passes the parent's environment unchanged.
    std::optional<std::vector<std::string>> environment;
    /// The child leads a new process group (its id is the child's), which its own children
    /// join, so that stopChildGroups() ends all of them at once. While kMaxChildGroups such
    /// children of this process run, starting one more fails with EBUSY.
    bool ownProcessGroup = false;
};

/// How many children started with ownProcessGroup may run at once, in the whole process.
inline constexpr int kMaxChildGroups = 64;

class ChildProcess {
public:
    ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    /// Waits for a child that was started and not yet waited for, so none is left behind.
    ~ChildProcess();

    /// Starts `program` (a path; it is not searched; on Windows ".exe" is added to a path
    /// without an extension that names no file) with `arguments` as its argument vector,
    /// the first being the child's own name. Standard input and output are the parent's, and so
    /// are the current directory and, unless `options` say otherwise, the environment. No other
    /// descriptor of the parent reaches the child, close-on-exec or not.
    /// Returns 0 when the child runs, otherwise the system's error code (errno) of the failure:
    /// ENOENT, EACCES, ENOEXEC (not a format the system can run), ENOMEM and so on; EBUSY when
    /// this object's child still runs, or for a group leader when kMaxChildGroups already run.
    int start(const std::string& program, const std::vector<std::string>& arguments,
              const ChildOptions& options = {});

    /// Waits with no time limit for the child to end. Returns its exit status (0 to 255), or 128
    /// plus the number of the signal that ended it; -1 when no child is running. For a group
    /// leader after stopChildGroups(), what is left of its group is killed before it returns.
    /// On Windows a child that stopChildGroups() ended gives 128 + 15 and one that
    /// killChildGroups() ended 128 + 9, as SIGTERM and SIGKILL would; an exit code above 255 (a
    /// crash's status) gives 255.
    int wait();

    bool isRunning() const { return pid_ > 0; }
    /// The running child's process id (for a group leader also its group's); -1 when none runs.
    int processId() const { return pid_; }

private:
    /// What the system keeps of a running child beyond its id (on Windows the handles of the
    /// process and of the job that holds its group); none on POSIX.
    struct SystemHandles;

    int pid_ = -1;
    int groupSlot_ = -1; ///< where a group leader is noted for the signal handlers; -1: not one
    std::unique_ptr<SystemHandles> handles_;
};

/// For a stop-signal handler (async-signal-safe, on whichever thread the signal lands; on Windows
/// a console control handler, which runs on a thread of its own): the child groups of this
/// process are to end. Every group of a child now running with
/// ownProcessGroup gets SIGTERM; a group started later gets it as soon as it starts; and when a
/// group's leader has ended, whatever is left of the group is killed (SIGKILL), before wait()
/// returns. On Windows a group is a job object, and every process in it is ended at once. There
/// is no way back: it is meant for a process on its way out.
void stopChildGroups() noexcept;
/// For a handler that ends the process at once (async-signal-safe): SIGKILL to every group of a
/// child now running with ownProcessGroup, including one that another thread is starting at that
/// moment (it waits for that start, up to a second).
void killChildGroups() noexcept;

/// What the error code of a failed start stands for, as far as a caller tells the cases apart.
enum class StartError { OutOfMemory, BadFormat, Other };
StartError classifyStartError(int error);
/// The error code of a start whose program cannot be found (ENOENT here).
int programNotFoundError();

/// The directories of the process's search path (the PATH variable), in order; empty entries
/// are left out.
std::vector<std::string> searchPathDirectories();
/// The character between the directories of the PATH variable: ':' on POSIX, ';' on Windows.
char searchPathSeparator();
/// The directories of a search path `text` whose entries `separator` divides
/// (searchPathSeparator() in the environment, ';' in a batch file), in order; empty entries are
/// left out.
std::vector<std::string> splitSearchPath(std::string_view text, char separator);

/// The process's environment as "NAME=VALUE" entries, in the order the system keeps them.
std::vector<std::string> processEnvironment();

/// The program a command names: a name holding a path separator is taken as it is; any other
/// name is looked up in `directories` in order, and the first executable file of that name
/// wins; failing that, the first file of that name (starting it then reports EACCES). nullopt
/// when no directory holds a file of that name. On Windows a name without an extension stands
/// for NAME.com, then NAME.exe (the executable ones), then NAME itself.
std::optional<std::string> findProgram(const std::string& name,
                                       const std::vector<std::string>& directories);

} // namespace zelvo
