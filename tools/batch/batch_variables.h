#pragma once
// The variables of a batch run: the inherited environment, changed by SET lines, and the
// %-expansion of batch lines. Names are compared without regard to case, as in the DOS
// interpreter; the search path PATH is held in its DOS form, directories separated by ';'.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelvo::batch {

class BatchVariables {
public:
    BatchVariables() = default;
    /// Takes over "NAME=VALUE" entries (the process's environment). The inherited PATH is
    /// separated by the platform's searchPathSeparator() (':' on POSIX); it is taken over with
    /// ';' in place of every one.
    explicit BatchVariables(const std::vector<std::string>& environment);

    /// The value of `name`: an entry of exactly that name, else one that differs only in case.
    std::optional<std::string> get(std::string_view name) const;
    /// Sets `name` (an existing entry keeps its spelling); an empty value removes the variable.
    void set(std::string_view name, std::string value);

    /// Expands one piece of a batch line in a single pass: "%%" is a '%', "%0" to "%9" the batch
    /// arguments (nothing when absent), "%NAME%" the value of the variable NAME when it is set,
    /// where NAME is made of letters, digits and '_'. Any other '%' stays as it is, and so does
    /// the text after it: "%NAME%" of a variable that is not set stays "%NAME%". What an
    /// expansion yields is never expanded again.
    ///
    /// The batch file of image preparation writes the program folder with every '%' doubled, so
    /// that a folder named "%PATH%", "%1" or "100%" reaches cd and SET as it is named, here as
    /// with the DOS interpreter. The DOS interpreter drops a reference to a variable that is not
    /// set; here it stays, so that a line written by hand with a lone '%' loses nothing. Nothing
    /// of ours refers to a variable that may be unset.
    std::string expand(std::string_view text, const std::vector<std::string>& arguments) const;

    /// The directories of PATH in order (';' separated; empty entries left out).
    std::vector<std::string> searchPath() const;

    /// "NAME=VALUE" entries for a child process, PATH again separated by the platform's
    /// searchPathSeparator().
    std::vector<std::string> environment() const;

private:
    struct Entry {
        std::string name;
        std::string value;
    };
    const Entry* find(std::string_view name) const;

    std::vector<Entry> entries_;
};

} // namespace zelvo::batch
