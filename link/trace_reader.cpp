/*
 * Turns a recorded serial trace back into a readable account of the download and the loader
 * commands. decodeTrace checks the heading, parseLine makes one Event of each further line, and
 * Decoder::feed runs the events through a state machine that appends the decoded lines. The
 * decoder keeps what is under way in optional members, and flags such as loaded_ and loaderRuns_
 * tell it whether a byte belongs to the boot exchange or to a loader frame. Events must come in
 * file order, with finish after the last one, or an unfinished exchange would go unreported.
 */
#include "link/trace_reader.h"

#include "link/boot_rom.h"
#include "link/loader_protocol.h"
#include "link/trace_format.h"
#include "messages/catalogue.h"
#include "platform/files.h"
#include "platform/text.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>
#include <string_view>

namespace zelvo {
namespace {

namespace LoadFrame = BootRom::LoadFrame;

/// The step name of Copy, whose read data phase takes a status that comes just after the limit.
constexpr std::string_view kCopyStep = "copy";

// ---- small helpers --------------------------------------------------------------------------

/// Up to `limit` bytes as "18 00 2A ...", with the count of the rest.
std::string byteList(const std::vector<std::uint8_t>& bytes, std::size_t limit = 16) {
    std::string text;
    for (std::size_t i = 0; i < bytes.size() && i < limit; ++i) {
        text += (i == 0 ? "" : " ") + hexText(bytes[i], 2);
    }
    if (bytes.size() > limit) {
        // The number is the size of the whole list, not of the part left out: 20 bytes with a
        // limit of 16 give sixteen hex pairs and then "... (20 bytes)".
        text += " ... (" + std::to_string(bytes.size()) + " bytes)";
    }
    return text;
}

/// Seconds from microseconds, as "6.204".
std::string seconds3(std::int64_t micros) {
    char text[32];
    // The text rounds to milliseconds while late() compares exact microseconds: 5999600 shows as
    // 6.000 and is still in time for a limit of 5 s.
    std::snprintf(text, sizeof text, "%.3f", static_cast<double>(micros) / 1e6);
    return text;
}

/// A text with every byte outside printable ASCII as \xHH, cut to `limit` characters: a damaged
/// line may hold anything, and the terminal must not get it.
std::string escaped(std::string_view text, std::size_t limit = 72) {
    std::string out;
    for (const char c : text) {
        // Tested before a character is added, so an escape is never split. The text can pass the
        // limit by up to three characters and the dots: at 71 of 72, one more \xHH makes 75.
        if (out.size() >= limit) {
            out += "...";
            break;
        }
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F) {
            out += c;
        } else {
            out += "\\x" + hexText(byte, 2);
        }
    }
    return out;
}

/// A catalogue text without its surrounding blanks, for naming what the program reported.
std::string catalogue(int id) {
    std::string_view text = catalogueText(id, Language::English);
    while (!text.empty() && (text.front() == ' ' || text.front() == '\n')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\n')) {
        text.remove_suffix(1);
    }
    return std::string(text);
}

/// The CRC-32 of zip and PNG files, so that a data phase can be compared with a slice of the
/// image by any common tool.
class Crc32 {
public:
    void add(std::uint8_t byte) {
        crc_ ^= byte;
        for (int bit = 0; bit < 8; ++bit) {
            // Works from the low bit up. 0U - (crc_ & 1U) is all ones when the bit shifted out is
            // 1 and zero otherwise, so the polynomial is mixed in only for a 1 bit, without a
            // branch.
            crc_ = (crc_ >> 1) ^ (0xEDB88320U & (0U - (crc_ & 1U)));
        }
    }
    std::uint32_t value() const { return ~crc_; }

private:
    std::uint32_t crc_ = 0xFFFFFFFFU;
};

/// "512 bytes, crc32 1A2B3C4D" (and "all FF" for an empty block).
std::string bytesSummary(const std::vector<std::uint8_t>& bytes) {
    Crc32 crc;
    bool allFF = true;
    for (const std::uint8_t b : bytes) {
        crc.add(b);
        allFF = allFF && b == 0xFF;
    }
    // allFF starts as true and no byte of an empty list can clear it, so the test for an empty
    // list keeps "0 bytes" from being called all FF.
    return std::to_string(bytes.size()) + " bytes, crc32 " + hexText(crc.value(), 8) +
           (allFF && !bytes.empty() ? ", all FF" : "");
}

/// "address FF0000, 512 bytes, crc32 1A2B3C4D".
std::string dataSummary(std::uint32_t address, const std::vector<std::uint8_t>& bytes) {
    return "address " + hexText(address, 6) + ", " + bytesSummary(bytes);
}

// ---- the events of a trace's lines ----------------------------------------------------------

enum class EventKind {
    Out,
    OutFailed,
    In,
    Silence,
    ReadFailed,
    Discard,
    DiscardFailed,
    Open,
    Rate,      ///< the rate changed on the open port
    ModemLine, ///< DTR or RTS set
    Close,
    Step,
    Other,  ///< a well-formed line this reader does not know (a later format's)
    Damaged ///< not a trace event
};

// One parsed line. Besides the line number and the text, only the fields that its kind needs are
// filled. micros stays -1 when no time could be read, which is how decodeTrace knows to keep the
// last good time.
struct Event {
    EventKind kind = EventKind::Damaged;
    std::size_t line = 0;
    std::int64_t micros = -1;
    std::uint8_t byte = 0;
    std::string text; ///< what follows the time; the whole line when damaged
    std::string step;
    std::string device; ///< the device opened; DTR or RTS for a modem line
    std::uint32_t rate = 0;
    bool on = false;
    std::string result;
};

// Takes exactly what traceByte writes: two digits, letters in upper case. "1A" gives 0x10 and then
// 0x1A; "1a", "A" and "01A" give nullopt, and the line they stand in counts as damaged.
std::optional<std::uint8_t> hexByte(std::string_view text) {
    if (text.size() != 2) {
        return std::nullopt;
    }
    unsigned value = 0;
    for (const char c : text) {
        value <<= 4;
        if (c >= '0' && c <= '9') {
            value |= static_cast<unsigned>(c - '0');
        } else if (c >= 'A' && c <= 'F') {
            value |= static_cast<unsigned>(c - 'A' + 10);
        } else {
            return std::nullopt;
        }
    }
    return static_cast<std::uint8_t>(value);
}

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

bool allDigits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

/// "WORD " at the start of `text`: what follows it, or nullopt.
std::optional<std::string_view> after(std::string_view text, std::string_view word) {
    // The blank after the word is required, so "opened" is not taken for "open". A word with only
    // a blank behind it gives an empty view, not nullopt, and callers must allow for that.
    if (text.size() <= word.size() || !startsWith(text, word) || text[word.size()] != ' ') {
        return std::nullopt;
    }
    return text.substr(word.size() + 1);
}

/// "WORD REST" as the writer puts it.
std::string words(std::string_view word, std::string_view rest) {
    return std::string(word) + ' ' + std::string(rest);
}

/// "open DEVICE RATE RESULT": the device may hold blanks, the result is one of the port's names.
bool parseOpen(std::string_view rest, Event& e) {
    static constexpr std::array kResults = {PortOpenError::Ok,
                                            PortOpenError::NotFound,
                                            PortOpenError::PermissionDenied,
                                            PortOpenError::Busy,
                                            PortOpenError::CannotOpen,
                                            PortOpenError::CannotReadSettings,
                                            PortOpenError::CannotApplySettings};
    // Reads from the end, because only the result has a fixed set of spellings. "/dev/ttyUSB0 9600
    // permission denied" loses its result first, and the last blank of what is left then parts the
    // device from the rate.
    for (const PortOpenError result : kResults) {
        const std::string name = " " + std::string(openResultName(result));
        if (rest.size() <= name.size() || rest.substr(rest.size() - name.size()) != name) {
            continue;
        }
        const std::string_view head = rest.substr(0, rest.size() - name.size());
        const std::size_t blank = head.rfind(' ');
        // The length counts the blank, so the rate has at most nine digits. 999999999 fits 32
        // bits, and stoul cannot fail on it. e is filled only after these tests, so a refused line
        // leaves no half-read fields.
        if (blank == std::string_view::npos || blank == 0 || !allDigits(head.substr(blank + 1)) ||
            head.size() - blank > 10) {
            return false;
        }
        e.device = std::string(head.substr(0, blank));
        e.rate = static_cast<std::uint32_t>(std::stoul(std::string(head.substr(blank + 1))));
        e.result = name.substr(1);
        return true;
    }
    return false;
}

Event parseLine(std::string_view line, std::size_t number) {
    using namespace TraceWord;
    Event e;
    e.line = number;
    if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
    }
    e.text = std::string(line);
    // "SECONDS.MICROS TEXT"
    std::size_t i = 0;
    while (i < line.size() && line[i] >= '0' && line[i] <= '9') {
        ++i;
    }
    constexpr std::size_t kDigits = kTraceMicrosDigits;
    // The shortest line has the seconds, a point, six digits, a blank and one character of text.
    // Twelve digits of seconds at most keep the microseconds below 10^18, which fits a signed
    // 64-bit number. On a mismatch the event goes back as it began: damaged, without a time and
    // with the whole line as its text.
    if (i == 0 || i > 12 || line.size() < i + kDigits + 3 || line[i] != '.' ||
        !allDigits(line.substr(i + 1, kDigits)) || line[i + 1 + kDigits] != ' ') {
        return e;
    }
    const std::int64_t secs = std::stoll(std::string(line.substr(0, i)));
    const std::int64_t frac = std::stoll(std::string(line.substr(i + 1, kDigits)));
    const std::string_view text = line.substr(i + kDigits + 2);
    e.micros = secs * 1000000 + frac;
    e.text = std::string(text);

