/*
 * Turns calls on a serial port and a view into lines of text that tests can compare. The port and
 * screen wrappers pass each call to the inner object and report it to one shared transcript, which
 * keeps finished lines apart from traffic still being gathered. Whatever adds a line must first
 * end that traffic, or the line would stand before bytes that came earlier. Paints are compared
 * with the state recorded last, so that state may change only after the differences have been
 * worked out. Replacements touch only the text handed out, not the stored lines.
 */
#include "tests/link/transcript.h"

#include "image/sha256.h"
#include "platform/files.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace zelvo::test {
namespace {

constexpr std::size_t kLongestByteList = 32;

// Two digits and the closing zero fill the three characters exactly; a byte never needs more than
// "FF".
std::string hexByte(std::uint8_t b) {
    char text[3];
    std::snprintf(text, sizeof text, "%02X", b);
    return text;
}

/// Up to 32 bytes one by one, more as their number and the start of their digest.
std::string byteList(const std::string& bytes) {
    // A run of exactly 32 bytes is still spelt out; 33 bytes become "[33 bytes sha256:...]" with
    // the first 16 hex digits, so a change in the content still shows.
    if (bytes.size() > kLongestByteList) {
        return "[" + std::to_string(bytes.size()) +
               " bytes sha256:" + sha256Hex(bytes).substr(0, 16) + "]";
    }
    std::string out;
    for (char c : bytes) {
        out += (out.empty() ? "" : " ") + hexByte(static_cast<std::uint8_t>(c));
    }
    return out;
}

// The names go into the record as they stand, so changing one changes the recorded text. The
// switch has no default, which lets a compiler warn when a new control is left out; "?" is for a
// value outside the list.
const char* focusName(ControlId id) {
    switch (id) {
    case ControlId::Start:
        return "Start";
    case ControlId::End:
        return "End";
    case ControlId::Bytes:
        return "Bytes";
    case ControlId::WriteFile:
        return "WriteFile";
    case ControlId::Erase:
        return "Erase";
    case ControlId::WriteVerify:
        return "WriteVerify";
    case ControlId::ReadCompare:
        return "ReadCompare";
    case ControlId::Copy:
        return "Copy";
    case ControlId::BlankCheck:
        return "BlankCheck";
    case ControlId::Search:
        return "Search";
    case ControlId::Information:
        return "Information";
    case ControlId::Progress:
        return "Progress";
    case ControlId::CpuList:
        return "CpuList";
    case ControlId::Auto:
        return "Auto";
    case ControlId::SpeedList:
        return "SpeedList";
    case ControlId::Download:
        return "Download";
    case ControlId::ComList:
        return "ComList";
    }
    return "?";
}

// These words end up in the "open" lines, so the same care applies as for the control names.
const char* openErrorName(PortOpenError error) {
    switch (error) {
    case PortOpenError::Ok:
        return "Ok";
    case PortOpenError::NotFound:
        return "NotFound";
    case PortOpenError::PermissionDenied:
        return "PermissionDenied";
    case PortOpenError::Busy:
        return "Busy";
    case PortOpenError::CannotOpen:
        return "CannotOpen";
    case PortOpenError::CannotReadSettings:
        return "CannotReadSettings";
    case PortOpenError::CannotApplySettings:
        return "CannotApplySettings";
    }
    return "?";
}

std::string entries(const ListControl& list) {
    std::string out = "[";
    for (const std::string& e : list.entries) {
        // The text starts as "[", so a size above 1 means that an entry is already there and a
        // space is due. An empty list gives "[]".
        out += (out.size() > 1 ? " " : "") + Transcript::quoted(e);
    }
    return out + "]";
}

std::string filters(const FileDialogRequest& request) {
    std::string out = "[";
    for (const auto& [label, patterns] : request.filters) {
        out += (out.size() > 1 ? " | " : "") + label + " = " + patterns;
    }
    return out + "]";
}

} // namespace

// Where the separator is '/' already, the text is left alone, since a backslash is then an
// ordinary character.
std::string Transcript::slashed(std::string text) {
    if (pathSeparator() != '/') {
        for (char& c : text) {
            if (c == pathSeparator()) {
                c = '/';
            }
        }
    }
    return text;
}

// Quoted texts are recorded slashed, so the text to look for must be slashed too, or a Windows
// path would not be found. The placeholder is kept as given.
void Transcript::replace(std::string text, std::string placeholder) {
    replacements_.emplace_back(slashed(std::move(text)), std::move(placeholder));
}

// The pattern is not slashed, because backslashes in it belong to the regular expression. It has
// to be written for paths with '/'.
void Transcript::replacePattern(const std::string& pattern, std::string format) {
    patterns_.emplace_back(std::regex(pattern), std::move(format));
}

void Transcript::note(const std::string& line) {
    endTraffic();
    emit(line);
}

