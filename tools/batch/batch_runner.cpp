#include "tools/batch/batch_runner.h"

#include "platform/child_process.h"
#include "platform/files.h"
#include "platform/text.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace zelvo::batch {
namespace {

/// The variable naming the folder of the programs the batch lines call, searched before PATH.
constexpr std::string_view kToolFolder = "QZTOOL";

/// The blanks between the words of a line, as the command interpreter takes them.
constexpr std::string_view kLineBlanks = " \t";

bool isBlank(char c) {
    return kLineBlanks.find(c) != std::string_view::npos;
}

/// The words of a line, separated by runs of blanks and tabs. Nothing else is special.
std::vector<std::string> splitWords(std::string_view line) {
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && isBlank(line[i])) {
            ++i;
        }
        const std::size_t begin = i;
        while (i < line.size() && !isBlank(line[i])) {
            ++i;
        }
        if (i > begin) {
            words.emplace_back(line.substr(begin, i - begin));
        }
    }
    return words;
}

std::string systemText(int error) {
    return std::strerror(error);
}

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

/// Copies the rest of `from` to `to`; false on a read or write error.
bool appendFile(std::FILE* from, std::FILE* to) {
    char buffer[64 * 1024];
    for (;;) {
        const std::size_t n = std::fread(buffer, 1, sizeof buffer, from);
        if (n > 0 && std::fwrite(buffer, 1, n, to) != n) {
            return false;
        }
        if (n < sizeof buffer) {
            return std::ferror(from) == 0;
        }
    }
}

} // namespace

BatchRunner::BatchRunner(BatchVariables variables, std::vector<std::string> arguments,
                         std::ostream& messages)
    : variables_(std::move(variables)), arguments_(std::move(arguments)), messages_(messages) {}

bool BatchRunner::run(std::string_view text) {
    bool allDone = true;
    lineNumber_ = 0;
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t end = text.find('\n', begin);
        const std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
        if (end == std::string_view::npos) {
            end = text.size();
        }
        std::string_view line = text.substr(begin, end - begin);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        ++lineNumber_;
        if (!runLine(line)) {
            allDone = false;
        }
        begin = next;
    }
    return allDone;
}

bool BatchRunner::fail(const std::string& text) {
    messages_ << "zelvo-batch: line " << lineNumber_ << ": " << text << '\n';
    return false;
}

bool BatchRunner::runLine(std::string_view line) {
    // Trailing blanks stay: they belong to the value of a SET line.
    line = trimmedLeft(line, kLineBlanks);
    if (!line.empty() && line.front() == '@') {
        line = trimmedLeft(line.substr(1), kLineBlanks);
    }
    if (line.empty() || line.starts_with("::")) {
        return true;
    }
    std::size_t firstEnd = 0;
    while (firstEnd < line.size() && !isBlank(line[firstEnd])) {
        ++firstEnd;
    }
    const std::string_view first = line.substr(0, firstEnd);
    const std::string_view rest = line.substr(firstEnd);
    const auto slash = first.find('/');
    const std::string command = lowerCase(first.substr(0, slash));
    const std::string_view attached =
        slash == std::string_view::npos ? std::string_view() : first.substr(slash);

    if (command == "rem") {
        return true;
    }
    if (command == "cd" || command == "chdir") {
        return changeDirectory(std::string(attached) + std::string(rest));
    }
    if (command == "set") {
        if (!attached.empty()) {
            return fail("SET takes no switches: " + std::string(line));
        }
        return setVariable(trimmedLeft(rest, kLineBlanks));
    }
    if (command == "copy") {
        return copyFiles(splitSkippingEmpty(attached, '/'), splitWords(rest));
    }
    if (command == "del" || command == "erase") {
        if (!attached.empty()) {
            return fail("del takes no switches: " + std::string(line));
        }
        return deleteFiles(splitWords(rest));
    }
    return runProgram(splitWords(line));
}

bool BatchRunner::changeDirectory(std::string_view rest) {
    const std::string directory = variables_.expand(trimmed(rest, kLineBlanks), arguments_);
    if (directory.empty()) {
        if (const auto current = currentDirectory()) {
            messages_ << *current << '\n';
        }
        return true;
    }
    if (const int error = changeCurrentDirectory(directory); error != 0) {
        return fail("cannot change to the directory \"" + directory + "\": " + systemText(error));
    }
    return true;
}

bool BatchRunner::setVariable(std::string_view rest) {
    if (rest.empty()) {
        for (const std::string& entry : variables_.environment()) {
            messages_ << entry << '\n';
        }
        return true;
    }
    const auto equals = rest.find('=');
    if (equals == std::string_view::npos || equals == 0) {
        return fail("SET needs NAME=VALUE: SET " + std::string(rest));
    }
    const std::string name = variables_.expand(rest.substr(0, equals), arguments_);
    if (name.empty()) {
        return fail("SET needs NAME=VALUE: SET " + std::string(rest));
    }
    variables_.set(name, variables_.expand(rest.substr(equals + 1), arguments_));
    return true;
}