    // Ends the parse with a kind. By now e.text holds only what follows the time, so a damaged
    // line gets its full text back, and the reader of the output sees the time as well.
    const auto is = [&e, line](EventKind kind) {
        e.kind = kind;
        if (kind == EventKind::Damaged) {
            e.text = std::string(line);
        }
        return e;
    };
    // "> HH" or "> HH failed"
    if (const auto out = after(text, ToChip)) {
        const auto byte = hexByte(out->substr(0, 2));
        // For "18 failed" the tail is " failed", with its blank. Any other tail makes the line
        // damaged, so "18x" does not pass as the byte 18.
        const std::string_view tail = out->size() > 2 ? out->substr(2) : std::string_view();
        if (byte && (tail.empty() || tail == " " + std::string(Failed))) {
            e.byte = *byte;
            return is(tail.empty() ? EventKind::Out : EventKind::OutFailed);
        }
        return is(EventKind::Damaged);
    }
    // "< HH", "< silence" or "< read failed"
    if (const auto in = after(text, FromChip)) {
        if (*in == Silence) {
            return is(EventKind::Silence);
        }
        if (*in == ReadFailed) {
            return is(EventKind::ReadFailed);
        }
        if (const auto byte = hexByte(*in)) {
            e.byte = *byte;
            return is(EventKind::In);
        }
        return is(EventKind::Damaged);
    }
    if (text == DiscardInput) {
        return is(EventKind::Discard);
    }
    if (text == words(DiscardInput, Failed)) {
        return is(EventKind::DiscardFailed);
    }
    if (text == Close) {
        return is(EventKind::Close);
    }
    if (const auto rest = after(text, Open)) {
        return is(parseOpen(*rest, e) ? EventKind::Open : EventKind::Damaged);
    }
    // "rate RATE RESULT": the rate changed on the open port; read as an open without a device.
    if (const auto rest = after(text, Rate)) {
        // parseOpen needs a device in front of the rate, so "38400 ok" is handed over as "- 38400
        // ok". The event's device then is "-", which onRate does not use.
        return is(parseOpen(words("-", *rest), e) ? EventKind::Rate : EventKind::Damaged);
    }
    // "line DTR 1 ok": a modem line set, and what the port said.
    if (const auto rest = after(text, Line)) {
        for (const std::string_view name : {Dtr, Rts}) {
            const auto level = after(*rest, name);
            // After the name there must be a level, a blank and at least one character of result.
            // The result is taken as it stands, whatever it says; onModemLine judges it.
            if (level && level->size() > 2 && ((*level)[0] == '0' || (*level)[0] == '1') &&
                (*level)[1] == ' ') {
                e.device = std::string(name);
                e.on = (*level)[0] == '1';
                e.result = std::string(level->substr(2));
                return is(EventKind::ModemLine);
            }
        }
        return is(EventKind::Damaged);
    }
    if (const auto name = after(text, Step); name && !name->empty()) {
        e.step = std::string(*name);
        return is(EventKind::Step);
    }
    const std::string_view discard = DiscardInput.substr(0, DiscardInput.find(' '));
    // Compares beginnings without a following blank, so ">18" and "discard inp" count as damaged.
    // Only a text that begins with none of these words can become Other, which feed shows without
    // a problem mark.
    for (const std::string_view event : {discard, Close, Open, Rate, Step, ToChip, FromChip}) {
        if (startsWith(text, event)) {
            return is(EventKind::Damaged); // a known event cut short
        }
    }
    // A modem line event cut after its word ("lines ..." may be a later format's event).
    if (text == Line) {
        return is(EventKind::Damaged);
    }
    return is(EventKind::Other);
}

// ---- the exchange ---------------------------------------------------------------------------

/// What a wait is for: the frame whose reply it waits for.
enum class Awaited {
    Sync,
    Load,
    Sync2,
    Switch,
    Check,
    Erase,
    BlankCheck,
    Write,
    Read,
    Unknown, ///< a loader frame with an opcode the program never sends
    WriteData,
    ReadData
};

