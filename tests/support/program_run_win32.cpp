#include "tests/support/program_run.h"

#include "platform/child_process.h"
#include "platform/win32/command_line_win32.h"

#include <windows.h>

namespace zelvo::test {
namespace {

HANDLE createOutput(const std::filesystem::path& file) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    return CreateFileA(file.string().c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

} // namespace

ProgramRun runProgram(const std::vector<std::string>& args, const std::vector<std::string>& env,
                      const std::filesystem::path& folder, const std::filesystem::path& outFile,
                      const std::filesystem::path& errFile) {
    ProgramRun run;
    const HANDLE out = createOutput(outFile);
    const HANDLE err = createOutput(errFile);
    if (out != INVALID_HANDLE_VALUE && err != INVALID_HANDLE_VALUE) {
        std::string commandLine = win32::commandLineOf(args);
        std::string block = win32::environmentBlockOf(env);
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        startup.hStdOutput = out;
        startup.hStdError = err;
        PROCESS_INFORMATION started{};
        const std::string where = folder.string();
        if (CreateProcessA(args[0].c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0,
                           block.data(), where.c_str(), &startup, &started)) {
            run.started = true;
            WaitForSingleObject(started.hProcess, INFINITE);
            DWORD code = 0;
            if (GetExitCodeProcess(started.hProcess, &code) && code <= 255) {
                run.exitCode = static_cast<int>(code);
            }
            CloseHandle(started.hThread);
            CloseHandle(started.hProcess);
        }
    }
    for (const HANDLE handle : {out, err}) {
        if (handle != INVALID_HANDLE_VALUE) {
            CloseHandle(handle);
        }
    }
    return run;
}

std::string programFileName(const std::string& name) {
    return name + ".exe";
}

std::filesystem::path findOnSearchPath(const std::string& name) {
    const auto found = findProgram(name, searchPathDirectories());
    return found ? std::filesystem::path(*found) : std::filesystem::path();
}

} // namespace zelvo::test
