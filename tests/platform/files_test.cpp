// The path helpers that are the same on every platform.

#include "platform/files.h"

#include <gtest/gtest.h>

#include <string>

namespace zelvo::test {
namespace {

struct NumberedCase {
    std::string path;
    std::size_t n;
    std::string numbered;
};

TEST(FilesTest, NumberedPathNumbersTheFileBeforeItsExtension) {
    const NumberedCase cases[] = {
        {"/tmp/run/trace.txt", 2, "/tmp/run/trace-2.txt"},
        {"trace.txt", 12, "trace-12.txt"},
        {"trace", 1, "trace-1"},
        {"/tmp/run/trace", 1, "/tmp/run/trace-1"},
        // Only the last dot of the file's own name begins its extension.
        {"copy.tar.mhx", 2, "copy.tar-2.mhx"},
        {"/tmp/run.d/trace", 3, "/tmp/run.d/trace-3"},
        {"/tmp/run.d/trace.log", 3, "/tmp/run.d/trace-3.log"},
        {"run.d/sub.e/trace", 5, "run.d/sub.e/trace-5"},
        // A dot that starts the name begins no extension.
        {".trace", 4, ".trace-4"},
        {"/tmp/.trace", 4, "/tmp/.trace-4"},
        {"/tmp/.trace.txt", 4, "/tmp/.trace-4.txt"},
        {"trace.", 2, "trace-2."},
        {"", 1, "-1"},
    };
    for (const NumberedCase& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(numberedPath(c.path, c.n), c.numbered);
    }
}

} // namespace
} // namespace zelvo::test
