#pragma once
// Job files: what an operator would otherwise type for every batch, kept in an INI file like
// CHIPDEF.INI, with one section [Job]. `zelvo-cli job FILE [OPTIONS] [STEPS]` runs the command
// line the job stands for; options given after FILE replace the job's keys for them, and steps
// given there replace its Steps.
//
// The keys, and the options they stand for: Chip (--chip), Clock (--clock), Port (a comma-
// separated list: --port for each, a gang), WriteFile (--write), Offset (--offset), AllowOutside
// (yes: --allow-outside), ReadBack (no: --no-read-back), Steps (blank-separated, as on the
// command line), Record (--record), Operator, Station, Lot, Label (--operator ...), SerialAddress,
// SerialFormat, SerialCounter, SerialStart, SerialStep, SerialList (--serial-address ...) and
// Repeat (yes: --repeat). Key names in any letter case; an empty value is a key not given.
// Relative paths (WriteFile, Record, SerialCounter, SerialList) are taken in the job file's
// folder. A key the list does not name, a yes/no key with another value, or a file without [Job]
// is refused: a typing error in a production job must not pass unseen.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zelvo::cli {

/// A job file read.
struct JobFile {
    std::string path;   ///< in full
    std::string sha256; ///< of its content as read
    /// The options the job gives, as command-line words ("--chip", "QK7020", "--allow-outside"),
    /// paths made absolute. Each entry is one option with its value, if it takes one.
    std::vector<std::vector<std::string>> options;
    std::vector<std::string> steps; ///< its Steps, in order
};

/// Reads the job file at `path`: the job, or why it is refused (one line, naming the file and
/// the key where there is one).
std::variant<JobFile, std::string> readJobFile(const std::string& path);

/// The arguments of `zelvo-cli job FILE REST...`: the job's options whose option REST does not
/// give, then REST's own words, then the job's steps unless REST has steps of its own.
/// `takesValue` tells whether an option of REST is followed by its value (so that the value is
/// not taken for a step); words that do not begin with "--" and are no option's value are
/// steps.
std::vector<std::string> jobCommandLine(const JobFile& job, const std::vector<std::string>& rest,
                                        const std::function<bool(std::string_view)>& takesValue);

} // namespace zelvo::cli
