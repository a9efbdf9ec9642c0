// Child processes on Windows: CreateProcessA with the program's full path and a command line
// quoted so that the child's start-up code gives it the argument vector back unchanged. Only the
// three standard handles reach the child (PROC_THREAD_ATTRIBUTE_HANDLE_LIST), also while another
// thread has just made an inheritable handle.
//
// A "process group" is a job object: the child is started suspended, put into a job of its own
// and then let run, so that every process it starts is in the job too and TerminateJobObject()
// ends them all. The jobs of the running group leaders are noted by their handles in the table
// that a console control handler reads on a thread of its own (platform/child_group_table.h,
// shared with the POSIX version): a place is taken before the start and filled after it, a start
// looks for a stop after its note, and a job is forgotten, and only then closed, once no handler
// still works with the handle it read.

#include "platform/child_process.h"

#include "platform/child_group_table.h"
#include "platform/text.h"
#include "platform/win32/command_line_win32.h"
#include "platform/win32/error_codes_win32.h"

#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace zelvo {

struct ChildProcess::SystemHandles {
    HANDLE process = nullptr;
    HANDLE job = nullptr;
};

namespace {

/// The exit codes of the processes of a group that a stop or a kill ended, as wait() gives
/// them on POSIX for SIGTERM and SIGKILL.
constexpr UINT kStoppedStatus = 128 + 15;
constexpr UINT kKilledStatus = 128 + 9;

using Group = ChildGroupTable::Group;

HANDLE jobAt(Group group) noexcept {
    return reinterpret_cast<HANDLE>(group);
}

/// Handles this side holds while a child is being started; all closed at the end.
class OwnedHandles {
public:
    OwnedHandles() = default;
    OwnedHandles(const OwnedHandles&) = delete;
    OwnedHandles& operator=(const OwnedHandles&) = delete;
    ~OwnedHandles() {
        for (HANDLE handle : handles_) {
            CloseHandle(handle);
        }
    }
    void keep(HANDLE handle) { handles_.push_back(handle); }

private:
    std::vector<HANDLE> handles_;
};

bool isUsable(HANDLE handle) {
    return handle != nullptr && handle != INVALID_HANDLE_VALUE;
}

/// An inheritable copy of `handle` (noted in `owned`), or nullptr when there is none to copy.
HANDLE inheritableCopy(HANDLE handle, OwnedHandles& owned) {
    if (!isUsable(handle)) {
        return nullptr;
    }
    HANDLE copy = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy, 0, TRUE,
                         DUPLICATE_SAME_ACCESS)) {
        return nullptr;
    }
    owned.keep(copy);
    return copy;
}

bool fileExists(const std::string& path) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

/// The extension of the last part of `path`, with its dot; empty when it has none.
std::string extensionOf(const std::string& path) {
    const auto slash = path.find_last_of("\\/:");
    const std::size_t nameBegin = slash == std::string::npos ? 0 : slash + 1;
    const auto dot = path.rfind('.');
    return dot != std::string::npos && dot > nameBegin ? path.substr(dot) : std::string();
}

bool isExecutableExtension(std::string_view extension) {
    return equalsIgnoreCase(extension, ".exe") || equalsIgnoreCase(extension, ".com");
}

/// Where the program is: as given, or with ".exe" when that names no file and it has no
/// extension, as Windows itself would take the name of a command.
std::string programFile(const std::string& program) {
    const bool asGiven = fileExists(program) || !extensionOf(program).empty();
    return !asGiven && fileExists(program + ".exe") ? program + ".exe" : program;
}

/// The attribute list that limits inheritance to `handles`.
class InheritedHandles {
public:
    explicit InheritedHandles(std::vector<HANDLE> handles) : handles_(std::move(handles)) {
        if (handles_.empty()) {
            return;
        }
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        storage_.resize(size);
        auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
        if (size == 0 || !InitializeProcThreadAttributeList(list, 1, 0, &size)) {
            return;
        }
        initialized_ = true;
        if (UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                      handles_.size() * sizeof(HANDLE), nullptr, nullptr)) {
            list_ = list;
        }
    }
    InheritedHandles(const InheritedHandles&) = delete;
    InheritedHandles& operator=(const InheritedHandles&) = delete;
    ~InheritedHandles() {
        if (initialized_) {
            DeleteProcThreadAttributeList(
                reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data()));
        }
    }
    /// The list, or nullptr when the system has none (then every inheritable handle goes).
    LPPROC_THREAD_ATTRIBUTE_LIST list() const { return list_; }
    bool any() const { return !handles_.empty(); }