void Transcript::sleep(std::chrono::milliseconds duration) {
    endTraffic();
    emit("sleep " + std::to_string(duration.count()) + " ms");
}

// Slashing comes before escaping: on Windows a path separator becomes '/' and needs no escape,
// while elsewhere a backslash is kept and doubled.
std::string Transcript::quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : slashed(text)) {
        // Where char is signed, a byte such as 0xC3 would be negative and pass the test for below
        // 0x20, so UTF-8 text would be escaped as control characters.
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (u < 0x20 || u == 0x7F) {
            out += "\\x" + hexByte(u);
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// fieldText() compares by position, so the number and order of the pairs must not depend on the
// state. Whatever is added here belongs in sameState() too, or a paint changing only that field
// would count as unchanged. List entries are left out because lists() records them.
Transcript::Fields Transcript::fields(const ShownControls& c) {
    static constexpr std::pair<ControlId, const char*> kButtons[] = {
        {ControlId::Download, "Download"},
        {ControlId::Erase, "Erase"},
        {ControlId::BlankCheck, "BlankCheck"},
        {ControlId::WriteVerify, "WriteVerify"},
        {ControlId::ReadCompare, "ReadCompare"},
        {ControlId::Auto, "Auto"},
        {ControlId::Copy, "Copy"},
        {ControlId::ComList, "ComList"}};
    std::string on;
    for (const auto& [id, name] : kButtons) {
        if (c.isEnabled(id)) {
            on += (on.empty() ? "" : " ") + std::string(name);
        }
    }
    // The bar reads position/lower..upper, so position 5 in a range of 0 to 20 is "5/0..20".
    return {{"status", quoted(c.information)},
            {"bar", std::to_string(c.progress.GetPosition()) + "/" +
                        std::to_string(c.progress.lower()) + ".." +
                        std::to_string(c.progress.upper())},
            {"on", "[" + on + "]"},
            {"focus", focusName(c.focus)},
            {"start", quoted(c.start)},
            {"end", quoted(c.end)},
            {"bytes", quoted(c.bytes)},
            {"file", quoted(c.writeFile)},
            {"cpu", std::to_string(c.cpu.selection)},
            {"speed", std::to_string(c.speed.selection)},
            {"com", std::to_string(c.com.selection)}};
}

// If only the bar moved from 5 to 6, the result is "{bar=6/0..20}"; if nothing changed it is "{}".
std::string Transcript::fieldText(const Fields& now, const Fields* before) {
    std::string out;
    for (std::size_t i = 0; i < now.size(); ++i) {
        if (before == nullptr || (*before)[i] != now[i]) {
            out += (out.empty() ? "" : " ") + now[i].first + "=" + now[i].second;
        }
    }
    return "{" + out + "}";
}

std::string Transcript::snapshot(const ShownControls& controls) {
    return fieldText(fields(controls), nullptr);
}

// Ends the traffic run under way, so bytes that come after this call start a new line even in the
// same direction. The stored lines stay unreplaced, and the record can go on and be asked for
// again.
std::string Transcript::text() {
    endTraffic();
    std::string out;
    for (const std::string& line : lines_) {
        out += line + "\n";
    }
    for (const auto& [from, to] : replacements_) {
        // An empty text is found at every position, so the loop below would never end.
        if (from.empty()) {
            continue;
        }
        // The search goes on behind the placeholder, so a placeholder that contains the text
        // itself is not replaced again: "a" to "aa" ends after one pass.
        for (std::size_t at = out.find(from); at != std::string::npos;
             at = out.find(from, at + to.size())) {
            out.replace(at, from.size(), to);
        }
    }
    for (const auto& [pattern, format] : patterns_) {
        out = std::regex_replace(out, pattern, format);
    }
    return out;
}

// ---- Recording ------------------------------------------------------------------------------

void Transcript::emit(std::string line) {
    lines_.push_back(std::move(line));
    // Any new line parts the last paint line from the next paint. painted() sets the flag again
    // after emitting its own line.
    paintIsLastLine_ = false;
}

// A failed write gets a line of its own with all its bytes. Bytes of a good write join the open
// run, so several writes in a row make one line.
void Transcript::written(const std::uint8_t* data, std::size_t count, bool ok) {
    if (!ok) {
        endTraffic();
        emit("> " + byteList(std::string(data, data + count)) + " (write failed)");
        return;
    }
    for (std::size_t i = 0; i < count; ++i) {
        traffic(Direction::Out, Token{Token::Byte, data[i]});
    }
}

void Transcript::readDone(const PortReadResult& result, const std::uint8_t* data) {
    if (!result.ok) {
        traffic(Direction::In, Token{Token::Failure, 0});
    } else if (result.count == 0) {
        traffic(Direction::In, Token{Token::Silence, 0});
    }
    // The result is tested here as well, so a failed read adds no bytes even if its count is not
    // 0.
    for (std::size_t i = 0; result.ok && i < result.count; ++i) {
        traffic(Direction::In, Token{Token::Byte, data[i]});
    }
}

void Transcript::traffic(Direction direction, Token token) {
    if (direction_ != direction) {
        // The old run is written first, as endTraffic() sets the direction back to None; the new
        // direction must be set after it.
        endTraffic();
        direction_ = direction;
    }
    tokens_.push_back(token);
}

// Tokens of one kind in a row form a piece. Reads giving 18 and 0A and then two time-outs become
// "< 18 0A silence*2".
void Transcript::endTraffic() {
    if (direction_ == Direction::None) {
        return;
    }
    std::string line = direction_ == Direction::Out ? ">" : "<";
    // Runs of bytes and runs of silent reads are each written as one piece.
    for (std::size_t i = 0; i < tokens_.size();) {
        std::size_t j = i;
        while (j < tokens_.size() && tokens_[j].kind == tokens_[i].kind) {
            ++j;
        }
        const std::size_t n = j - i;
        switch (tokens_[i].kind) {
        case Token::Byte: {
            // The bytes of the whole run are gathered before they are formatted, so the limit of
            // 32 applies to the run and not to single reads or writes.
            std::string bytes;
            for (std::size_t k = i; k < j; ++k) {
                bytes += static_cast<char>(tokens_[k].value);
            }
            line += " " + byteList(bytes);
            break;
        }
        case Token::Silence:
            line += n == 1 ? " silence" : " silence*" + std::to_string(n);
            break;
        case Token::Failure:
            for (std::size_t k = i; k < j; ++k) {
                line += " failure";
            }
            break;
        }
        i = j;
    }
    if (trafficRepaints_ > 0) {
        line += " (+" + std::to_string(trafficRepaints_) + " repaints)";
    }
    // All three are cleared together: a repaint count left behind would be added to the next run's
    // line.
    direction_ = Direction::None;
    tokens_.clear();
    trafficRepaints_ = 0;
    emit(std::move(line));
}

// Compares the values directly instead of building the strings of fields(), as this is asked on
// each paint. It must cover the same buttons and values as fields().
bool Transcript::sameState(const ShownControls& a, const ShownControls& b) {
    static constexpr ControlId kButtons[] = {
        ControlId::Download,    ControlId::Erase, ControlId::BlankCheck, ControlId::WriteVerify,
        ControlId::ReadCompare, ControlId::Auto,  ControlId::Copy,       ControlId::ComList};
    for (ControlId id : kButtons) {
        if (a.isEnabled(id) != b.isEnabled(id)) {
            return false;
        }
    }
    return a.information == b.information && a.progress.GetPosition() == b.progress.GetPosition() &&
           a.progress.lower() == b.progress.lower() && a.progress.upper() == b.progress.upper() &&
           a.focus == b.focus && a.start == b.start && a.end == b.end && a.bytes == b.bytes &&
           a.writeFile == b.writeFile && a.cpu.selection == b.cpu.selection &&
           a.speed.selection == b.speed.selection && a.com.selection == b.com.selection;
}

void Transcript::lists(const ShownControls& c) {
    // Compared before anything is built: this runs for every paint.
    if (listed_ && listed_->cpu.entries == c.cpu.entries &&
        listed_->speed.entries == c.speed.entries && listed_->com.entries == c.com.entries) {
        return;
    }
    // Reached on the first call and whenever entries change. A list change amid traffic splits the
    // run, and the paint that brought it then gets its own line.
    endTraffic();
    listed_ = c;
    emit("lists cpu=" + entries(c.cpu) + " speed=" + entries(c.speed) + " com=" + entries(c.com));
}

// Must be called before shown_ takes the new state, or the difference would be empty.
std::string Transcript::changedFields(const ShownControls& now) const {
    if (!shown_) {
        return fieldText(fields(now), nullptr);
    }
    const Fields before = fields(*shown_);
    return fieldText(fields(now), &before);
}

// A paint ends in one of three ways: counted on the open traffic line, merged into the last paint
// line, or written as a new line. lists() goes first, so new entries stand before the paint that
// shows them.
void Transcript::painted(const char* kind, const ShownControls& controls) {
    lists(controls);
    const bool unchanged = shown_ && sameState(*shown_, controls);
    if (direction_ != Direction::None) {
        // The string_view compares the characters; comparing the bare pointers would not do that
        // reliably.
        if (unchanged && std::string_view(kind) == "repaint") {
            ++trafficRepaints_; // the repaint that follows each byte on the line
            return;
        }
        // The traffic line written here clears paintIsLastLine_, so a paint after bytes is not
        // merged into one before them.
        endTraffic();
    }
    if (unchanged && paintIsLastLine_ && lastPaintKind_ == kind) {
        ++lastPaintCount_;
        // The last line is rewritten: "repaint {bar=6/0..20}" becomes "repaint x2 {bar=6/0..20}".
        // The fields are the stored ones, since working them out again would give "{}".
        lines_.back() =
            std::string(kind) + " x" + std::to_string(lastPaintCount_) + " " + lastPaintFields_;
        return;
    }
    lastPaintFields_ = changedFields(controls);
    emit(std::string(kind) + " " + lastPaintFields_);
    shown_ = controls;
    lastPaintKind_ = kind;
    lastPaintCount_ = 1;
    // Has to come after emit(), which clears the flag.
    paintIsLastLine_ = true;
}

void Transcript::state(const ShownControls& controls) {
    lists(controls);
    // With the state unchanged nothing is written and the traffic stays open; the note that the
    // screen wrapper adds next ends it.
    if (!shown_ || !sameState(*shown_, controls)) {
        endTraffic();
        emit("window " + changedFields(controls));
        shown_ = controls;
    }
}

// ---- Port -----------------------------------------------------------------------------------

PortOpenError Transcript::Port::open(const std::string& device, std::uint32_t baudRate) {
    // The inner port is called first because its result is part of the line.
    const PortOpenError result = inner_.open(device, baudRate);
    transcript_.note("open " + device + " " + std::to_string(baudRate) + " -> " +
                     openErrorName(result));
    return result;
}

void Transcript::Port::close() {
    // Closing a closed port does nothing a device could tell.
    if (inner_.isOpen()) {
        transcript_.note("close");
    }
    inner_.close();
}

bool Transcript::Port::write(const std::uint8_t* data, std::size_t count) {
    const bool ok = inner_.write(data, count);
    transcript_.written(data, count, ok);
    return ok;
}

PortReadResult Transcript::Port::read(std::uint8_t* buffer, std::size_t count) {
    // The inner read must come first: it fills the buffer that readDone() takes the bytes from.
    const PortReadResult result = inner_.read(buffer, count);
    transcript_.readDone(result, buffer);
    return result;
}

bool Transcript::Port::discardInput() {
    const bool ok = inner_.discardInput();
    transcript_.note(ok ? "discard" : "discard (failed)");
    return ok;
}

// ---- Screen ---------------------------------------------------------------------------------

void Transcript::Screen::controlsChanged() {
    // Recorded before it is passed on, so anything the inner view sets off in turn follows it in
    // the record.
    transcript_.painted("controls", controls_());
    inner_.controlsChanged();
}

void Transcript::Screen::repaint() {
    transcript_.painted("repaint", controls_());
    inner_.repaint();
}

void Transcript::Screen::beforeModal() {
    transcript_.state(controls_());
}

void Transcript::Screen::showMessage(const std::string& text, MessageIcon icon) {
    // The state comes first, then the box, and only then the inner call, so whatever happens while
    // the box is shown is recorded below it.
    beforeModal();
    transcript_.note(std::string("box ") + (icon == MessageIcon::Information ? "info" : "warning") +
                     " " + quoted(text));
    inner_.showMessage(text, icon);
}

void Transcript::Screen::showNotice(const std::string& text) {
    beforeModal();
    transcript_.note("notice " + quoted(text));
    inner_.showNotice(text);
}

// Unlike the boxes, the dialog is noted after the inner call, since the line ends with the answer.
// A chosen file is quoted and "cancelled" is not, so a file of that name cannot be mistaken for
// it.
std::optional<std::string>
Transcript::Screen::askFile(const char* kind, const FileDialogRequest& request, bool save) {
    beforeModal();
    const auto answer = save ? inner_.askSaveFile(request) : inner_.askOpenFile(request);
    transcript_.note(std::string("ask ") + kind + " " + filters(request) + " ext=" +
                     quoted(request.defaultExtension) + (request.mustExist ? " must-exist" : "") +
                     " -> " + (answer ? quoted(*answer) : std::string("cancelled")));
    return answer;
}

std::optional<std::string> Transcript::Screen::askOpenFile(const FileDialogRequest& request) {
    return askFile("open", request, false);
}

std::optional<std::string> Transcript::Screen::askSaveFile(const FileDialogRequest& request) {
    return askFile("save", request, true);
}

void Transcript::Screen::setBusyCursor(bool busy) {
    transcript_.note(busy ? "busy on" : "busy off");
    inner_.setBusyCursor(busy);
}

void Transcript::Screen::showAboutBox() {
    beforeModal();
    transcript_.note("about box");
    inner_.showAboutBox();
}

void Transcript::Screen::endProcess(int status) {
    // Must be noted before the inner call, which does not come back.
    transcript_.note("end process " + std::to_string(status));
    inner_.endProcess(status);
    std::abort(); // not reached: the inner view's endProcess does not return either
}

} // namespace zelvo::test
