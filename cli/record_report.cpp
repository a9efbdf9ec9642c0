#include "cli/record_report.h"

#include "cli/line_limit.h"
#include "platform/files.h"
#include "platform/text.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <map>
#include <string_view>
#include <system_error>
#include <unordered_map>

namespace zelvo::cli {
namespace {

using nlohmann::json;

/// Every key of a record line of the first format, which the second keeps: a line that lacks one
/// was not written as a record.
constexpr std::string_view kRecordKeys[] = {
    "time",  "host",    "tool",        "version",    "chip",       "clock",
    "port",  "device",  "stable_name", "usb_serial", "write_file", "image_sha256",
    "steps", "seconds", "result",      "id",         "message"};

/// How many line numbers the report lists of the lines that are no record, and of the lines
/// that gave one serial number.
constexpr std::size_t kListedLines = 20;

bool isTextOrNull(const json& value) {
    return value.is_string() || value.is_null();
}

std::string textOf(const json& value) {
    return value.is_string() ? value.get<std::string>() : std::string();
}

/// The text of `key` in `object`; empty when it is missing, null or no text (a key the first
/// format lacks reads as null).
std::string textAt(const json& object, const char* key) {
    const auto found = object.find(key);
    return found == object.end() ? std::string() : textOf(*found);
}

bool isBlank(const std::string& line) {
    return line.find_first_not_of(" \t\r") == std::string::npos;
}

/// `text` on one line of a terminal: control characters (a line end or an escape in a lot name
/// or a label) become blanks, so that they neither break the table nor drive the terminal.
std::string oneLine(std::string_view text) {
    std::string shown(text);
    for (char& c : shown) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            c = ' ';
        }
    }
    return shown;
}

std::string orDash(const std::string& text) {
    return text.empty() ? "-" : text;
}

/// Rows under a header, two blanks between columns, each line indented by two. Columns whose
/// `rightAligned` entry is true are numbers and stand right-aligned; the last column of a row is
/// never padded.
std::string table(const std::vector<std::vector<std::string>>& rows,
                  const std::vector<bool>& rightAligned) {
    std::vector<std::size_t> widths(rightAligned.size(), 0);
    for (const auto& row : rows) {
        for (std::size_t c = 0; c < row.size(); ++c) {
            widths[c] = std::max(widths[c], displayWidth(row[c]));
        }
    }
    std::string text;
    for (const auto& row : rows) {
        std::string line = " ";
        for (std::size_t c = 0; c < row.size(); ++c) {
            const std::string padding(widths[c] - displayWidth(row[c]), ' ');
            const bool last = c + 1 == row.size();
            line += ' ';
            line += rightAligned[c] ? padding + row[c] : row[c] + (last ? "" : padding);
            line += last ? "" : " ";
        }
        text += line + "\n";
    }
    return text;
}

/// "3, 6, 10": the numbers, and ", ..." after them when there are `count` in all and more than
/// the list holds.
std::string lineList(const std::vector<std::size_t>& lines, std::size_t count) {
    std::string text;
    for (const std::size_t n : lines) {
        text += (text.empty() ? "" : ", ") + std::to_string(n);
    }
    return count > lines.size() ? text + ", ..." : text;
}

std::string notRecordsText(const RecordSummary& summary) {
    const std::size_t count = summary.notRecords.size();
    const std::vector<std::size_t> listed(
        summary.notRecords.begin(),
        summary.notRecords.begin() + static_cast<std::ptrdiff_t>(std::min(count, kListedLines)));
    return "Not records: " + std::to_string(count) + (count == 1 ? " line (" : " lines (") +
           lineList(listed, count) + "), cut short or not written as records";
}

void countBoard(RecordSummary::Count& count, const BoardLine& board) {
    ++count.boards;
    if (board.result == "ok") {
        ++count.passed;
    } else if (board.result == "stopped") {
        ++count.stopped;
    } else {
        ++count.failed;
    }
    // The times are all written one way, so that their text sorts as they follow.
    if (!board.time.empty()) {
        if (count.firstTime.empty() || board.time < count.firstTime) {
            count.firstTime = board.time;
        }
        if (board.time > count.lastTime) {
            count.lastTime = board.time;
        }
    }
}

std::string groupValue(GroupKey key, const BoardLine& board) {
    switch (key) {
    case GroupKey::Lot:
        return board.lot;
    case GroupKey::Station:
        return board.station;
    case GroupKey::Operator:
        return board.operatorName;
    case GroupKey::Day:
        return utcDay(board.time);
    }
    return {};
}