private:
    std::vector<HANDLE> handles_;
    std::vector<unsigned char> storage_;
    LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
    bool initialized_ = false;
};

} // namespace

ChildProcess::ChildProcess() = default;

ChildProcess::~ChildProcess() {
    if (isRunning()) {
        wait();
    }
}

int ChildProcess::start(const std::string& program, const std::vector<std::string>& arguments,
                        const ChildOptions& options) {
    if (isRunning()) {
        return EBUSY;
    }
    const std::string path = programFile(program);
    std::string commandLine = win32::commandLineOf(arguments);
    std::string environment;
    if (options.environment) {
        environment = win32::environmentBlockOf(*options.environment);
    }

    OwnedHandles owned;
    HANDLE input = inheritableCopy(GetStdHandle(STD_INPUT_HANDLE), owned);
    HANDLE output = nullptr;
    HANDLE error = nullptr;
    if (options.outputFile) {
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        const HANDLE file = CreateFileA(options.outputFile->c_str(), GENERIC_WRITE,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            return win32::errnoFromWin32(GetLastError());
        }
        owned.keep(file);
        output = file;
        error = file;
    } else {
        output = inheritableCopy(GetStdHandle(STD_OUTPUT_HANDLE), owned);
        error = options.standardErrorToOutput
                    ? output
                    : inheritableCopy(GetStdHandle(STD_ERROR_HANDLE), owned);
    }
    std::vector<HANDLE> inherited;
    for (HANDLE handle : {input, output, error}) {
        if (handle != nullptr &&
            std::find(inherited.begin(), inherited.end(), handle) == inherited.end()) {
            inherited.push_back(handle);
        }
    }
    const InheritedHandles attributes(inherited);

    STARTUPINFOEXA startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = input;
    startup.StartupInfo.hStdOutput = output;
    startup.StartupInfo.hStdError = error;
    DWORD flags = 0;
    if (attributes.list() != nullptr) {
        startup.lpAttributeList = attributes.list();
        flags |= EXTENDED_STARTUPINFO_PRESENT;
    }
    // A child shares the console of a console program. A program without one (the window, or
    // a child of it) starts its children without any: a console program would otherwise get a
    // console of its own, with a window and a console host process for nothing, as its output
    // goes to the handles given here.
    if (GetConsoleCP() == 0) {
        flags |= DETACHED_PROCESS;
    }
    ChildGroupTable& groups = processChildGroups();
    int place = -1;
    HANDLE job = nullptr;
    if (options.ownProcessGroup) {
        place = groups.take();
        if (place < 0) {
            return EBUSY;
        }
        job = CreateJobObjectA(nullptr, nullptr);
        if (job == nullptr) {
            const int failure = win32::errnoFromWin32(GetLastError());
            groups.release(place);
            return failure;
        }
        // Suspended until it is in the job, so that nothing it starts escapes the group.
        // Ctrl-C on the console reaches it no more, as a process group off the terminal's
        // foreground: the stop comes through the job.
        flags |= CREATE_SUSPENDED | CREATE_NEW_PROCESS_GROUP;
    }
    PROCESS_INFORMATION started{};
    const auto create = [&] {
        return CreateProcessA(
            path.c_str(), commandLine.data(), nullptr, nullptr, attributes.any() ? TRUE : FALSE,
            flags, options.environment ? environment.data() : nullptr,
            options.workingDirectory ? options.workingDirectory->c_str() : nullptr,
            &startup.StartupInfo, &started);
    };
    BOOL created = create();
    if (!created && GetLastError() == ERROR_INVALID_PARAMETER && attributes.list() != nullptr) {
        // Windows 7 takes no console handle in the list: then every inheritable handle goes.
        startup.lpAttributeList = nullptr;
        flags &= ~static_cast<DWORD>(EXTENDED_STARTUPINFO_PRESENT);
        created = create();
    }
    if (!created) {
        const int failure = win32::errnoFromWin32(GetLastError());
        if (place >= 0) {
            CloseHandle(job);
            groups.release(place);
        }
        return failure;
    }
    if (place >= 0) {
        if (!AssignProcessToJobObject(job, started.hProcess)) {
            const int failure = win32::errnoFromWin32(GetLastError());
            TerminateProcess(started.hProcess, kKilledStatus);
            WaitForSingleObject(started.hProcess, INFINITE);
            CloseHandle(started.hThread);
            CloseHandle(started.hProcess);
            CloseHandle(job);
            groups.release(place);
            return failure;
        }
        groups.note(place, reinterpret_cast<Group>(job));
        // After the note: a stop that did not find the job has set the flag by now.
        if (groups.stopped()) {
            TerminateJobObject(job, kStoppedStatus);
        }
        ResumeThread(started.hThread);
    }
    CloseHandle(started.hThread);
    handles_ = std::make_unique<SystemHandles>();
    handles_->process = started.hProcess;
    handles_->job = job;
    pid_ = static_cast<int>(started.dwProcessId);
    groupSlot_ = place;
    return 0;
}