bool BatchRunner::copyFiles(const std::vector<std::string>& switches,
                            const std::vector<std::string>& words) {
    // "/b" (binary, which every copy here is) and "/y" (no question) are the switches a batch
    // file of ours may carry. Other words starting with '/' are paths.
    const auto isSwitch = [](const std::string& word) {
        const std::string s = lowerCase(word);
        return s == "/b" || s == "/y";
    };
    for (const std::string& s : switches) {
        if (lowerCase(s) != "b" && lowerCase(s) != "y") {
            return fail("copy: unknown switch /" + s);
        }
    }
    // Operands joined by '+' (also "a + b" and "a+ b") form one source list.
    std::vector<std::vector<std::string>> groups;
    bool joinNext = false;
    for (const std::string& word : words) {
        if (isSwitch(word)) {
            continue;
        }
        if (groups.empty() || !(joinNext || word.front() == '+')) {
            groups.emplace_back();
        }
        for (const std::string& piece : splitSkippingEmpty(word, '+')) {
            groups.back().push_back(variables_.expand(piece, arguments_));
        }
        joinNext = word.back() == '+';
    }
    if (groups.empty() || groups.front().empty() || groups.size() > 2 ||
        (groups.size() == 2 && groups[1].size() != 1) ||
        (groups.size() == 1 && groups[0].size() < 2)) {
        return fail("copy needs SOURCE+SOURCE TARGET");
    }
    const std::vector<std::string>& sources = groups[0];
    const std::string target = groups.size() == 2 ? groups[1][0] : sources[0];

    // Every source is opened before anything is written: the target may be one of them. The
    // sources are closed before the target is deleted (Windows deletes no open file).
    std::vector<File> inputs;
    for (const std::string& source : sources) {
        inputs.emplace_back(std::fopen(source.c_str(), "rb"));
        if (!inputs.back()) {
            const int error = errno;
            inputs.clear();
            deleteFile(target);
            return fail("copy: cannot read \"" + source + "\": " + systemText(error));
        }
    }
    // A new file with the permissions of any new file, beside the target.
    auto created = createUniqueFile(target + ".copy-", "");
    if (!created) {
        const int error = errno;
        inputs.clear();
        deleteFile(target);
        return fail("copy: cannot write beside \"" + target + "\": " + systemText(error));
    }
    const std::string temporary = created->path;
    File output(created->file);
    bool ok = true;
    for (std::size_t i = 0; ok && i < inputs.size(); ++i) {
        ok = appendFile(inputs[i].get(), output.get());
        if (!ok) {
            fail("copy: cannot read \"" + sources[i] + "\" or write \"" + target + "\"");
        }
    }
    if (output && std::fclose(output.release()) != 0 && ok) {
        ok = fail("copy: cannot write \"" + target + "\"");
    }
    inputs.clear();
    if (ok && !replaceFile(temporary, target)) {
        const int error = errno;
        ok = fail("copy: cannot replace \"" + target + "\": " + systemText(error));
    }
    if (!ok) {
        deleteFile(temporary);
        deleteFile(target);
    }
    return ok;
}

bool BatchRunner::deleteFiles(const std::vector<std::string>& words) {
    if (words.empty()) {
        return fail("del needs a file");
    }
    bool ok = true;
    for (const std::string& word : words) {
        const std::string path = variables_.expand(word, arguments_);
        if (!path.empty() && !deleteFile(path)) {
            const int error = errno;
            ok = fail("del: cannot delete \"" + path + "\": " + systemText(error));
        }
    }
    return ok;
}

bool BatchRunner::runProgram(const std::vector<std::string>& words) {
    std::vector<std::string> arguments;
    for (const std::string& word : words) {
        // A word that expands to nothing gives no argument, as with the DOS interpreter.
        std::string argument = variables_.expand(word, arguments_);
        if (!argument.empty()) {
            arguments.push_back(std::move(argument));
        }
    }
    if (arguments.empty()) {
        return true;
    }
    std::vector<std::string> directories;
    if (auto tools = variables_.get(kToolFolder)) {
        directories.push_back(std::move(*tools));
    }
    for (std::string& directory : variables_.searchPath()) {
        directories.push_back(std::move(directory));
    }
    const auto program = findProgram(arguments.front(), directories);
    if (!program) {
        return fail("cannot find the program \"" + arguments.front() + "\" in QZTOOL or PATH");
    }
    ChildProcess child;
    ChildOptions options;
    options.environment = variables_.environment();
    if (const int error = child.start(*program, arguments, options); error != 0) {
        return fail("cannot start \"" + *program + "\": " + systemText(error));
    }
    child.wait();
    return true;
}

} // namespace zelvo::batch
