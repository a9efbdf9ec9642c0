#include "ops/board_record.h"

#include "chipdef/chip_params.h"
#include "common/json_line.h"
#include "messages/catalogue.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/host_name.h"
#include "platform/serial_port_list.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>
#include <string_view>
#include <system_error>

namespace zelvo {
namespace {

JsonLine& textOrNull(JsonLine& line, std::string_view key, const std::string& text) {
    return text.empty() ? line.nullField(key) : line.field(key, text);
}

JsonLine& idOrNull(JsonLine& line, std::string_view key, const std::optional<int>& id) {
    return id ? line.field(key, *id) : line.nullField(key);
}

JsonLine& addressOrNull(JsonLine& line, std::string_view key,
                        const std::optional<std::uint32_t>& address) {
    return address ? line.field(key, addressText(*address)) : line.nullField(key);
}

} // namespace

std::string recordLine(const BoardRecord& record) {
    // The order of the keys is docs/production-record.md's: the format first, then who, where
    // and when, the board and its port, what went into it, the steps and how the run ended.
    JsonLine line;
    line.field("record", kRecordFormat);
    textOrNull(line, "time", record.time);
    textOrNull(line, "host", record.host);
    textOrNull(line, "tool", record.tool);
    textOrNull(line, "version", record.version);
    textOrNull(line, "operator", record.operatorName);
    textOrNull(line, "station", record.station);
    textOrNull(line, "lot", record.lot);
    textOrNull(line, "chip", record.chip);
    textOrNull(line, "clock", record.clock);
    textOrNull(line, "port", record.port);
    textOrNull(line, "device", record.device);
    textOrNull(line, "stable_name", record.stableName);
    textOrNull(line, "usb_serial", record.usbSerial);
    textOrNull(line, "label", record.label);
    textOrNull(line, "serial", record.serial);
    if (record.loaderPath.empty()) {
        line.nullField("loader");
    } else {
        JsonLine loader;
        loader.field("path", record.loaderPath);
        textOrNull(loader, "sha256", record.loaderSha256);
        line.field("loader", loader);
    }
    if (record.jobPath.empty()) {
        line.nullField("job");
    } else {
        JsonLine job;
        job.field("path", record.jobPath);
        textOrNull(job, "sha256", record.jobSha256);
        line.field("job", job);
    }
    if (record.writeFile.empty()) {
        line.nullField("write_file");
    } else {
        JsonLine file;
        file.field("path", record.writeFile);
        if (record.writeFileSize) {
            file.field("size", *record.writeFileSize);
        } else {
            file.nullField("size");
        }
        textOrNull(file, "sha256", record.writeFileSha256);
        textOrNull(file, "format", record.writeFileFormat);
        if (record.writeFileOffset) {
            file.field("offset", addressText(static_cast<std::int32_t>(*record.writeFileOffset)));
        } else {
            file.nullField("offset");
        }
        line.field("write_file", file);
    }
    textOrNull(line, "image_sha256", record.imageSha256);
    leftOutField(line, record);
    line.field("read_back", record.readBack);
    std::vector<JsonLine> steps;
    for (const StepRecord& step : record.steps) {
        JsonLine item;
        textOrNull(item, "step", step.step);
        item.field("result", resultName(step.result));
        idOrNull(item, "id", step.id);
        textOrNull(item, "message", step.message);
        addressOrNull(item, "address", step.address);
        steps.push_back(std::move(item));
    }
    line.field("steps", steps);
    textOrNull(line, "end", record.end);
    // Milliseconds are what the clocks behind it can tell; more digits would only be noise.
    line.field("seconds", std::round(record.seconds * 1000.0) / 1000.0);
    line.field("result", resultName(record.result));
    idOrNull(line, "id", record.id);
    textOrNull(line, "message", record.message);
    textOrNull(line, "step", record.step);
    textOrNull(line, "box", record.box);
    textOrNull(line, "detail", record.detail);
    addressOrNull(line, "address", record.address);
    line.field("notices", record.notices);
    return line.str() + "\n";
}

JsonLine& leftOutField(JsonLine& line, const BoardRecord& record) {
    if (!record.leftOut) {
        return line.nullField("left_out");
    }
    std::vector<JsonLine> spans;
    for (const AddressSpan& span : *record.leftOut) {
        // S-record addresses have at most 32 bits.
        JsonLine item;
        item.field("start", addressText(static_cast<std::uint32_t>(span.first)))
            .field("end", addressText(static_cast<std::uint32_t>(span.end - 1)));
        spans.push_back(std::move(item));
    }
    return line.field("left_out", spans);
}

namespace {

/// The last byte of the plain file at `path` when it is `size` bytes long; none when it cannot
/// be read (a file that may be written but not read tells nothing).
std::optional<int> byteBefore(const std::string& path, std::uint64_t size) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return std::nullopt;
    }
    std::optional<int> byte;
    if (size > 0 && size - 1 <= static_cast<std::uint64_t>(std::numeric_limits<long>::max()) &&
        std::fseek(file, static_cast<long>(size - 1), SEEK_SET) == 0) {
        if (const int c = std::fgetc(file); c != EOF) {
            byte = c;
        }
    }
    std::fclose(file);
    return byte;
}

/// How long a last line without its end must stay so before it counts as cut short: another
/// writer's append may be caught half copied in, and its end follows at once.
constexpr std::chrono::milliseconds kSettle{20};
/// How often a file that grows meanwhile is looked at again before it counts as being written.
constexpr int kLooks = 5;

