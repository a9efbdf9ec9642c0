#pragma once
// The fixture of the tests under Wine: a test folder with the Linux programs (for the
// simulators), a copy of the Windows program directory and a Wine prefix of its own.

#include "tests/e2e/e2e_support.h"
#include "tests/wine/wine_prefix.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zelvo::test {

class UnderWine : public ::testing::Test {
protected:
    void SetUp() override {
        if (const std::string why = whyWindowsProgramsCannotRun(); !why.empty()) {
            // CI, which installs Wine and builds the Windows programs, sets ZELVO_REQUIRE_WINE:
            // there a skip would hide a broken set-up.
            if (std::getenv("ZELVO_REQUIRE_WINE") != nullptr) {
                FAIL() << why;
            }
            GTEST_SKIP() << why;
        }
        copyProgramDirectory(windowsProgramDirectory(), win());
        prefix_.emplace();
    }

    /// The copied Windows program directory.
    std::filesystem::path win() const { return ws_.root() / "win"; }

    RunResult cli(const std::vector<std::string>& args,
                  std::chrono::seconds limit = std::chrono::seconds(180)) const {
        return prefix_->run(win() / "zelvo-cli.exe", args, ws_.root(), limit);
    }

    bool noTemporaryFiles() const {
        for (const char* name : {"batch.bat", "_w_o_r_k.1", "_w_o_r_k.2", "_w_o_r_k.3",
                                 "_w_o_r_k.4", "_w_o_r_k.5", "_w_o_r_k.bin"}) {
            if (std::filesystem::exists(win() / name)) {
                return false;
            }
        }
        return true;
    }

    Workspace ws_;
    std::optional<WinePrefix> prefix_;
};

} // namespace zelvo::test