const char* awaitedName(Awaited what) {
    switch (what) {
    case Awaited::Sync:
        return "the sync";
    case Awaited::Load:
        return "the load frame";
    case Awaited::Sync2:
        return "the second sync";
    case Awaited::Switch:
        return "the switch frame";
    case Awaited::Check:
        return "the check byte";
    case Awaited::Erase:
        return "the erase";
    case Awaited::BlankCheck:
        return "the blank check";
    case Awaited::Write:
        return "the write";
    case Awaited::Read:
        return "the read";
    case Awaited::Unknown:
        return "the frame";
    case Awaited::WriteData:
        return "the write data";
    case Awaited::ReadData:
        return "the read data";
    }
    return "the frame";
}

// Splits the waits in two. A boot wait gets the limit BootRom::ReplySeconds, takes '0' as a reply
// instead of counting it as busy, and is judged by bootReply; the others go to loaderStatus.
bool isBootWait(Awaited what) {
    return what == Awaited::Sync || what == Awaited::Load || what == Awaited::Sync2 ||
           what == Awaited::Switch || what == Awaited::Check;
}

/// The replies to the boot ROM's sync and load frame are not tested for a chip whose
/// DownloadOption says so: the download goes on after a wrong one.
bool mayGoUntested(Awaited what) {
    return what == Awaited::Sync || what == Awaited::Load || what == Awaited::Sync2;
}

/// A status byte as a character in quotes: "'1'".
std::string quoted(std::uint8_t status) {
    return std::string("'") + static_cast<char>(status) + "'";
}

/// A loader status as the protocol names it.
std::string statusText(std::uint8_t status) {
    switch (status) {
    case LoaderStatus::Busy:
        return quoted(status) + " busy";
    case LoaderStatus::Done:
        return quoted(status) + " OK";
    case LoaderStatus::Retry:
        return quoted(status) + " retry";
    case LoaderStatus::NotBlank:
        return quoted(status) + " not blank";
    default:
        break;
    }
    // Only a visible character is put in quotes, so a control byte never reaches the terminal. The
    // caller has already written the value in hex, so nothing is lost.
    if (status > 0x20 && status < 0x7F) {
        return quoted(status) + " unknown status";
    }
    return "unknown status";
}

// loaderStatus notes no refusal for the third send, so the count in sends_ starts again at 1 after
// it. With three sends at most, 2 and 3 are the values that arrive here.
const char* ordinal(int n) {
    switch (n) {
    case 2:
        return "2nd";
    case 3:
        return "3rd";
    default:
        return "next";
    }
}

// Rebuilds the exchange from events of one byte each. A read of one unit runs like this: eight
// bytes fill sending_, finishFrame starts wait_, the status '1' sets up receiving_, 256 bytes fill
// it, and a second wait takes the closing status. The lines go to a vector that the caller owns
// and that must outlive the decoder.
class Decoder {
public:
    explicit Decoder(std::vector<TraceLine>& out) : out_(out) {}

    // Bytes, silences and failed reads move the state machine on. Unknown and damaged lines are
    // only printed: they leave a frame or wait under way, so one bad line does not cut the
    // exchange around it. The other kinds first call interrupt, so that what they end is written
    // before their own line.
    void feed(const Event& e) {
        switch (e.kind) {
        case EventKind::Out:
            onOut(e);
            return;
        case EventKind::In:
            onIn(e);
            return;
        case EventKind::Silence:
            onSilence(e);
            return;
        case EventKind::ReadFailed:
            onReadFailed(e);
            return;
        case EventKind::OutFailed:
            interrupt(e, true);
            emit(e,
                 "> " + hexText(e.byte, 2) +
                     " writing to the port failed: " + catalogue(msg::PortWriteError),
                 TraceLine::Mark::Problem);
            return;
        // interrupt leaves pendingWrite_ alone, and that matters here: SendBlockData drops the
        // input between the '1' for a write frame and the data. Without pendingWrite_ the data
        // bytes would be read as new frames.
        case EventKind::Discard:
            // Dropped input before a frame or a data phase: it ends what went before.
            interrupt(e, true);
            return;
        case EventKind::DiscardFailed:
            interrupt(e, true);
            emit(e, "= dropping the waiting input failed");
            return;
        case EventKind::Open:
            interrupt(e, false);
            onOpen(e);
            return;
        case EventKind::Rate:
            interrupt(e, false);
            onRate(e);
            return;
        case EventKind::ModemLine:
            interrupt(e, false);
            onModemLine(e);
            return;
        case EventKind::Close:
            interrupt(e, false);
            emit(e, "= close");
            return;
        case EventKind::Step:
            // Comes before step_ changes, because emit stamps each line with step_ and what ends
            // here belongs to the step before.
            interrupt(e, false);
            step_ = e.step;
            emit(e, "= step " + step_);
            return;
        case EventKind::Other:
            emit(e, "? " + escaped(e.text, 200));
            return;
        case EventKind::Damaged:
            emit(e, "?? damaged line: " + escaped(e.text), TraceLine::Mark::Damaged);
            return;
        }
    }

    /// The end of the file: whatever was under way did not end.
    void finish(std::size_t lastLine, std::int64_t lastMicros) {
        // Only the line and the time of this event are used; they place the lines that interrupt
        // writes for whatever was still open.
        Event end;
        end.kind = EventKind::Other;
        end.line = lastLine;
        end.micros = lastMicros;
        interrupt(end, false, true);
    }

private:
    // A frame or data phase that waits for its reply. since stays fixed while last moves with each
    // poll, so endWait can tell how long the program really polled, without the pause before its
    // next action.
    struct Wait {
        Awaited what = Awaited::Unknown;
        int limitSeconds = LoaderLimits::StatusSeconds;
        std::uint32_t address = 0;
        std::size_t units = 0;
        std::int64_t since = 0; ///< the last byte of the frame
        std::int64_t last = 0;  ///< the last poll
        std::size_t line = 0;
        // Reads that ended without a byte. A 0x00 that was received counts in zeros instead,
        // though neither of them ends the wait.
        int empty = 0;
        int busy = 0;
        int zeros = 0;
    };
    // A piece that the program is sending. It is complete once bytes reaches want; for a load
    // frame want is at first only the size of the header, and onOut raises it when the length is
    // known.
    struct Sending {
        enum class Kind { Load, Switch, Frame, WriteData } kind = Kind::Frame;
        std::vector<std::uint8_t> bytes;
        std::size_t want = 0;
        std::uint32_t address = 0;
        std::int64_t start = 0;
        std::size_t line = 0;
    };
    // A read data phase under way. start and line are first those of the status before it, and
    // onIn moves them to the first data byte.
    struct Receiving {
        std::uint32_t address = 0;
        std::size_t want = 0;
        std::vector<std::uint8_t> bytes;
        std::int64_t start = 0;
        std::size_t line = 0;
    };
    // A series of resync bytes. awaitingReply is true from a 00 sent until a byte or a silence
    // answers it; only in between do onIn and onSilence add to answers.
    struct Resyncing {
        int attempts = 0;
        bool awaitingReply = false;
        std::vector<std::string> answers;
        std::int64_t start = 0;
        std::size_t line = 0;
        bool back = false; ///< the last answer was Retry: the loader waits for a frame again
    };
    struct Run { ///< bytes that fit no frame, or silences outside any wait
        bool out = false;
        bool silence = false;
        std::vector<std::uint8_t> bytes;
        int count = 0;
        std::int64_t start = 0;
        std::int64_t last = 0;
        std::size_t line = 0;
    };

