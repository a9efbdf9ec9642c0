#include "image/text_lines.h"

#include "image/srecord_reader.h"

#include <cstring>

namespace zelvo::srecord {

namespace {

// The end-of-file mark that DOS programs put after the last line.
constexpr char eofMark = '\x1A';

} // namespace

TextLines::TextLines(ByteSource& source, std::size_t longestLine)
    : source_(source), longestLine_(longestLine), buffer_(blockSize) {}

TextLines::RawStep TextLines::nextRaw(std::string_view& text) {
    for (;;) {
        const char* start = buffer_.data() + begin_;
        const std::size_t available = end_ - begin_;
        const auto* lineEnd = static_cast<const char*>(std::memchr(start, '\n', available));
        if (lineEnd != nullptr || (eof_ && available != 0)) {
            std::size_t length =
                lineEnd != nullptr ? static_cast<std::size_t>(lineEnd - start) : available;
            begin_ += lineEnd != nullptr ? length + 1 : length;
            ++line_;
            if (length != 0 && start[length - 1] == '\r') {
                --length;
            }
            text = {start, length};
            return RawStep::Line;
        }
        if (eof_) {
            return RawStep::Eof;
        }
        // A whole buffer without a line end is no record, whatever blanks it may end in: stop
        // here instead of reading the rest of it.
        if (available == buffer_.size()) {
            ++line_;
            return RawStep::TooLong;
        }
        std::memmove(buffer_.data(), start, available);
        begin_ = 0;
        end_ = available;
        const std::ptrdiff_t got = source_.read(buffer_.data() + end_, buffer_.size() - end_);
        if (got < 0) {
            ++line_;
            return RawStep::ReadError;
        }
        if (got == 0) {
            eof_ = true;
        }
        end_ += static_cast<std::size_t>(got);
    }
}

TextLines::Step TextLines::next(std::string_view& text) {
    for (;;) {
        switch (nextRaw(text)) {
        case RawStep::Line:
            break;
        case RawStep::TooLong:
            return Step::TooLong;
        case RawStep::ReadError:
            return Step::ReadError;
        case RawStep::Eof:
            return Step::End;
        }
        // A byte order mark, as editors put before UTF-8 text, is no part of the first line;
        // columns count from after it, as an editor shows them.
        if (line_ == 1 && text.starts_with(kByteOrderMark)) {
            text.remove_prefix(kByteOrderMark.size());
        }

        // After the mark come line ends only, not even blanks.
        if (eofMarkLine_ != 0) {
            if (text.empty()) {
                continue;
            }
            return Step::TextAfterEofMark;
        }
        if (!text.empty() && text.back() == eofMark) {
            text.remove_suffix(1);
            eofMarkLine_ = line_;
        }
        while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
            text.remove_suffix(1);
        }
        if (text.size() > longestLine_) {
            return Step::TooLong;
        }
        if (!text.empty()) {
            return Step::Line;
        }
    }
}

} // namespace zelvo::srecord