/// Groups in the order of their values, a missing (empty) value after every given one.
struct GroupOrder {
    bool operator()(const std::vector<std::string>& a, const std::vector<std::string>& b) const {
        for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
            if (a[i] == b[i]) {
                continue;
            }
            if (a[i].empty() || b[i].empty()) {
                return b[i].empty();
            }
            return a[i] < b[i];
        }
        return a.size() < b.size();
    }
};

bool isDigits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

int numberOf(std::string_view digits) {
    int n = 0;
    for (const char c : digits) {
        n = n * 10 + (c - '0');
    }
    return n;
}

// The days from 1970-01-01 to a date of the proleptic Gregorian calendar, and back (H. Hinnant's
// civil-date algorithms).
long daysFromCivil(long year, long month, long day) {
    year -= month <= 2 ? 1 : 0;
    const long era = (year >= 0 ? year : year - 399) / 400;
    const long yearOfEra = year - era * 400;
    const long dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const long dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

std::string civilFromDays(long days) {
    days += 719468;
    const long era = (days >= 0 ? days : days - 146096) / 146097;
    const long dayOfEra = days - era * 146097;
    const long yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const long monthIndex = (5 * dayOfYear + 2) / 153;
    const long day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
    const long month = monthIndex + (monthIndex < 10 ? 3 : -9);
    const long year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
    const auto twoDigits = [](long n) {
        return std::string(n < 10 ? "0" : "") + std::to_string(n);
    };
    const std::string yearText = std::to_string(year);
    return std::string(yearText.size() < 4 ? 4 - yearText.size() : 0, '0') + yearText + "-" +
           twoDigits(month) + "-" + twoDigits(day);
}

bool isLeapYear(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int daysInMonth(int year, int month) {
    constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeapYear(year) ? 29 : kDays[month - 1];
}

} // namespace

const std::vector<std::string>& groupKeyNames() {
    static const std::vector<std::string> names = {"lot", "station", "operator", "day"};
    return names;
}

std::optional<GroupKey> groupKeyNamed(std::string_view name) {
    constexpr GroupKey kKeys[] = {GroupKey::Lot, GroupKey::Station, GroupKey::Operator,
                                  GroupKey::Day};
    const auto& names = groupKeyNames();
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == name) {
            return kKeys[i];
        }
    }
    return std::nullopt;
}

std::string utcDay(std::string_view time) {
    // YYYY-MM-DDTHH:MM, then seconds and their fraction, which the date does not need, then the
    // zone: Z, or +HH:MM, -HH:MM, +HHMM, +HH.
    if (time.size() < 17 || time[4] != '-' || time[7] != '-' || time[10] != 'T' ||
        time[13] != ':' || !isDigits(time.substr(0, 4)) || !isDigits(time.substr(5, 2)) ||
        !isDigits(time.substr(8, 2)) || !isDigits(time.substr(11, 2)) ||
        !isDigits(time.substr(14, 2))) {
        return {};
    }
    const int year = numberOf(time.substr(0, 4));
    const int month = numberOf(time.substr(5, 2));
    const int day = numberOf(time.substr(8, 2));
    const int minutes = numberOf(time.substr(11, 2)) * 60 + numberOf(time.substr(14, 2));
    if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) ||
        minutes >= 24 * 60 || numberOf(time.substr(14, 2)) > 59) {
        return {};
    }
    std::string_view rest = time.substr(16);
    if (!rest.empty() && rest.front() == ':') {
        std::size_t end = 1;
        while (end < rest.size() && (isDigits(rest.substr(end, 1)) || rest[end] == '.')) {
            ++end;
        }
        rest.remove_prefix(end);
    }
    int offset = 0; // minutes east of UTC
    if (rest == "Z") {
        offset = 0;
    } else if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) {
        std::string digits;
        for (const char c : rest.substr(1)) {
            if (c != ':') {
                digits += c;
            }
        }
        if ((digits.size() != 2 && digits.size() != 4) || !isDigits(digits)) {
            return {};
        }
        const int hours = numberOf(std::string_view(digits).substr(0, 2));
        const int mins = digits.size() == 4 ? numberOf(std::string_view(digits).substr(2)) : 0;
        if (hours > 23 || mins > 59) {
            return {};
        }
        offset = (hours * 60 + mins) * (rest.front() == '-' ? -1 : 1);
    } else {
        // A time without a zone could be anywhere's.
        return {};
    }
    const int utcMinutes = minutes - offset;
    const long dayShift = utcMinutes < 0 ? -1 : (utcMinutes >= 24 * 60 ? 1 : 0);
    return civilFromDays(daysFromCivil(year, month, day) + dayShift);
}