    std::size_t emit(std::int64_t micros, std::size_t line, std::string text,
                     TraceLine::Mark mark = TraceLine::Mark::None) {
        out_.push_back({line, micros, step_, std::move(text), mark});
        // An index, not a reference: the vector may move its elements when it grows, and
        // onBootByte changes the line later, when others may have been added.
        return out_.size() - 1;
    }
    std::size_t emit(const Event& e, std::string text,
                     TraceLine::Mark mark = TraceLine::Mark::None) {
        return emit(e.micros, e.line, std::move(text), mark);
    }

    void startWait(Awaited what, std::int64_t since, std::size_t line, std::uint32_t address = 0,
                   std::size_t units = 0) {
        Wait w;
        w.what = what;
        w.limitSeconds = what == Awaited::Erase ? LoaderLimits::EraseSeconds
                         : isBootWait(what)     ? BootRom::ReplySeconds
                                                : LoaderLimits::StatusSeconds;
        // address and units are kept for the reply: on a Done to a write or read frame,
        // loaderStatus makes the coming data phase out of them.
        w.address = address;
        w.units = units;
        w.since = since;
        w.last = since;
        w.line = line;
        wait_ = w;
    }

    /// ", after 2.104 s (3 busy '0', 18 empty reads)", or nothing for a quick reply.
    static std::string waitDetail(const Wait& w, std::int64_t at) {
        const std::int64_t waited = at - w.since;
        std::string parts;
        const auto part = [&parts](int n, const std::string& what) {
            if (n > 0) {
                parts += (parts.empty() ? "" : ", ") + std::to_string(n) + " " + what;
            }
        };
        part(w.busy, "busy " + quoted(LoaderStatus::Busy));
        part(w.zeros, "00 (no answer)");
        part(w.empty, w.empty == 1 ? "empty read" : "empty reads");
        // A single poll without an answer is enough to bring the detail back, however short the
        // wait: one empty read and a reply after 50000 microseconds give ", after 0.050 s (1 empty
        // read)".
        if (waited < 100000 && parts.empty()) {
            return {};
        }
        return ", after " + seconds3(waited) + " s" + (parts.empty() ? "" : " (" + parts + ")");
    }

    /// A wait whose status or reply arrived after the limit: the program took it as a time-out
    /// (its clock counts whole seconds and ends the wait once more than the limit have passed).
    static bool late(const Wait& w, std::int64_t at) {
        // With a limit of 5 the bound is 6000000 microseconds: 5999999 is still in time and
        // 6000000 is late.
        return at - w.since >= (static_cast<std::int64_t>(w.limitSeconds) + 1) * 1000000;
    }

    // ---- bytes to the chip

    void onOut(const Event& e) {
        // Bytes that fit no frame of the boot exchange stay together.
        const bool toRun = !sending_ && !receiving_ && !wait_ && !resync_ && !pendingWrite_ &&
                           !loaderRuns_ && !BootRom::beginsDownloadFrame(e.byte);
        // Such a byte does not flush the run, so a series of them ends up on one line. Any other
        // byte flushes it first, which keeps the output in the order of the trace.
        if (toRun) {
            addToRun(e, true);
            return;
        }
        flushRun();
        // A piece that has begun takes each byte whatever its value, so a 00 inside a frame is not
        // mistaken for a resync.
        if (sending_) {
            sending_->bytes.push_back(e.byte);
            const std::vector<std::uint8_t>& b = sending_->bytes;
            // The header tells how long the frame is. Length bytes 02 and 10 mean 528 bytes, so
            // want becomes the header plus 529. It must be raised before the size test below, or
            // the frame would end with its header.
            if (sending_->kind == Sending::Kind::Load && b.size() == LoadFrame::HeaderSize) {
                const std::size_t length = static_cast<std::size_t>(b[LoadFrame::LengthHigh]) << 8 |
                                           b[LoadFrame::LengthLow];
                sending_->want = LoadFrame::HeaderSize + length + 1; // and the checksum
            }
            if (sending_->bytes.size() >= sending_->want) {
                finishSending(e);
            }
            return;
        }
        if (receiving_) {
            cutReceiving(e, "the program sent on");
        }
        // The program sent on: whatever it waited for did not come.
        endWait(e, true);
        if (resync_) {
            // A further 00 belongs to the same series only after the one before it was answered or
            // met silence. Any other byte closes the series and is then handled below as the start
            // of something new.
            if (resync_->awaitingReply == false && e.byte == kResyncByte && !pendingWrite_) {
                ++resync_->attempts;
                resync_->awaitingReply = true;
                return;
            }
            endResync();
        }
        // Tested before kResyncByte, because the data of a block may well begin with 00. The pair
        // holds the address first and the byte count second, while startSending takes the count
        // first.
        if (pendingWrite_) {
            startSending(e, Sending::Kind::WriteData, pendingWrite_->second, pendingWrite_->first);
            pendingWrite_.reset();
            return;
        }
        if (!loaderRuns_) {
            onBootByte(e);
            return;
        }
        // No opcode in LoaderOpcode is 0x00, so with no data phase pending a 00 cannot be the
        // start of a command frame.
        if (e.byte == kResyncByte) {
            // A lone 00 where the loader waits for a frame brings it back to step.
            resync_ = Resyncing{1, true, {}, e.micros, e.line, false};
            return;
        }
        startSending(e, Sending::Kind::Frame, LoaderFrame::Size);
    }

    void startSending(const Event& e, Sending::Kind kind, std::size_t want,
                      std::uint32_t address = 0) {
        Sending s;
        s.kind = kind;
        s.want = want;
        s.address = address;
        s.start = e.micros;
        s.line = e.line;
        s.bytes.push_back(e.byte);
        sending_ = std::move(s);
        // The first byte may already complete the piece, and onOut tests the size only for the
        // bytes that follow.
        if (sending_->bytes.size() >= sending_->want) {
            finishSending(e);
        }
    }

    void onBootByte(const Event& e) {
        // A wrong or late reply was written as a problem when it came. If the program then sends a
        // further download frame, it did not act on that reply, so the line already written loses
        // its mark and gets the explanation.
        if (BootRom::beginsDownloadFrame(e.byte) && untestedReply_) {
            // The download went on after a reply it did not test.
            TraceLine& reply = out_[*untestedReply_];
            reply.mark = TraceLine::Mark::None;
            reply.text += "; not tested for this chip (DownloadOption): the download went on";
        }
        untestedReply_.reset();
        switch (e.byte) {
        case BootRom::Sync:
            // Both syncs use the same byte; only a load frame sent since the port was opened tells
            // the second from the first.
            emit(e, "> " + hexText(e.byte, 2) + (loaded_ ? " second sync" : " sync"));
            startWait(loaded_ ? Awaited::Sync2 : Awaited::Sync, e.micros, e.line);
            return;
        case BootRom::LoadFrameLead:
            startSending(e, Sending::Kind::Load, LoadFrame::HeaderSize);
            return;
        case BootRom::SwitchFrameLead:
            startSending(e, Sending::Kind::Switch, BootRom::SwitchFrameSize);
            return;
        case BootRom::CheckByte:
            emit(e, "> " + hexText(e.byte, 2) + " check byte");
            startWait(Awaited::Check, e.micros, e.line);
            return;
        // A byte that begins no download frame can get here by ending a wait. It joins a run, so
        // that more such bytes share its line.
        default:
            addToRun(e, true);
            return;
        }
    }

