#pragma once
// A stream of text lines read with a limit on a line's length: a file that is no record or trace
// (a disk image, a file of zeros, a log of one endless line) ends the reading at the first line
// longer than any such file can hold, where a plain getline would grow its buffer until the
// memory runs out.

#include <array>
#include <cstddef>
#include <streambuf>

namespace zelvo::cli {

/// The longest line of a production record: the fixed keys and the texts that are paths or names
/// the system gives (write file, port, device, stable name, USB serial number, host, a message
/// that names a path), each of at most 4096 bytes and escaped to six characters a byte, take
/// under 200 KiB; the rest leaves room for thousands of steps and left-out spans.
inline constexpr std::size_t kMaxRecordLineBytes = 1024 * 1024;
/// The longest line of a trace: the heading names the port and an open line the device, each a
/// path no longer than the system's limit (4096 bytes), with a time and a few words.
inline constexpr std::size_t kMaxTraceLineBytes = 64 * 1024;

/// Passes the bytes of `inner` on up to the first line longer than `maxLineBytes` (its line end
/// not counted), and ends there, as if the file did.
class LineLimitedBuffer final : public std::streambuf {
public:
    LineLimitedBuffer(std::streambuf& inner, std::size_t maxLineBytes)
        : inner_(inner), maxLineBytes_(maxLineBytes) {}

    /// The number (from 1) of the line that was too long; 0 while none was.
    std::size_t tooLongLine() const { return tooLongLine_; }

protected:
    int_type underflow() override {
        if (gptr() < egptr()) {
            return traits_type::to_int_type(*gptr());
        }
        if (tooLongLine_ != 0) {
            return traits_type::eof();
        }
        const std::streamsize got = inner_.sgetn(buffer_.data(), buffer_.size());
        if (got <= 0) {
            return traits_type::eof();
        }
        std::size_t passed = 0;
        for (; passed < static_cast<std::size_t>(got); ++passed) {
            if (buffer_[passed] == '\n') {
                lineBytes_ = 0;
                ++lines_;
            } else if (++lineBytes_ > maxLineBytes_) {
                tooLongLine_ = lines_ + 1;
                break;
            }
        }
        if (passed == 0) {
            return traits_type::eof();
        }
        setg(buffer_.data(), buffer_.data(), buffer_.data() + passed);
        return traits_type::to_int_type(*gptr());
    }

private:
    std::streambuf& inner_;
    std::size_t maxLineBytes_;
    std::array<char, 8192> buffer_{};
    std::size_t lineBytes_ = 0;   ///< bytes of the current line so far
    std::size_t lines_ = 0;       ///< line ends passed on
    std::size_t tooLongLine_ = 0; ///< see tooLongLine()
};

} // namespace zelvo::cli