/// True when `path` is a plain file whose last line was cut short: a full disk took only part
/// of it, or a crash came in the middle of the write. A file that grows while it is looked at
/// is being appended to by another writer, whose line ends whole.
bool endsInsideALine(const std::string& path) {
    for (int look = 0; look < kLooks; ++look) {
        const auto info = lookUpFile(path);
        if (!info || !info->isRegular || info->size == 0) {
            return false; // a device or FIFO is never read: a read could wait, or take data
        }
        const auto last = byteBefore(path, info->size);
        if (!last || *last == '\n') {
            return false;
        }
        systemClock().sleep(kSettle);
        const auto after = lookUpFile(path);
        if (after && after->size == info->size) {
            return true;
        }
    }
    return false;
}

std::string systemReason(int error) {
    return std::generic_category().message(error != 0 ? error : EIO);
}

} // namespace

std::string appendRecordLine(const std::string& path, const std::string& line) {
    if (path.empty()) {
        return systemReason(ENOENT);
    }
    // The fragment stays: the file is never rewritten, and another writer may be appending. The
    // new line starts on a line of its own, and the fragment is one line that is no record. Two
    // writers that see the same fragment at once leave a blank line besides, which a reader
    // skips.
    const bool cut = endsInsideALine(path);
    if (appendToFile(path, cut ? "\n" + line : line)) {
        return {};
    }
    return systemReason(errno);
}

std::string recordFileProblem(const std::string& path) {
    if (path.empty()) {
        return systemReason(ENOENT);
    }
    if (const auto info = lookUpFile(path); info && !info->isDirectory && !info->isRegular) {
        return {};
    }
    // Opened for appending as every line will be, with nothing to append: the system itself
    // says whether the folder exists, and whether the file may be written or made there.
    if (appendToFile(path, {})) {
        return {};
    }
    return systemReason(errno);
}

std::string recordVersion() {
    return std::to_string(ZELVO_VERSION_MAJOR) + "." + std::to_string(ZELVO_VERSION_MINOR) + "." +
           std::to_string(ZELVO_VERSION_PATCH) + "." + std::to_string(ZELVO_VERSION_BUILD);
}

BoardRecord beginRecord(std::string tool) {
    BoardRecord record;
    record.time = utcTimestampNow();
    record.host = hostName();
    record.version = recordVersion();
    record.tool = std::move(tool);
    record.station = record.host;
    return record;
}

void describeRecordPort(BoardRecord& record, const std::string& port, const std::string& device) {
    record.port = port;
    record.device = device;
    const SerialPortInfo info = describePort(device);
    record.stableName = info.stableName;
    record.usbSerial = info.serialNumber;
}

void describeRecordImage(BoardRecord& record, const PreparedImage& image) {
    record.writeFile = image.writeFile;
    record.writeFileSize = image.writeFileSize;
    record.writeFileSha256 = image.writeFileSha256;
    record.writeFileFormat = std::string(formatName(image.writeFileFormat));
    record.writeFileOffset = image.binaryAddress;
    record.imageSha256 = image.imageSha256;
    record.leftOut = image.leftOut;
    if (record.label.empty()) {
        record.label = imageLabel(image);
    }
}

std::string imageLabel(const PreparedImage& image) {
    if (!image.headerText.empty()) {
        return image.headerText;
    }
    const std::size_t separator = lastPathSeparator(image.writeFile);
    return separator == std::string::npos ? image.writeFile : image.writeFile.substr(separator + 1);
}

std::string recordMessage(int id, Severity severity, Outcome outcome, Language language) {
    // The box's line of the message, without what stands around it: the "ERROR !!" line before
    // an error, and the note of a fatal error that the program ends, which the record's result
    // says already. A fatal error in an operation keeps the words after the operation's name
    // (" Write+Verify  fatal error"): the name alone would read like its success.
    std::string text = composeMessage(id, severity, outcome, language).text;
    if (constexpr std::string_view prefix = "ERROR !!\n "; text.starts_with(prefix)) {
        text.erase(0, prefix.size());
    }
    if (const auto end = text.find('\n'); end != std::string::npos) {
        text.erase(end);
    }
    return text;
}

std::string_view resultName(RecordResult result) {
    switch (result) {
    case RecordResult::Ok:
        return "ok";
    case RecordResult::Failed:
        return "failed";
    case RecordResult::Stopped:
        return "stopped";
    case RecordResult::NotRun:
        return "not-run";
    }
    return "failed";
}

StepRecord judgeStep(std::string step, const std::vector<SessionReport>& reports,
                     std::size_t from) {
    StepRecord judged;
    judged.step = std::move(step);
    judged.result = RecordResult::Failed;
    const auto deciding = decidingReport(reports, from);
    if (!deciding) {
        return judged;
    }
    judged.id = reports[*deciding].id;
    // The deciding report fails the step when any does.
    const SessionReport& decider = reports[*deciding];
    if (decider.severity == Severity::Info && decider.outcome != Outcome::Ng &&
        std::any_of(reports.begin() + static_cast<std::ptrdiff_t>(from), reports.end(),
                    [](const SessionReport& r) { return r.isSuccess(); })) {
        judged.result = RecordResult::Ok;
    }
    return judged;
}

} // namespace zelvo
