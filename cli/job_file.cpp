#include "cli/job_file.h"

#include "chipdef/profile.h"
#include "image/sha256.h"
#include "platform/files.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>

namespace zelvo::cli {
namespace {

constexpr std::string_view kSection = "Job";
/// More than any job: a few hundred bytes of keys.
constexpr std::uint64_t kMaxJobBytes = 64 * 1024;

enum class Kind {
    Value,   ///< the option takes the key's text
    Path,    ///< the option takes a path, relative ones in the job's folder
    Ports,   ///< --port once for each comma-separated entry
    YesFlag, ///< yes: the flag; no: nothing
    NoFlag,  ///< no: the flag; yes: nothing
    Steps,
};

struct KeyRule {
    std::string_view key;
    Kind kind;
    std::string_view option;
};

constexpr KeyRule kKeys[] = {
    {"Chip", Kind::Value, "--chip"},
    {"Clock", Kind::Value, "--clock"},
    {"Port", Kind::Ports, "--port"},
    {"WriteFile", Kind::Path, "--write"},
    {"Offset", Kind::Value, "--offset"},
    {"AllowOutside", Kind::YesFlag, "--allow-outside"},
    {"ReadBack", Kind::NoFlag, "--no-read-back"},
    {"Steps", Kind::Steps, ""},
    {"Record", Kind::Path, "--record"},
    {"Operator", Kind::Value, "--operator"},
    {"Station", Kind::Value, "--station"},
    {"Lot", Kind::Value, "--lot"},
    {"Label", Kind::Value, "--label"},
    {"SerialAddress", Kind::Value, "--serial-address"},
    {"SerialFormat", Kind::Value, "--serial-format"},
    {"SerialCounter", Kind::Path, "--serial-counter"},
    {"SerialStart", Kind::Value, "--serial-start"},
    {"SerialStep", Kind::Value, "--serial-step"},
    {"SerialList", Kind::Path, "--serial-list"},
    {"Repeat", Kind::YesFlag, "--repeat"},
};

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::optional<bool> yesNo(std::string_view text) {
    const std::string word = lower(text);
    if (word == "yes" || word == "true" || word == "1" || word == "on") {
        return true;
    }
    if (word == "no" || word == "false" || word == "0" || word == "off") {
        return false;
    }
    return std::nullopt;
}

std::vector<std::string> splitOn(std::string_view text, std::string_view separators) {
    std::vector<std::string> words;
    std::size_t at = 0;
    while (at <= text.size()) {
        const std::size_t end = std::min(text.find_first_of(separators, at), text.size());
        if (const std::string_view word = trimmed(text.substr(at, end - at)); !word.empty()) {
            words.emplace_back(word);
        }
        at = end + 1;
    }
    return words;
}

/// The key names of the [Job] section as the file spells them, in file order.
std::vector<std::string> keysOf(const std::string& text) {
    std::vector<std::string> keys;
    std::istringstream in(text);
    std::string line;
    bool inJob = false;
    while (std::getline(in, line)) {
        const std::string_view content =
            trimmed(line.ends_with('\r') ? std::string_view(line).substr(0, line.size() - 1)
                                         : std::string_view(line));
        if (content.starts_with('[')) {
            const auto close = content.find(']');
            inJob = close != std::string_view::npos &&
                    lower(trimmed(content.substr(1, close - 1))) == lower(kSection);
            continue;
        }
        if (!inJob || content.empty() || content.starts_with(';')) {
            continue;
        }
        const auto equals = content.find('=');
        keys.emplace_back(trimmed(content.substr(0, equals)));
    }
    return keys;
}

} // namespace

std::variant<JobFile, std::string> readJobFile(const std::string& given) {
    const std::string path = absolutePath(given);
    const auto info = lookUpFile(path);
    if (!info) {
        return "cannot read the job file " + given;
    }
    if (!info->isRegular) {
        return "the job file " + given + " is not a regular file";
    }
    if (info->size > kMaxJobBytes) {
        return "the job file " + given + " is larger than any job (" +
               std::to_string(kMaxJobBytes) + " bytes)";
    }
    std::ifstream in(path, std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (!in.good() && !in.eof()) {
        return "cannot read the job file " + given;
    }
    const Profile profile = Profile::parse(text);
    const auto& sections = profile.sectionNames();
    if (std::none_of(sections.begin(), sections.end(),
                     [](const std::string& name) { return lower(name) == lower(kSection); })) {
        return "the job file " + given + " has no [Job] section";
    }
    for (const std::string& key : keysOf(text)) {
        const bool known =
            std::any_of(std::begin(kKeys), std::end(kKeys),
                        [&](const KeyRule& rule) { return lower(rule.key) == lower(key); });
        if (!known) {
            return "the job file " + given + " has the key \"" + key +
                   "\", which no job takes (keys: Chip, Clock, Port, WriteFile, Offset, "
                   "AllowOutside, ReadBack, Steps, Record, Operator, Station, Lot, Label, "
                   "SerialAddress, SerialFormat, SerialCounter, SerialStart, SerialStep, "
                   "SerialList, Repeat)";
        }
    }

    JobFile job;
    job.path = path;
    job.sha256 = sha256Hex(text);
    const std::string folder = path.substr(0, lastPathSeparator(path) + 1);
    for (const KeyRule& rule : kKeys) {
        const auto raw = profile.value(kSection, rule.key);
        const std::string value = raw ? std::string(trimmed(*raw)) : std::string();
        if (value.empty()) {
            continue;
        }
        const std::string option(rule.option);
        switch (rule.kind) {
        case Kind::Value:
            job.options.push_back({option, value});
            break;
        case Kind::Path:
            job.options.push_back({option, isAbsolutePath(value) ? value : folder + value});
            break;
        case Kind::Ports:
            for (const std::string& port : splitOn(value, ",")) {
                job.options.push_back({option, port});
            }
            break;
        case Kind::YesFlag:
        case Kind::NoFlag: {
            const auto yes = yesNo(value);
            if (!yes) {
                return "the job file " + given + " has " + std::string(rule.key) + "=" + value +
                       ": it takes yes or no";
            }
            if (*yes == (rule.kind == Kind::YesFlag)) {
                job.options.push_back({option});
            }
            break;
        }
        case Kind::Steps:
            job.steps = splitOn(value, " \t");
            break;
        }
    }
    return job;
}

std::vector<std::string> jobCommandLine(const JobFile& job, const std::vector<std::string>& rest,
                                        const std::function<bool(std::string_view)>& takesValue) {
    std::set<std::string> given;
    bool restHasSteps = false;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        const std::string& word = rest[i];
        if (word.starts_with("--")) {
            const std::string name = word.substr(0, word.find('='));
            given.insert(name);
            if (word.find('=') == std::string::npos && takesValue(name)) {
                ++i;
            }
        } else if (!word.starts_with("-")) {
            restHasSteps = true;
        }
    }
    std::vector<std::string> words;
    for (const std::vector<std::string>& option : job.options) {
        if (given.count(option.front()) == 0) {
            words.insert(words.end(), option.begin(), option.end());
        }
    }
    words.insert(words.end(), rest.begin(), rest.end());
    if (!restHasSteps) {
        words.insert(words.end(), job.steps.begin(), job.steps.end());
    }
    return words;
}

} // namespace zelvo::cli
