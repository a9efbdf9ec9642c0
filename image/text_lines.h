#pragma once
// The line rules the text formats share (S-records, Intel HEX): lines end with LF or CR LF, the
// last one may have no line end or a lone CR; blanks and tabs before the line end and blank lines
// are allowed; one end-of-file mark 0x1A may end the file; a UTF-8 byte order mark may begin it;
// a line longer than the format allows is refused. TextLines streams the lines of a source through
// one fixed buffer and hands out only the lines that hold text, trimmed. Standard library only; not
// thread-safe.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace zelvo::srecord {

class ByteSource;

/// The UTF-8 byte order mark that some editors write at the start of a text file.
inline constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

class TextLines {
public:
    enum class Step {
        Line,             ///< `text` holds the next line with text
        End,              ///< the source ended; line() is the last line's number
        TooLong,          ///< line() is longer than the format's longest line
        ReadError,        ///< the source failed while line() was being read
        TextAfterEofMark, ///< line() holds text after the mark of line eofMarkLine()
    };

    /// The buffer: a line with no line end within this many bytes is refused without reading on.
    static constexpr std::size_t blockSize = 64 * 1024;

    /// Keeps a reference to `source`, which must outlive this. `longestLine` is the format's
    /// longest line without line end and trailing blanks.
    TextLines(ByteSource& source, std::size_t longestLine);

    /// The next line that holds text, without its line end, an end-of-file mark 0x1A at its end
    /// and the blanks and tabs before them. `text` stays valid until the next call. After any
    /// step but Line the caller stops.
    Step next(std::string_view& text);

    /// The 1-based number of the line next() looked at last (blank lines count too).
    std::uint64_t line() const { return line_; }
    /// The line that ended in the end-of-file mark; 0 while none has been seen.
    std::uint64_t eofMarkLine() const { return eofMarkLine_; }

private:
    enum class RawStep { Line, Eof, TooLong, ReadError };

    /// The next line without its LF and a CR before it (a CR also at the very end of the file).
    RawStep nextRaw(std::string_view& text);

    ByteSource& source_;
    std::size_t longestLine_;
    std::vector<char> buffer_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    bool eof_ = false;
    std::uint64_t line_ = 0;
    std::uint64_t eofMarkLine_ = 0;
};

} // namespace zelvo::srecord