    void finishSending(const Event& e) {
        Sending s = std::move(*sending_);
        // Emptied before the wait starts: with sending_ still set, onIn would take the reply for a
        // byte that broke into the frame and report it as cut short.
        sending_.reset();
        const std::vector<std::uint8_t>& b = s.bytes;
        switch (s.kind) {
        case Sending::Kind::Load: {
            const std::vector<std::uint8_t> loader(b.begin() + LoadFrame::HeaderSize, b.end() - 1);
            unsigned sum = 0; // of everything between the lead and the checksum
            // Leaves out the lead byte and the checksum itself. Only the low byte of the sum
            // counts: a sum of 0x1234 matches the checksum 34.
            for (std::size_t i = 1; i + 1 < b.size(); ++i) {
                sum += b[i];
            }
            const bool right = (sum & 0xFFU) == b.back();
            std::string text = "> load frame: load address " +
                               hexText(b[LoadFrame::AddressHigh], 2) +
                               hexText(b[LoadFrame::AddressLow], 2) + ", loader " +
                               bytesSummary(loader) + ", checksum " + hexText(b.back(), 2);
            if (!right) {
                text += ", but the bytes sum to " + hexText(sum & 0xFFU, 2);
            }
            emit(s.start, s.line, text, right ? TraceLine::Mark::None : TraceLine::Mark::Problem);
            // Set when the frame has gone out, without regard to its checksum or reply, because
            // the program may send its second sync even after a wrong reply.
            loaded_ = true;
            startWait(Awaited::Load, e.micros, s.line);
            return;
        }
        case Sending::Kind::Switch: {
            const bool plain = std::all_of(b.begin() + 1, b.end(), [](auto x) { return x == 0; });
            emit(s.start, s.line,
                 "> " + byteList(b) + (plain ? " switch frame" : " (not the switch frame)"));
            // The wait starts for a frame with other bytes too, so that its reply is not listed as
            // one that nothing waited for. It counts from the last byte sent but points to the
            // line of the first.
            startWait(Awaited::Switch, e.micros, s.line);
            return;
        }
        case Sending::Kind::Frame:
            finishFrame(s, e);
            return;
        case Sending::Kind::WriteData:
            emit(s.start, s.line,
                 "> data: " + dataSummary(s.address, b) + ", in " + seconds3(e.micros - s.start) +
                     " s");
            startWait(Awaited::WriteData, e.micros, s.line, s.address);
            return;
        }
    }

    void finishFrame(const Sending& s, const Event& e) {
        const std::vector<std::uint8_t>& b = s.bytes;
        Awaited what = Awaited::Unknown;
        std::string name;
        switch (static_cast<LoaderOpcode>(b[LoaderFrame::Opcode])) {
        case LoaderOpcode::Write:
            what = Awaited::Write;
            name = "write";
            break;
        case LoaderOpcode::Read:
            what = Awaited::Read;
            name = "read";
            break;
        case LoaderOpcode::Erase:
            what = Awaited::Erase;
            name = "erase";
            break;
        case LoaderOpcode::BlankCheck:
            what = Awaited::BlankCheck;
            name = "blank check";
            break;
        default:
            name = "frame with unknown opcode " + hexText(b[LoaderFrame::Opcode], 2);
            break;
        }
        // The bank is the top byte of the address: bank FF with the offset bytes 80 and 00 gives
        // FF8000.
        const std::uint32_t address = static_cast<std::uint32_t>(b[LoaderFrame::Bank]) << 16 |
                                      static_cast<std::uint32_t>(b[LoaderFrame::OffsetHigh]) << 8 |
                                      b[LoaderFrame::OffsetLow];
        const std::uint8_t units = b[LoaderFrame::Units];
        // A frame sent again right after a refusal is the same frame's next send.
        sends_ = b == lastFrame_ && lastRefused_ ? sends_ + 1 : 1;
        lastFrame_ = b;
        // Only loaderStatus sets this again, when it expects a resend. After a time-out it stays
        // false, so the same eight bytes sent later count as a first send.
        lastRefused_ = false;
        std::string text = "> " + name + ": address " + hexText(address, 6) + ", units " +
                           std::to_string(units) + ", flag " + hexText(b[LoaderFrame::Flag], 2) +
                           "  [" + byteList(b) + "]";
        if (sends_ > 1) {
            text += std::string(" (") + ordinal(sends_) + " send)";
        }
        emit(s.start, s.line, text,
             what == Awaited::Unknown ? TraceLine::Mark::Problem : TraceLine::Mark::None);
        startWait(what, e.micros, s.line, address, units);
    }

    // ---- bytes from the chip

    void onIn(const Event& e) {
        if (!sending_ && !receiving_ && !(resync_ && resync_->awaitingReply) && !wait_) {
            addToRun(e, false);
            return;
        }
        flushRun();
        if (sending_) {
            cutSending();
        }
        if (receiving_) {
            // The phase is timed from its first data byte instead of the status before it, so the
            // seconds shown are those of the transfer alone.
            if (receiving_->bytes.empty()) {
                receiving_->start = e.micros;
                receiving_->line = e.line;
            }
            receiving_->bytes.push_back(e.byte);
            if (receiving_->bytes.size() >= receiving_->want) {
                finishReceiving(e);
            }
            return;
        }
        if (resync_ && resync_->awaitingReply) {
            resync_->back = e.byte == LoaderStatus::Retry;
            resync_->answers.push_back(hexText(e.byte, 2) +
                                       (resync_->back ? " " + quoted(e.byte) : ""));
            resync_->awaitingReply = false;
            // Only Retry ends the series here. Any other byte is kept as an answer, and the next
            // 00 counts as a further attempt.
            if (resync_->back) {
                endResync();
            }
            return;
        }
        // Reached when the byte broke into a frame that was just cut: no wait had begun for that
        // frame, so the byte belongs to none.
        if (!wait_) {
            addToRun(e, false);
            return;
        }
        wait_->last = e.micros;
        if (e.byte == LoaderStatus::Nothing) {
            ++wait_->zeros; // never an answer: the wait goes on
            return;
        }
        if (!isBootWait(wait_->what) && e.byte == LoaderStatus::Busy) {
            ++wait_->busy;
            return;
        }
        // Copied and cleared before the handlers run. loaderStatus can start a new wait, and
        // clearing wait_ after it would throw that one away.
        const Wait w = *wait_;
        wait_.reset();
        if (isBootWait(w.what)) {
            bootReply(w, e);
        } else {
            loaderStatus(w, e);
        }
    }

