// A program of the build machine (ZELVO_HOST_TOOL, a Linux program), as a Windows program for
// the tests under Wine: it runs it with the same arguments, the Windows paths among them (C:\...,
// Z:/...) turned into the Linux paths of the files Wine keeps there, waits for it and exits with
// its status. Wine starts a Linux program from CreateProcess too, but gives no handle to wait
// for it; its own __wine_unix_spawnvp waits.

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using UnixSpawn = NTSTATUS(__cdecl*)(char* const argv[], int wait);
using UnixFileName = char*(__cdecl*)(const WCHAR* dosName);

bool isWindowsPath(const std::string& text) {
    return text.size() >= 3 &&
           ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z')) &&
           text[1] == ':' && (text[2] == '\\' || text[2] == '/');
}

} // namespace

int main(int argc, char** argv) {
    const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    const HMODULE kernel32 = GetModuleHandleA("kernel32.dll");
    const auto spawn = reinterpret_cast<UnixSpawn>(
        reinterpret_cast<void*>(GetProcAddress(ntdll, "__wine_unix_spawnvp")));
    const auto unixName = reinterpret_cast<UnixFileName>(
        reinterpret_cast<void*>(GetProcAddress(kernel32, "wine_get_unix_file_name")));
    if (spawn == nullptr || unixName == nullptr) {
        std::fputs("this program runs under Wine only\n", stderr);
        return 127;
    }
    std::vector<std::string> words = {ZELVO_HOST_TOOL};
    for (int i = 1; i < argc; ++i) {
        std::string word = argv[i];
        if (isWindowsPath(word)) {
            const std::wstring wide(word.begin(), word.end());
            if (char* converted = unixName(wide.c_str())) {
                word = converted;
                HeapFree(GetProcessHeap(), 0, converted);
            }
        }
        words.push_back(word);
    }
    std::vector<char*> pointers;
    for (std::string& word : words) {
        pointers.push_back(word.data());
    }
    pointers.push_back(nullptr);
    std::fflush(stdout);
    return static_cast<int>(spawn(pointers.data(), 1));
}
