#include "cli/record_report.h"

#include "cli/line_limit.h"
#include "platform/files.h"
#include "platform/text.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <string_view>
#include <system_error>

namespace zelvo::cli {
namespace {

using nlohmann::json;

/// Every key of a record line: a line that lacks one was not written as a record.
constexpr std::string_view kRecordKeys[] = {
    "time",  "host",    "tool",        "version",    "chip",       "clock",
    "port",  "device",  "stable_name", "usb_serial", "write_file", "image_sha256",
    "steps", "seconds", "result",      "id",         "message"};

/// How many line numbers of lines that are no record the report lists.
constexpr std::size_t kListedLines = 20;

bool isTextOrNull(const json& value) {
    return value.is_string() || value.is_null();
}

std::string textOf(const json& value) {
    return value.is_string() ? value.get<std::string>() : std::string();
}

/// The record in `line`, or nullopt when the line is none.
std::optional<json> parseRecord(const std::string& line) {
    json record = json::parse(line, nullptr, false);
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
    return record;
}

bool isBlank(const std::string& line) {
    return line.find_first_not_of(" \t\r") == std::string::npos;
}

/// Rows under a header, two blanks between columns, each line indented by two. Columns whose
/// `rightAligned` entry is true are numbers and stand right-aligned; the last column is never
/// padded.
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

} // namespace

RecordSummary summarizeRecord(std::istream& in) {
    RecordSummary summary;
    std::string line;
    for (std::size_t number = 1; std::getline(in, line); ++number) {
        if (isBlank(line)) {
            continue;
        }
        const auto record = parseRecord(line);
        if (!record) {
            summary.notRecords.push_back(number);
            continue;
        }
        ++summary.boards;
        const std::string result = (*record)["result"].get<std::string>();
        const std::string port = textOf((*record)["port"]);
        auto place = std::find_if(summary.ports.begin(), summary.ports.end(),
                                  [&port](const RecordSummary::Port& p) { return p.port == port; });
        if (place == summary.ports.end()) {
            RecordSummary::Port added;
            added.port = port;
            summary.ports.push_back(std::move(added));
            place = summary.ports.end() - 1;
        }
        ++place->boards;
        if (result == "ok") {
            ++summary.passed;
            ++place->passed;
        } else if (result == "stopped") {
            ++summary.stopped;
            ++place->stopped;
        } else {
            ++summary.failed;
            ++place->failed;
            const json& idValue = (*record)["id"];
            const std::optional<int> id =
                idValue.is_null() ? std::nullopt : std::optional<int>(idValue.get<int>());
            auto failure =
                std::find_if(summary.failures.begin(), summary.failures.end(),
                             [&id](const RecordSummary::Failure& f) { return f.id == id; });
            if (failure == summary.failures.end()) {
                RecordSummary::Failure added;
                added.id = id;
                summary.failures.push_back(std::move(added));
                failure = summary.failures.end() - 1;
            }
            ++failure->boards;
            if (failure->message.empty()) {
                failure->message = textOf((*record)["message"]);
            }
        }
        // The times are all written one way, so that their text sorts as they follow.
        const std::string time = textOf((*record)["time"]);
        if (!time.empty()) {
            if (summary.firstTime.empty() || time < summary.firstTime) {
                summary.firstTime = time;
            }
            if (time > summary.lastTime) {
                summary.lastTime = time;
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
    return summary;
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

    if (!summary.failures.empty()) {
        std::vector<std::vector<std::string>> rows = {{"BOARDS", "ID", "MESSAGE"}};
        for (const RecordSummary::Failure& f : summary.failures) {
            const std::string message(trimmedLeft(f.message, " "));
            rows.push_back({number(f.boards), f.id ? std::to_string(*f.id) : "-",
                            message.empty() ? "-" : message});
        }
        text += "\nFailed by message\n" + table(rows, {true, true, false});
    }
    if (!summary.ports.empty()) {
        std::vector<std::vector<std::string>> rows = {
            {"PORT", "BOARDS", "PASSED", "FAILED", "STOPPED"}};
        for (const RecordSummary::Port& p : summary.ports) {
            rows.push_back({p.port.empty() ? "-" : p.port, number(p.boards), number(p.passed),
                            number(p.failed), number(p.stopped)});
        }
        text += "\nBy port\n" + table(rows, {false, true, true, true, true});
    }
    if (!summary.notRecords.empty()) {
        const std::size_t count = summary.notRecords.size();
        std::string lines;
        for (std::size_t i = 0; i < count && i < kListedLines; ++i) {
            lines += (i == 0 ? "" : ", ") + number(summary.notRecords[i]);
        }
        if (count > kListedLines) {
            lines += ", ...";
        }
        text += "\nNot records: " + number(count) + (count == 1 ? " line (" : " lines (") + lines +
                "), cut short or not written as records\n";
    }
    return text;
}

int reportRecord(const std::string& path, std::FILE* out, std::FILE* err) {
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
    const RecordSummary summary = summarizeRecord(lines);
    if (limited.tooLongLine() != 0) {
        std::fprintf(err, "zelvo-cli: %s: line %s is longer than a record line can be (%s bytes)\n",
                     path.c_str(), std::to_string(limited.tooLongLine()).c_str(),
                     std::to_string(kMaxRecordLineBytes).c_str());
        return 1;
    }
    if (in.bad() || lines.bad()) {
        return fail(std::generic_category().message(EIO));
    }
    std::fputs(formatSummary(path, summary).c_str(), out);
    std::fflush(out);
    return 0;
}

} // namespace zelvo::cli