    void bootReply(const Wait& w, const Event& e) {
        std::uint8_t expected = BootRom::LoaderReply;
        std::string meaning;
        switch (w.what) {
        case Awaited::Sync:
        case Awaited::Sync2:
            expected = BootRom::SyncReply;
            meaning = "sync answered";
            break;
        case Awaited::Load:
            expected = BootRom::LoadReply;
            meaning = "loader received";
            break;
        case Awaited::Switch:
            meaning = quoted(expected) + " OK, switching to the second rate";
            break;
        default:
            meaning = quoted(expected) + " OK, the loader runs";
            break;
        }
        const std::string detail = waitDetail(w, e.micros);
        // The time is judged before the value, so even the right byte is a problem when it comes
        // late, and it sets neither switched_ nor loaderRuns_.
        if (late(w, e.micros)) {
            untestedReply_ =
                emit(e,
                     "< " + hexText(e.byte, 2) + " came too late" + detail + ", past the " +
                         std::to_string(w.limitSeconds) + " s limit: a time-out for the program, " +
                         catalogue(msg::Timeout),
                     TraceLine::Mark::Problem);
            // After the switch frame or the check byte a bad reply is final; only the replies to
            // the syncs and the load frame can lose their mark later.
            if (!mayGoUntested(w.what)) {
                untestedReply_.reset();
            }
            return;
        }
        if (e.byte != expected) {
            untestedReply_ = emit(e,
                                  "< " + hexText(e.byte, 2) + " is not the reply to " +
                                      awaitedName(w.what) + " (" + hexText(expected, 2) + ")" +
                                      detail + ": " + catalogue(msg::DownloadError),
                                  TraceLine::Mark::Problem);
            if (!mayGoUntested(w.what)) {
                untestedReply_.reset();
            }
            return;
        }
        emit(e, "< " + hexText(e.byte, 2) + " " + meaning + detail);
        // Only a right reply in time moves the session on. switched_ makes onOpen read the next
        // successful open as a change of rate, and loaderRuns_ makes onOut read what follows as
        // loader frames.
        if (w.what == Awaited::Switch) {
            switched_ = true;
        } else if (w.what == Awaited::Check) {
            loaderRuns_ = true;
        }
    }

    void loaderStatus(const Wait& w, const Event& e) {
        const std::string detail = waitDetail(w, e.micros);
        std::string text = "< " + hexText(e.byte, 2) + " " + statusText(e.byte);
        TraceLine::Mark mark = TraceLine::Mark::None;
        // Copy takes a status that comes just after the limit; everything else does not.
        if (late(w, e.micros) && !(w.what == Awaited::ReadData && step_ == kCopyStep)) {
            // Returns before the status is looked at, so a late '1' to a write or read frame sets
            // up no data phase: for the program that frame has timed out.
            emit(e,
                 text + detail + ", past the " + std::to_string(w.limitSeconds) +
                     " s limit: a time-out for the program",
                 TraceLine::Mark::Problem);
            return;
        }
        // Two units make 512 bytes. The number is used only when a write or read frame is answered
        // by Done.
        const std::size_t bytes = w.units * LoaderFrame::UnitBytes;
        if (e.byte == LoaderStatus::Done) {
            switch (w.what) {
            case Awaited::Write:
                text += ", the data follows";
                pendingWrite_ = {w.address, bytes};
                break;
            case Awaited::Read:
                text += ", the data follows";
                receiving_ = Receiving{w.address, bytes, {}, e.micros, e.line};
                break;
            case Awaited::Erase:
                text += ", erased";
                break;
            case Awaited::BlankCheck:
                text += ", blank";
                break;
            case Awaited::WriteData:
                text += ", written";
                refusals_ = 0;
                break;
            default:
                break;
            }
            emit(e, text + detail);
            // With 0 units no data byte will come to complete receiving_, so the wait for the
            // closing status starts here instead of in finishReceiving.
            if (w.what == Awaited::Read && bytes == 0) {
                receiving_.reset();
                startWait(Awaited::ReadData, e.micros, e.line, w.address);
            }
            return;
        }
        // Retry is answered by a resend only where the program sends again: a Read or Write
        // frame, and a write block after a resynchronisation. It ends an erase, a blank check
        // and a read data phase like any other status.
        if (e.byte == LoaderStatus::Retry &&
            (w.what == Awaited::Write || w.what == Awaited::Read || w.what == Awaited::WriteData)) {
            if (w.what == Awaited::WriteData) {
                // Refusals are counted by block address, since the write frame of each new try is
                // a first send again and sends_ cannot count them. Three refusals in a row at
                // FF0000 reach BlockAttempts; a block that is written sets the count back to 0.
                refusals_ = w.address == refusedAddress_ ? refusals_ + 1 : 1;
                refusedAddress_ = w.address;
                if (refusals_ >= LoaderLimits::BlockAttempts) {
                    text += ": the block at " + hexText(w.address, 6) +
                            " was refused three times, " + catalogue(msg::CommunicationError);
                    mark = TraceLine::Mark::Problem;
                } else {
                    text += ": the block was refused, the program brings the loader back and "
                            "sends it again";
                }
            } else if (sends_ >= LoaderLimits::FrameSends) {
                text += ": refused for the third time, the program gives up on " +
                        std::string(awaitedName(w.what));
                mark = TraceLine::Mark::Problem;
            } else {
                text += ": refused, the program sends it again";
                lastRefused_ = true;
            }
            emit(e, text + detail, mark);
            return;
        }
        // '4' has this meaning only after a blank check. As the status of anything else it falls
        // through to the last branch, as a status that does not fit.
        if (e.byte == LoaderStatus::NotBlank && w.what == Awaited::BlankCheck) {
            emit(e, text + ": the flash holds data" + detail, TraceLine::Mark::Problem);
            return;
        }
        // Any other status is a failure of the operation; read and write frames are sent again.
        if ((w.what == Awaited::Write || w.what == Awaited::Read) &&
            sends_ < LoaderLimits::FrameSends) {
            lastRefused_ = true;
        }
        emit(e,
             text + ", not an answer to " + awaitedName(w.what) + " (" +
                 quoted(LoaderStatus::Done) + " expected)" + detail,
             TraceLine::Mark::Problem);
    }

    void finishReceiving(const Event& e) {
        const Receiving r = std::move(*receiving_);
        receiving_.reset();
        emit(r.start, r.line,
             "< data: " + dataSummary(r.address, r.bytes) + ", in " + seconds3(e.micros - r.start) +
                 " s");
        // The closing status is timed from the last data byte. No units are passed on, because no
        // further data follows this status.
        startWait(Awaited::ReadData, e.micros, e.line, r.address);
    }

    // Ends a read data phase that has a gap. It starts no wait for a status, as ReceiveReadData
    // does not wait for one after a gap either. The line stands where the gap was found, not where
    // the data began.
    void cutReceiving(const Event& e, const std::string& why) {
        const Receiving r = std::move(*receiving_);
        receiving_.reset();
        emit(e,
             "< data from " + hexText(r.address, 6) +
                 " cut short: " + std::to_string(r.bytes.size()) + " of " + std::to_string(r.want) +
                 " bytes, then " + why,
             TraceLine::Mark::Problem);
    }