std::optional<BoardLine> readBoardLine(const std::string& text, std::size_t number) {
    const json record = json::parse(text, nullptr, false);
    if (record.is_discarded() || !record.is_object()) {
        return std::nullopt;
    }
    for (const std::string_view key : kRecordKeys) {
        if (!record.contains(key)) {
            return std::nullopt;
        }
    }
    const json& result = record["result"];
    const json& id = record["id"];
    if (!result.is_string() || (result != "ok" && result != "failed" && result != "stopped") ||
        !(id.is_null() || id.is_number_integer()) || !isTextOrNull(record["time"]) ||
        !isTextOrNull(record["port"]) || !isTextOrNull(record["message"]) ||
        !record["steps"].is_array()) {
        return std::nullopt;
    }
    // The format: none is the first; a later one keeps every key of the first.
    if (const auto format = record.find("record");
        format != record.end() && !(format->is_number_unsigned() && *format >= 1)) {
        return std::nullopt;
    }
    BoardLine board;
    board.line = number;
    board.time = textOf(record["time"]);
    board.end = textAt(record, "end");
    board.station = textAt(record, "station");
    if (board.station.empty()) {
        board.station = textOf(record["host"]);
    }
    board.operatorName = textAt(record, "operator");
    board.lot = textAt(record, "lot");
    board.serial = textAt(record, "serial");
    board.label = textAt(record, "label");
    board.chip = textOf(record["chip"]);
    board.port = textOf(record["port"]);
    board.result = result.get<std::string>();
    if (id.is_number_integer()) {
        board.id = id.get<int>();
    }
    board.message = textOf(record["message"]);
    if (const json& file = record["write_file"]; file.is_object()) {
        board.writeFile = textAt(file, "path");
        board.writeFileSha256 = textAt(file, "sha256");
    }
    if (const json& seconds = record["seconds"]; seconds.is_number()) {
        board.seconds = seconds.dump();
    }
    return board;
}

RecordSummary summarizeRecord(std::istream& in, const std::vector<GroupKey>& groupKeys,
                              const std::function<void(const BoardLine&)>& eachBoard) {
    RecordSummary summary;
    summary.groupKeys = groupKeys;
    std::map<std::vector<std::string>, RecordSummary::Group, GroupOrder> groups;
    std::unordered_map<std::string, std::size_t> serialIndex;
    std::string line;
    for (std::size_t number = 1; std::getline(in, line); ++number) {
        if (isBlank(line)) {
            continue;
        }
        const auto board = readBoardLine(line, number);
        if (!board) {
            summary.notRecords.push_back(number);
            continue;
        }
        if (eachBoard) {
            eachBoard(*board);
        }
        ++summary.boards;
        auto place =
            std::find_if(summary.ports.begin(), summary.ports.end(),
                         [&board](const RecordSummary::Port& p) { return p.port == board->port; });
        if (place == summary.ports.end()) {
            RecordSummary::Port added;
            added.port = board->port;
            summary.ports.push_back(std::move(added));
            place = summary.ports.end() - 1;
        }
        countBoard(*place, *board);
        if (!groupKeys.empty()) {
            std::vector<std::string> values;
            for (const GroupKey key : groupKeys) {
                values.push_back(groupValue(key, *board));
            }
            countBoard(groups[values], *board);
        }
        if (board->result == "ok") {
            ++summary.passed;
        } else if (board->result == "stopped") {
            ++summary.stopped;
        } else {
            ++summary.failed;
            auto failure = std::find_if(
                summary.failures.begin(), summary.failures.end(),
                [&board](const RecordSummary::Failure& f) { return f.id == board->id; });
            if (failure == summary.failures.end()) {
                RecordSummary::Failure added;
                added.id = board->id;
                summary.failures.push_back(std::move(added));
                failure = summary.failures.end() - 1;
            }
            ++failure->boards;
            if (failure->message.empty()) {
                failure->message = board->message;
            }
            if (!board->serial.empty()) {
                summary.failedSerials.push_back(
                    {board->serial, board->line, board->id, board->message});
            }
        }
        if (board->serial.empty()) {
            ++summary.boardsWithoutSerial;
        } else {
            const auto [found, added] =
                serialIndex.try_emplace(board->serial, summary.serials.size());
            if (added) {
                summary.serials.push_back({board->serial, 0, {}});
            }
            RecordSummary::Serial& serial = summary.serials[found->second];
            ++serial.boards;
            if (serial.lines.size() < kListedLines) {
                serial.lines.push_back(board->line);
            }
        }
        if (!board->time.empty()) {
            if (summary.firstTime.empty() || board->time < summary.firstTime) {
                summary.firstTime = board->time;
            }
            if (board->time > summary.lastTime) {
                summary.lastTime = board->time;
            }
        }
    }
    std::stable_sort(summary.failures.begin(), summary.failures.end(),
                     [](const RecordSummary::Failure& a, const RecordSummary::Failure& b) {
                         if (a.boards != b.boards) {
                             return a.boards > b.boards;
                         }
                         return a.id.value_or(-1) < b.id.value_or(-1);
                     });
    for (auto& [values, group] : groups) {
        group.values = values;
        summary.groups.push_back(std::move(group));
    }
    return summary;
}

