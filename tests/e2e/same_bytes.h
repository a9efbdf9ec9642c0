#pragma once
// Whether a file's bytes are the ones expected, and where they first differ when not.

#include <gtest/gtest.h>

#include <string>

namespace zelvo::test {

inline ::testing::AssertionResult sameBytes(const std::string& actual,
                                            const std::string& expected) {
    if (actual == expected) {
        return ::testing::AssertionSuccess();
    }
    std::size_t at = 0;
    while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) {
        ++at;
    }
    return ::testing::AssertionFailure() << actual.size() << " bytes where " << expected.size()
                                         << " were expected, first difference at offset " << at;
}

} // namespace zelvo::test
