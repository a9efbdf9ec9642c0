#pragma once
// A checked-in file that a test's output must equal. A difference fails with a unified diff of
// the lines; with the environment variable ZELVO_UPDATE_GOLDEN=1 the file is written instead.

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace zelvo::test {

class GoldenFile {
public:
    explicit GoldenFile(std::filesystem::path path) : path_(std::move(path)) {}

    /// Success when the file holds `actual`, or when it was rewritten with it.
    ::testing::AssertionResult matches(const std::string& actual) const;
    /// Whether ZELVO_UPDATE_GOLDEN=1 is set.
    static bool updating();

private:
    std::filesystem::path path_;
};

/// The differences between two texts' lines, in unified form with `context` lines around each
/// change (headed "--- golden" and "+++ actual"); empty when they are equal.
std::string unifiedDiff(const std::vector<std::string>& expected,
                        const std::vector<std::string>& actual, std::size_t context = 3);

/// The lines of `text`, without their line ends.
std::vector<std::string> splitLines(const std::string& text);

} // namespace zelvo::test