std::string yieldText(std::size_t passed, std::size_t failed) {
    const std::size_t ended = passed + failed;
    if (ended == 0) {
        return "-";
    }
    // Tenths of a percent, rounded half up, in whole numbers: no binary fraction to round wrong.
    std::size_t tenths = (passed * 2000 + ended) / (2 * ended);
    // One failure in thousands is still no 100.0%, nor one pass 0.0%.
    if (failed != 0 && tenths == 1000) {
        tenths = 999;
    }
    if (passed != 0 && tenths == 0) {
        tenths = 1;
    }
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + "%";
}

std::string formatSummary(const std::string& path, const RecordSummary& summary) {
    const auto number = [](std::size_t n) { return std::to_string(n); };
    std::vector<std::vector<std::string>> totals = {
        {"Record", path},
        {"Boards", number(summary.boards)},
        {"Passed", number(summary.passed)},
        {"Failed", number(summary.failed)},
        {"Stopped", number(summary.stopped)},
    };
    if (!summary.firstTime.empty()) {
        totals.push_back({"First", summary.firstTime});
        totals.push_back({"Last", summary.lastTime});
    }
    std::string text;
    // The counts under each other, right-aligned, and the texts from the same column on.
    std::size_t labelWidth = 0;
    std::size_t numberWidth = 0;
    for (const auto& row : totals) {
        labelWidth = std::max(labelWidth, row[0].size());
    }
    for (std::size_t n : {summary.boards, summary.passed, summary.failed, summary.stopped}) {
        numberWidth = std::max(numberWidth, number(n).size());
    }
    for (const auto& row : totals) {
        const bool count = row[0] != "Record" && row[0] != "First" && row[0] != "Last";
        const std::string value =
            count ? std::string(numberWidth - row[1].size(), ' ') + row[1] : row[1];
        text += row[0] + std::string(labelWidth - row[0].size() + 2, ' ') + value + "\n";
    }

    const auto messageText = [](const std::string& message) {
        return orDash(oneLine(trimmedLeft(message, " ")));
    };
    if (!summary.failures.empty()) {
        std::vector<std::vector<std::string>> rows = {{"BOARDS", "ID", "MESSAGE"}};
        for (const RecordSummary::Failure& f : summary.failures) {
            rows.push_back(
                {number(f.boards), f.id ? std::to_string(*f.id) : "-", messageText(f.message)});
        }
        text += "\nFailed by message\n" + table(rows, {true, true, false});
    }
    if (!summary.groupKeys.empty()) {
        std::vector<std::string> header;
        std::vector<bool> rightAligned;
        std::string heading;
        for (const GroupKey key : summary.groupKeys) {
            const std::string& name = groupKeyNames()[static_cast<std::size_t>(key)];
            header.push_back(upperCase(name));
            rightAligned.push_back(false);
            heading += (heading.empty() ? "" : ", ") + name;
        }
        for (const char* column :
             {"BOARDS", "PASSED", "FAILED", "STOPPED", "YIELD", "FIRST", "LAST"}) {
            header.emplace_back(column);
            rightAligned.push_back(std::string_view(column) != "FIRST" &&
                                   std::string_view(column) != "LAST");
        }
        std::vector<std::vector<std::string>> rows = {header};
        for (const RecordSummary::Group& g : summary.groups) {
            std::vector<std::string> row;
            for (const std::string& value : g.values) {
                row.push_back(orDash(oneLine(value)));
            }
            for (const std::string& cell :
                 {number(g.boards), number(g.passed), number(g.failed), number(g.stopped),
                  yieldText(g.passed, g.failed), orDash(g.firstTime), orDash(g.lastTime)}) {
                row.push_back(cell);
            }
            rows.push_back(std::move(row));
        }
        text += "\nBy " + heading + "\n" + table(rows, rightAligned);
    } else if (!summary.ports.empty()) {
        std::vector<std::vector<std::string>> rows = {
            {"PORT", "BOARDS", "PASSED", "FAILED", "STOPPED"}};
        for (const RecordSummary::Port& p : summary.ports) {
            rows.push_back({orDash(oneLine(p.port)), number(p.boards), number(p.passed),
                            number(p.failed), number(p.stopped)});
        }
        text += "\nBy port\n" + table(rows, {false, true, true, true, true});
    }
    if (!summary.serials.empty()) {
        const auto twice = static_cast<std::size_t>(
            std::count_if(summary.serials.begin(), summary.serials.end(),
                          [](const RecordSummary::Serial& s) { return s.boards > 1; }));
        text += "\nSerial numbers: " + number(summary.serials.size());
        if (twice != 0) {
            text += ", " + number(twice) + " given more than once";
        }
        if (summary.boardsWithoutSerial != 0) {
            text +=
                ", " + number(summary.boardsWithoutSerial) +
                (summary.boardsWithoutSerial == 1 ? " board without one" : " boards without one");
        }
        std::vector<std::vector<std::string>> rows = {{"SERIAL", "BOARDS", "LINES"}};
        for (const RecordSummary::Serial& s : summary.serials) {
            std::vector<std::string> row = {oneLine(s.serial), number(s.boards),
                                            lineList(s.lines, s.boards)};
            if (s.boards > 1) {
                row.emplace_back("given more than once");
            }
            rows.push_back(std::move(row));
        }
        text += "\n" + table(rows, {false, true, false, false});
        if (!summary.failedSerials.empty()) {
            std::vector<std::vector<std::string>> failed = {{"SERIAL", "LINE", "ID", "MESSAGE"}};
            for (const RecordSummary::FailedSerial& f : summary.failedSerials) {
                failed.push_back({oneLine(f.serial), number(f.line),
                                  f.id ? std::to_string(*f.id) : "-", messageText(f.message)});
            }
            text += "\nSerial numbers of failed boards: " + number(summary.failedSerials.size()) +
                    "\n" + table(failed, {false, true, true, false});
        }
    }
    if (!summary.notRecords.empty()) {
        text += "\n" + notRecordsText(summary) + "\n";
    }
    return text;
}

