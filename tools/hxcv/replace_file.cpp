#include "tools/hxcv/replace_file.h"

#include <cerrno>
#include <fstream>
#include <random>
#include <string>

namespace zelvo::hxcv {

namespace {

// A name beside `target` that no file has yet: the target's name, a random tag and ".tmp".
std::filesystem::path temporaryBeside(const std::filesystem::path& target) {
    std::random_device seed;
    std::mt19937_64 random(std::uint64_t{seed()} << 32 ^ seed());
    for (;;) {
        static constexpr char digits[] = "0123456789abcdef";
        std::string tag;
        for (std::uint64_t bits = random(); tag.size() < 12; bits >>= 4) {
            tag += digits[bits & 0xF];
        }
        std::filesystem::path candidate = target;
        candidate += "." + tag + ".tmp";
        std::error_code ignored;
        if (!std::filesystem::exists(candidate, ignored)) {
            return candidate;
        }
    }
}

} // namespace

std::error_code replaceFile(const std::filesystem::path& target,
                            std::span<const std::uint8_t> bytes) {
    const std::filesystem::path temporary = temporaryBeside(target);
    std::error_code error;
    {
        errno = 0;
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out.is_open()) {
            return {errno != 0 ? errno : EIO, std::generic_category()};
        }
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        out.close();
        if (out.fail()) {
            error = {errno != 0 ? errno : EIO, std::generic_category()};
        }
    }
    if (!error) {
        std::filesystem::rename(temporary, target, error);
    }
    if (error) {
        std::error_code ignored;
        std::filesystem::remove(temporary, ignored);
    }
    return error;
}

} // namespace zelvo::hxcv