    // Reports a piece that was broken off, at the place where it began. No wait starts for it, so
    // a byte that follows is listed as one that nothing waited for.
    void cutSending() {
        const Sending s = std::move(*sending_);
        sending_.reset();
        const char* what = s.kind == Sending::Kind::Load     ? "load frame"
                           : s.kind == Sending::Kind::Switch ? "switch frame"
                           : s.kind == Sending::Kind::Frame  ? "frame"
                                                             : "write data";
        emit(s.start, s.line,
             std::string("> ") + what + " cut short: " + std::to_string(s.bytes.size()) + " of " +
                 std::to_string(s.want) + " bytes [" + byteList(s.bytes) + "]",
             TraceLine::Mark::Problem);
    }

    void onSilence(const Event& e) {
        const bool quiet =
            !sending_ && !receiving_ && !(resync_ && resync_->awaitingReply) && !wait_;
        // A run of silences goes on only while nothing is under way. A run of bytes has to be
        // written out before the first silence is counted, or the two would be mixed in one line.
        if (!quiet || (run_ && !run_->silence)) {
            flushRun();
        }
        if (sending_) {
            cutSending();
        }
        if (receiving_) {
            // The read data phase takes an empty read as a gap, never as a data byte.
            cutReceiving(e, "a read came back empty");
            return;
        }
        if (resync_ && resync_->awaitingReply) {
            // Silence settles an attempt just as a byte does: it is listed among the answers, and
            // the next 00 can then count as a further attempt.
            resync_->answers.push_back("silence");
            resync_->awaitingReply = false;
            return;
        }
        if (wait_) {
            // An empty read does not end the wait, because the program polls again until its
            // limit. It only moves the time of the last poll.
            ++wait_->empty;
            wait_->last = e.micros;
            return;
        }
        if (!run_ || !run_->silence) {
            run_ = Run{false, true, {}, 0, e.micros, e.micros, e.line};
        }
        ++run_->count;
        run_->last = e.micros;
    }

    void onReadFailed(const Event& e) {
        flushRun();
        if (receiving_) {
            cutReceiving(e, "a read failed");
            return;
        }
        std::string text = "< reading the port failed";
        if (wait_) {
            text += std::string(" while waiting for the reply to ") + awaitedName(wait_->what);
            // Cleared before interrupt is called, or endWait would add a second line saying that
            // no reply came.
            wait_.reset();
        }
        interrupt(e, false);
        emit(e, text + ": " + catalogue(msg::PortReadError), TraceLine::Mark::Problem);
    }

    // ---- other events

    void onOpen(const Event& e) {
        const bool ok = e.result == TraceWord::Ok;
        // The port is opened again within the same download, so loaded_ has to survive: a sync
        // sent after it is still the second one. An open that fails, or comes without an answered
        // switch frame, starts the session over.
        if (switched_ && ok) {
            emit(e, "= rate change " + std::to_string(rate_) + " -> " + std::to_string(e.rate) +
                        " bit/s: " + e.device + " opened again");
            switched_ = false;
            rate_ = e.rate;
            return;
        }
        switched_ = false;
        loaded_ = false;
        loaderRuns_ = false;
        rate_ = e.rate;
        if (ok) {
            emit(e, "= open " + e.device + " at " + std::to_string(e.rate) + " bit/s");
            return;
        }
        // The results without a message of their own share CannotOpenPort, as they do in
        // SerialLink::Open.
        const int id = e.result == openResultName(PortOpenError::CannotReadSettings)
                           ? msg::CannotReadPortSettings
                       : e.result == openResultName(PortOpenError::CannotApplySettings)
                           ? msg::CannotChangePortSettings
                           : msg::CannotOpenPort;
        emit(e,
             "= open " + e.device + " at " + std::to_string(e.rate) + " bit/s failed: " + e.result +
                 ", " + catalogue(id),
             TraceLine::Mark::Problem);
    }

    /// The rate changed with the port open: after the switch frame, the second rate.
    void onRate(const Event& e) {
        switched_ = false;
        const std::string change =
            "= rate change " + std::to_string(rate_) + " -> " + std::to_string(e.rate) + " bit/s";
        if (e.result != TraceWord::Ok) {
            emit(e,
                 change + " failed: " + e.result + ", " + catalogue(msg::CannotChangePortSettings),
                 TraceLine::Mark::Problem);
            // rate_ keeps the old value, so the next change names the rate that is really left
            // behind.
            return;
        }
        emit(e, change);
        rate_ = e.rate;
    }

    /// A modem line set (the board's reset and boot-mode pins). A port without modem lines (a
    /// pseudo-terminal) is no failure.
    void onModemLine(const Event& e) {
        std::string text = "= " + e.device + (e.on ? " on" : " off");
        if (e.result == TraceWord::NoModemLines) {
            text += ": the port has no modem lines";
        } else if (e.result != TraceWord::Ok) {
            // Takes in each result but the two words tested above, also one that this reader does
            // not know. It is escaped because parseLine accepts any text there.
            emit(e, text + ": " + escaped(e.result), TraceLine::Mark::Problem);
            return;
        }
        emit(e, text);
    }

    /// Ends what was under way at `e`: a frame being sent, a data phase, a wait, a resync.
    void interrupt(const Event& e, bool sentOn, bool atEnd = false) {
        // The order of these steps is the order of the lines in the output. Each step clears its
        // own member, so a second call with nothing new under way writes nothing.
        flushRun();
        if (sending_) {
            cutSending();
        }
        if (receiving_) {
            cutReceiving(e, atEnd ? "the trace ends" : "the program went on");
        }
        endWait(e, sentOn, atEnd);
        if (resync_) {
            endResync();
        }
        // Unless the program sent on, the download did not simply continue, so an earlier wrong
        // reply keeps its problem mark. A discard or a failed write passes true and leaves the
        // question open for the next byte.
        if (!sentOn) {
            untestedReply_.reset();
        }
    }