std::string csvField(std::string_view text) {
    // A text a spreadsheet would run as a formula (an operator's lot "=HYPERLINK(...)", a USB
    // serial number an adapter makes up) is kept as text by a quote before it; a lone "-"
    // (no value) stays as it is.
    std::string guarded;
    if (text.size() > 1 &&
        std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos) {
        guarded = "'" + std::string(text);
        text = guarded;
    }
    if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
        return std::string(text);
    }
    std::string quoted = "\"";
    for (const char c : text) {
        quoted += c == '"' ? "\"\"" : std::string(1, c);
    }
    return quoted + "\"";
}

namespace {

std::string csvRow(const std::vector<std::string>& fields) {
    std::string row;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        row += (i == 0 ? "" : ",") + csvField(fields[i]);
    }
    return row + "\n";
}

} // namespace

std::string groupsCsv(const RecordSummary& summary) {
    std::vector<std::string> header;
    for (const GroupKey key : summary.groupKeys) {
        header.push_back(groupKeyNames()[static_cast<std::size_t>(key)]);
    }
    for (const char* column :
         {"boards", "passed", "failed", "stopped", "yield_percent", "first", "last"}) {
        header.emplace_back(column);
    }
    std::string text = csvRow(header);
    for (const RecordSummary::Group& g : summary.groups) {
        std::vector<std::string> row;
        for (const std::string& value : g.values) {
            row.push_back(orDash(value));
        }
        // A number a spreadsheet takes as one: no percent sign, an empty cell for no figure.
        std::string yield = yieldText(g.passed, g.failed);
        yield = yield == "-" ? std::string() : yield.substr(0, yield.size() - 1);
        for (const std::string& cell :
             {std::to_string(g.boards), std::to_string(g.passed), std::to_string(g.failed),
              std::to_string(g.stopped), yield, g.firstTime, g.lastTime}) {
            row.push_back(cell);
        }
        text += csvRow(row);
    }
    return text;
}

