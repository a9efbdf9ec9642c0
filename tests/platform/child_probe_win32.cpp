// A small program that the child-process tests start on Windows. What it does is its first
// argument:
//   record FILE ARG...   writes "cwd=<its folder>", "probe=<ZELVO_PROBE>" and "arg=<ARG>" for each
//                        ARG to FILE, NUL-terminated; says "out" on standard output and "err" on
//                        standard error; exits with ZELVO_PROBE_EXIT (default 0)
//   exit N               exits with status N
//   sleep                sleeps until it is ended
//   spawn-sleeper FILE   starts "sleep" (not a group of its own), writes its process id to FILE,
//                        and sleeps until it is ended
//   locale               prints the interface language and the console code page's as ja / en

#include "platform/child_process.h"
#include "platform/files.h"
#include "platform/locale.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

void field(std::FILE* out, const std::string& name, const std::string& value) {
    std::fputs((name + "=" + value).c_str(), out);
    std::fputc('\0', out);
}

[[noreturn]] void sleepForever() {
    for (;;) {
        Sleep(INFINITE);
    }
}

int record(int argc, char** argv) {
    std::FILE* out = std::fopen(argv[2], "wb");
    if (out == nullptr) {
        return 125;
    }
    field(out, "cwd", zelvo::currentDirectory().value_or(""));
    const char* probe = std::getenv("ZELVO_PROBE");
    field(out, "probe", probe != nullptr ? probe : "(unset)");
    for (int i = 3; i < argc; ++i) {
        field(out, "arg", argv[i]);
    }
    std::fclose(out);
    std::fputs("out\n", stdout);
    std::fflush(stdout);
    std::fputs("err\n", stderr);
    std::fflush(stderr);
    const char* status = std::getenv("ZELVO_PROBE_EXIT");
    return status != nullptr ? std::atoi(status) : 0;
}

int spawnSleeper(char** argv) {
    // The sleeper is left running on purpose: only the end of the group may end it.
    static zelvo::ChildProcess sleeper;
    char self[MAX_PATH + 1] = {};
    GetModuleFileNameA(nullptr, self, MAX_PATH);
    if (sleeper.start(self, {"zelvo-child-probe", "sleep"}) != 0) {
        return 126;
    }
    std::FILE* out = std::fopen(argv[2], "wb");
    if (out == nullptr) {
        return 125;
    }
    std::fprintf(out, "%d", sleeper.processId());
    std::fclose(out);
    sleepForever();
}

} // namespace

int main(int argc, char** argv) {
    const std::string what = argc > 1 ? argv[1] : "";
    if (what == "record" && argc > 2) {
        return record(argc, argv);
    }
    if (what == "exit" && argc > 2) {
        return static_cast<int>(std::strtol(argv[2], nullptr, 10));
    }
    if (what == "sleep") {
        sleepForever();
    }
    if (what == "spawn-sleeper" && argc > 2) {
        return spawnSleeper(argv);
    }
    if (what == "locale") {
        std::printf("%s %s\n", zelvo::userLocaleIsJapanese() ? "ja" : "en",
                    zelvo::oemCodePageIsJapanese() ? "ja" : "en");
        return 0;
    }
    std::fputs("zelvo-child-probe: record FILE ARG... | exit N | sleep | spawn-sleeper FILE | "
               "locale\n",
               stderr);
    return 2;
}
