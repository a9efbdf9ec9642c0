#pragma once
// Truth from outside: the SHA-256 of a file's bytes as sha256sum computes it.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace zelvo::test {

/// The digest sha256sum prints for `file`, 64 lower-case hexadecimal digits; a failing
/// sha256sum fails the test and gives nothing.
inline std::string sha256Of(const std::filesystem::path& file) {
    const std::string command = "sha256sum '" + file.string() + "'";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        ADD_FAILURE() << "cannot run " << command;
        return {};
    }
    char digest[65] = {};
    const std::size_t n = std::fread(digest, 1, 64, pipe);
    ::pclose(pipe);
    if (n != 64) {
        ADD_FAILURE() << command << " gave no digest";
        return {};
    }
    return digest;
}

} // namespace zelvo::test