std::string boardCsvHeader() {
    return csvRow({"line", "time", "end", "station", "operator", "lot", "serial", "label", "chip",
                   "port", "result", "id", "message", "write_file", "write_file_sha256",
                   "seconds"});
}

std::string boardCsvRow(const BoardLine& board) {
    return csvRow({std::to_string(board.line), board.time, board.end, board.station,
                   board.operatorName, board.lot, board.serial, board.label, board.chip, board.port,
                   board.result, board.id ? std::to_string(*board.id) : "",
                   std::string(trimmedLeft(board.message, " ")), board.writeFile,
                   board.writeFileSha256, board.seconds});
}

int reportRecord(const std::string& path, const ReportOptions& options, std::FILE* out,
                 std::FILE* err) {
    std::vector<GroupKey> keys;
    for (const std::string& name : options.by) {
        const auto key = groupKeyNamed(name);
        if (!key) {
            std::fprintf(err, "zelvo-cli: --by takes lot, station, operator or day, not %s\n",
                         name.c_str());
            return 2;
        }
        if (std::find(keys.begin(), keys.end(), *key) != keys.end()) {
            std::fprintf(err, "zelvo-cli: --by %s is given twice\n", name.c_str());
            return 2;
        }
        keys.push_back(*key);
    }
    const auto fail = [&](const std::string& reason) {
        std::fprintf(err, "zelvo-cli: cannot read %s: %s\n", path.c_str(), reason.c_str());
        return 1;
    };
    const auto info = lookUpFile(path);
    if (!info) {
        return fail(std::generic_category().message(ENOENT));
    }
    if (info->isDirectory) {
        return fail(std::generic_category().message(EISDIR));
    }
    if (!info->isRegular) {
        // A FIFO would wait for a writer, a device such as /dev/zero never end.
        return fail("not a regular file");
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        const int why = errno;
        return fail(std::generic_category().message(why != 0 ? why : EIO));
    }
    LineLimitedBuffer limited(*in.rdbuf(), kMaxRecordLineBytes);
    std::istream lines(&limited);
    // Every board's row goes out as it is read, so that a record of any length takes no more
    // memory than its groups.
    const bool boardRows = options.csv && keys.empty();
    if (boardRows) {
        std::fputs(boardCsvHeader().c_str(), out);
    }
    const RecordSummary summary = summarizeRecord(lines, keys, [&](const BoardLine& board) {
        if (boardRows) {
            std::fputs(boardCsvRow(board).c_str(), out);
        }
    });
    if (limited.tooLongLine() != 0) {
        std::fflush(out);
        std::fprintf(err, "zelvo-cli: %s: line %s is longer than a record line can be (%s bytes)\n",
                     path.c_str(), std::to_string(limited.tooLongLine()).c_str(),
                     std::to_string(kMaxRecordLineBytes).c_str());
        return 1;
    }
    if (in.bad() || lines.bad()) {
        std::fflush(out);
        return fail(std::generic_category().message(EIO));
    }
    if (!options.csv) {
        std::fputs(formatSummary(path, summary).c_str(), out);
        std::fflush(out);
        return 0;
    }
    if (!boardRows) {
        std::fputs(groupsCsv(summary).c_str(), out);
    }
    std::fflush(out);
    // Standard output holds the table alone; what the text report would add that a factory must
    // see goes to standard error.
    for (const RecordSummary::Serial& s : summary.serials) {
        if (s.boards > 1) {
            std::fprintf(
                err, "zelvo-cli: %s: serial number %s is given more than once (lines %s)\n",
                path.c_str(), oneLine(s.serial).c_str(), lineList(s.lines, s.boards).c_str());
        }
    }
    if (!summary.notRecords.empty()) {
        std::fprintf(err, "zelvo-cli: %s: %s\n", path.c_str(), notRecordsText(summary).c_str());
    }
    return 0;
}

} // namespace zelvo::cli