int ChildProcess::wait() {
    if (!isRunning()) {
        return -1;
    }
    WaitForSingleObject(handles_->process, INFINITE);
    if (groupSlot_ >= 0) {
        ChildGroupTable& groups = processChildGroups();
        if (groups.stopped()) {
            TerminateJobObject(handles_->job, kKilledStatus); // what outlived the leader
        }
        groups.forget(groupSlot_);
        groupSlot_ = -1;
        CloseHandle(handles_->job);
    }
    DWORD code = 0;
    const bool known = GetExitCodeProcess(handles_->process, &code) != 0;
    CloseHandle(handles_->process);
    handles_.reset();
    pid_ = -1;
    if (!known) {
        return -1;
    }
    return code <= 255 ? static_cast<int>(code) : 255;
}

void stopChildGroups() noexcept {
    processChildGroups().stop(
        [](Group job) noexcept { TerminateJobObject(jobAt(job), kStoppedStatus); });
}

void killChildGroups() noexcept {
    // A start under way on another thread is waited for in steps of a millisecond.
    processChildGroups().kill(
        [](Group job) noexcept { TerminateJobObject(jobAt(job), kKilledStatus); },
        []() noexcept { Sleep(1); });
}

char searchPathSeparator() {
    return ';';
}

std::vector<std::string> processEnvironment() {
    std::vector<std::string> entries;
    char* block = GetEnvironmentStrings();
    if (block == nullptr) {
        return entries;
    }
    for (const char* entry = block; *entry != '\0'; entry += std::strlen(entry) + 1) {
        entries.emplace_back(entry);
    }
    FreeEnvironmentStringsA(block);
    return entries;
}

std::optional<std::string> findProgram(const std::string& name,
                                       const std::vector<std::string>& directories) {
    if (name.find_first_of("\\/:") != std::string::npos) {
        return name;
    }
    if (name.empty()) {
        return std::nullopt;
    }
    // A name without an extension stands for the programs of that name; as with POSIX, a file
    // that cannot be run is kept in case no program follows, so that starting it reports why.
    std::vector<std::string> candidates;
    if (extensionOf(name).empty()) {
        candidates = {name + ".com", name + ".exe", name};
    } else {
        candidates = {name};
    }
    std::optional<std::string> notExecutable;
    for (const std::string& directory : directories) {
        std::string folder = directory;
        if (!folder.empty() && folder.back() != '\\' && folder.back() != '/') {
            folder += '\\';
        }
        for (const std::string& candidate : candidates) {
            const std::string path = folder + candidate;
            if (!fileExists(path)) {
                continue;
            }
            if (isExecutableExtension(extensionOf(path))) {
                return path;
            }
            if (!notExecutable) {
                notExecutable = path;
            }
        }
    }
    return notExecutable;
}

} // namespace zelvo