    /// A wait that ended without an answer.
    void endWait(const Event& e, bool sentOn, bool atEnd = false) {
        if (!wait_) {
            return;
        }
        const Wait w = *wait_;
        wait_.reset();
        // Measured to the last poll and not to the event that ended the wait. A wait that was
        // never polled gives 0.000 s.
        const std::int64_t waited = w.last - w.since;
        std::string text = std::string("no reply to ") + awaitedName(w.what);
        if (atEnd) {
            // Here the time runs to the last one known in the trace, since the program may still
            // have been polling when the trace ended.
            text = std::string("the trace ends while waiting for the reply to ") +
                   awaitedName(w.what) + ", after " + seconds3(e.micros - w.since) + " s";
            emit(e, text, TraceLine::Mark::Problem);
            return;
        }
        text += " within " + seconds3(waited) + " s";
        if (w.empty > 0 || w.busy > 0) {
            std::string parts;
            if (w.busy > 0) {
                parts = std::to_string(w.busy) + " busy " + quoted(LoaderStatus::Busy);
            }
            if (w.empty > 0) {
                parts += (parts.empty() ? "" : ", ") + std::to_string(w.empty) +
                         (w.empty == 1 ? " empty read" : " empty reads");
            }
            text += " (" + parts + ")";
        }
        // The bound is the limit itself, not a second more as in late(). The program subtracts two
        // readings in whole seconds, so its count can reach 6 when little more than 5 s have
        // passed.
        if (waited > static_cast<std::int64_t>(w.limitSeconds) * 1000000) {
            text += ": time-out";
            if (isBootWait(w.what) || w.what == Awaited::Erase || w.what == Awaited::BlankCheck) {
                text += ", " + catalogue(msg::Timeout);
            }
        } else {
            text += ": the program stopped waiting before the limit";
        }
        TraceLine::Mark mark = TraceLine::Mark::Problem;
        // The next byte sent shows that the program went on without the reply. That explains a
        // missing answer to a sync or the load frame, so the line is no longer a problem.
        if (sentOn && mayGoUntested(w.what) && !loaderRuns_) {
            text += "; not tested for this chip (DownloadOption): the download went on";
            mark = TraceLine::Mark::None;
        }
        emit(w.last, w.line, text, mark);
    }

    void endResync() {
        const Resyncing r = std::move(*resync_);
        resync_.reset();
        std::string answers;
        for (std::size_t i = 0; i < r.answers.size(); ++i) {
            answers += (i == 0 ? "" : ", ") + r.answers[i];
        }
        std::string text =
            "> resync: " + std::to_string(r.attempts) + " x " + hexText(kResyncByte, 2);
        if (r.back) {
            text += ", answered " + answers + ": the loader waits for a frame again";
            emit(r.start, r.line, text);
            return;
        }
        const std::string retry = quoted(LoaderStatus::Retry);
        text += answers.empty() ? ", no answer" : ", answered " + answers;
        // Resync() gives up after this many bytes and reports the message named here. A shorter
        // series was ended by something else, so the text claims no report.
        text += r.attempts >= LoaderLimits::ResyncAttempts
                    ? ", never " + retry + ": " + catalogue(msg::CannotResync)
                    : ", the resync ended without a " + retry;
        emit(r.start, r.line, text, TraceLine::Mark::Problem);
    }

    /// Adds a byte that fits no frame to the run of such bytes in its direction.
    void addToRun(const Event& e, bool out) {
        // A run holds one kind only: bytes in one direction, or silences. A change of kind or
        // direction writes out the old run before a new one starts.
        if (run_ && (run_->silence || run_->out != out)) {
            flushRun();
        }
        if (!run_) {
            run_ = Run{out, false, {}, 0, e.micros, e.micros, e.line};
        }
        run_->bytes.push_back(e.byte);
        run_->last = e.micros;
    }

    /// Writes out the run of bytes or silences outside any exchange.
    void flushRun() {
        if (!run_) {
            return;
        }
        const Run r = std::move(*run_);
        run_.reset();
        if (r.silence) {
            // The time runs from the first empty read to the last, so a single one shows 0.000 s.
            emit(r.start, r.line,
                 "= silence " + seconds3(r.last - r.start) + " s (" + std::to_string(r.count) +
                     (r.count == 1 ? " empty read)" : " empty reads)"));
        } else if (r.out) {
            emit(r.start, r.line, "> " + byteList(r.bytes) + ": no frame this program sends",
                 TraceLine::Mark::Problem);
        } else {
            emit(r.start, r.line, "< " + byteList(r.bytes) + ": nothing waited for these bytes");
        }
    }

    std::vector<TraceLine>& out_;
    // The name given to lines before the first step event, and so to the whole of a format 1
    // trace, which has no step lines.
    std::string step_ = "-";
    std::uint32_t rate_ = 0;
    bool loaded_ = false;     ///< a load frame went out since the port opened
    bool switched_ = false;   ///< the switch frame was answered: the next open is the second rate
    bool loaderRuns_ = false; ///< the check byte was answered: frames follow
    std::optional<Wait> wait_;
    std::optional<Sending> sending_;
    std::optional<Receiving> receiving_;
    std::optional<Resyncing> resync_;
    std::optional<Run> run_;
    std::optional<std::pair<std::uint32_t, std::size_t>> pendingWrite_; ///< address, bytes
    std::optional<std::size_t> untestedReply_; ///< a wrong boot reply the download may not test
    std::vector<std::uint8_t> lastFrame_;
    bool lastRefused_ = false;
    int sends_ = 0;
    // A start value of 0 needs no special case: a first refusal at address 0 counts 0 + 1, the
    // same 1 that a new address gets.
    std::uint32_t refusedAddress_ = 0;
    int refusals_ = 0;
};

/// The heading "# zelvo-cli trace[ N][ of PORT]: ...".
bool readHeading(const std::string& line, DecodedTrace& trace) {
    // Set before any test, so that a file which is no trace can still be named by its first line.
    trace.heading = escaped(line, 200);
    if (!startsWith(line, TraceWord::Heading)) {
        return false;
    }
    std::string_view rest = std::string_view(line).substr(TraceWord::Heading.size());
    const std::size_t colon = rest.find(TraceWord::HeadingEnd);
    if (colon == std::string_view::npos) {
        return false;
    }
    rest = rest.substr(0, colon);
    trace.format = 1;
    if (rest.size() > 1 && rest[0] == ' ' && rest[1] >= '0' && rest[1] <= '9') {
        std::size_t end = 1;
        while (end < rest.size() && rest[end] >= '0' && rest[end] <= '9') {
            ++end;
        }
        // At most six digits are converted, so stoi cannot overflow: 1234567 is read as 123456.
        // The index end still goes past all of the digits, so the rest begins at " of " or is
        // empty.
        trace.format = std::stoi(std::string(rest.substr(1, std::min<std::size_t>(end - 1, 6))));
        rest = rest.substr(end);
    }
    if (startsWith(rest, TraceWord::HeadingPort)) {
        trace.port = escaped(rest.substr(TraceWord::HeadingPort.size()), 200);
    } else if (!rest.empty()) {
        // Anything else between the number and the colon means that this is not a trace heading,
        // though format has a value by then. The caller has to go by the result.
        return false;
    }
    return true;
}

} // namespace

DecodedTrace decodeTrace(std::istream& in) {
    DecodedTrace trace;
    std::string line;
    if (!std::getline(in, line)) {
        return trace;
    }
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    trace.isTrace = readHeading(line, trace);
    // Without a valid heading no further line is read, so a wrong file gives its first line as the
    // heading and not a long list of damaged lines.
    if (!trace.isTrace) {
        return trace;
    }
    Decoder decoder(trace.lines);
    std::size_t number = 1;
    std::int64_t last = 0;
    while (std::getline(in, line)) {
        ++number;
        const Event e = parseLine(line, number);
        // A line without a readable time has -1 here. Skipping it keeps the last good time for
        // finish, which needs it to say how long an open wait had lasted.
        if (e.micros >= 0) {
            last = e.micros;
        }
        decoder.feed(e);
    }
    decoder.finish(number, last);
    return trace;
}

} // namespace zelvo
