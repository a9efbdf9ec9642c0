#include "bench/support/bench_support.h"

#include <cstdio>
#include <exception>
#include <system_error>
#include <unistd.h>

namespace zelvo::bench {

namespace fs = std::filesystem;

bool makeFolder(Folder& folder, const std::string& name, const fs::path& sourceDir) {
    std::string pattern =
        (fs::temp_directory_path() / ("zelvo-" + name + "-bench-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        return false;
    }
    folder.root = pattern;
    folder.programDir = folder.root / "bin";
    test::copyProgramDirectory(sourceDir, folder.programDir);
    if (!fs::exists(folder.programDir / "zelvo-cli") ||
        !fs::exists(folder.programDir / "zelvo-sim")) {
        std::fprintf(stderr, "%s is not a program directory\n", sourceDir.c_str());
        return false;
    }
    return true;
}

fs::path nextRunFolder(Folder& folder) {
    const fs::path runDir = folder.root / ("run-" + std::to_string(++folder.runs));
    fs::create_directories(runDir);
    return runDir;
}

test::RunResult runCli(const Folder& folder, const std::vector<std::string>& args,
                       std::chrono::seconds limit) {
    return test::runProgram(folder.programDir / "zelvo-cli", args, folder.root, limit,
                            {"LANG=C", "LC_ALL=C"});
}

TimedRun timedCli(const Folder& folder, const std::vector<std::string>& args,
                  const fs::path& outputFile) {
    using SteadyClock = std::chrono::steady_clock;
    TimedRun run;
    const auto started = SteadyClock::now();
    run.result = runCli(folder, args, std::chrono::minutes(10));
    run.wall = std::chrono::duration<double>(SteadyClock::now() - started).count();
    test::writeFile(outputFile, run.result.out + run.result.err);
    return run;
}

std::unique_ptr<test::Simulator> startSimulator(const Folder& folder, const fs::path& runDir,
                                                const std::string& chip,
                                                std::vector<std::string> options,
                                                std::string& why) {
    try {
        fs::create_directories(runDir);
        return std::make_unique<test::Simulator>(folder.programDir, runDir, chip,
                                                 std::move(options));
    } catch (const std::exception& e) {
        why = std::string("zelvo-sim did not start: ") + e.what();
        return nullptr;
    }
}

bool prepareImage(const Folder& folder, const std::string& chip, const std::string& clock,
                  const fs::path& writeFile, const fs::path& imageFile, const std::string& image,
                  const fs::path& outputFile) {
    const test::RunResult prepared =
        runCli(folder,
               {"--chip", chip, "--clock", clock, "--port", (folder.root / "no-such-port").string(),
                "--write", writeFile.string(), "auto"},
               std::chrono::seconds(120));
    test::writeFile(outputFile, prepared.out + prepared.err);
    if (prepared.status < 0 && prepared.err.rfind("cannot start: ", 0) == 0) {
        std::fprintf(stderr, "cannot start zelvo-cli\n");
        return false;
    }
    if (test::readFile(imageFile) != image) {
        std::fprintf(stderr, "the image %s was not made as expected\n", imageFile.c_str());
        return false;
    }
    return true;
}

std::string loadAverage() {
    std::string text = test::readFile("/proc/loadavg");
    const auto cut = text.find(' ', text.find(' ', text.find(' ') + 1) + 1);
    return cut == std::string::npos ? text : text.substr(0, cut);
}

void keepOrRemove(const Folder& folder, bool keep) {
    if (keep) {
        std::printf("kept %s\n", folder.root.c_str());
    } else {
        std::error_code ignored;
        fs::remove_all(folder.root, ignored);
    }
}

} // namespace zelvo::bench
