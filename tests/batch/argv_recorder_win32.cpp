// The argv recorder on Windows (see argv_recorder_posix.cpp for what it records): the same
// fields, with "<volume serial>:<file index>" standing for the device and inode of a stream.

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void field(std::FILE* out, const std::string& name, const char* value) {
    std::fputs(name.c_str(), out);
    std::fputc('=', out);
    std::fputs(value, out);
    std::fputc('\0', out);
}

std::string fileId(DWORD stream) {
    BY_HANDLE_FILE_INFORMATION info{};
    const HANDLE handle = GetStdHandle(stream);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE ||
        !GetFileInformationByHandle(handle, &info)) {
        return "closed";
    }
    const unsigned long long index =
        (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return std::to_string(info.dwVolumeSerialNumber) + ":" + std::to_string(index);
}

} // namespace

int main(int argc, char** argv) {
    const char* recordName = std::getenv("ZELVO_ARGV_RECORD");
    std::FILE* out = std::fopen(recordName != nullptr ? recordName : "argv.record", "ab");
    if (out == nullptr) {
        return 125;
    }
    char buffer[MAX_PATH + 1] = {};
    const DWORD n = GetModuleFileNameA(nullptr, buffer, MAX_PATH);
    buffer[n < MAX_PATH ? n : 0] = '\0';
    field(out, "exe", buffer);
    char cwd[MAX_PATH + 1] = {};
    const DWORD c = GetCurrentDirectoryA(MAX_PATH, cwd);
    cwd[c < MAX_PATH ? c : 0] = '\0';
    field(out, "cwd", cwd);
    field(out, "stdout", fileId(STD_OUTPUT_HANDLE).c_str());
    field(out, "stderr", fileId(STD_ERROR_HANDLE).c_str());
    char* block = GetEnvironmentStrings();
    for (const char* entry = block; entry != nullptr && *entry != '\0';
         entry += std::strlen(entry) + 1) {
        if (entry[0] != '=') { // the drives' current folders, which Windows keeps there
            field(out, "env", entry);
        }
    }
    FreeEnvironmentStringsA(block);
    for (int i = 1; i < argc; ++i) {
        field(out, "arg", argv[i]);
    }
    std::fputs("end", out);
    std::fputc('\0', out);
    std::fclose(out);
    const char* status = std::getenv("ZELVO_RECORDER_EXIT");
    return status != nullptr ? std::atoi(status) : 0;
}
