/*
 * Compares a test's text byte for byte with a stored file and explains a mismatch as a unified
 * diff. matches() either rewrites the file, when the environment asks for it, or reads it and, on
 * a difference, splits both texts into lines for unifiedDiff(). That function turns an edit script
 * into hunks, and falls back to the first difference when the texts are too long for the script's
 * table.
 */
#include "tests/support/golden_file.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string_view>

namespace zelvo::test {
namespace {

/// The product of the line counts above which the diff only shows the first difference.
constexpr std::size_t kLargestTable = 16'000'000;

struct Edit {
    char kind;         ///< ' ' both, '-' only expected, '+' only actual
    std::size_t left;  ///< line index in expected (for ' ' and '-')
    std::size_t right; ///< line index in actual (for ' ' and '+')
};

/// A shortest edit script by the longest common subsequence.
std::vector<Edit> editScript(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    const std::size_t n = a.size();
    const std::size_t m = b.size();
    // common[i][j]: length of the longest common subsequence of a[i..] and b[j..].
    std::vector<std::uint32_t> common((n + 1) * (m + 1), 0);
    // Rows are m + 1 cells wide; the extra row and column stay 0 for an empty rest, so the fill
    // below needs no bounds checks.
    const auto at = [m](std::size_t i, std::size_t j) { return i * (m + 1) + j; };
    // Filled from the ends backwards, since a cell needs those below and to the right of it. For a
    // = {x, y} and b = {y}, common[0][0] is 1.
    for (std::size_t i = n; i-- > 0;) {
        for (std::size_t j = m; j-- > 0;) {
            common[at(i, j)] = a[i] == b[j] ? common[at(i + 1, j + 1)] + 1
                                            : std::max(common[at(i + 1, j)], common[at(i, j + 1)]);
        }
    }
    std::vector<Edit> edits;
    std::size_t i = 0;
    std::size_t j = 0;
    // Walks forward along the longer common rest: for {x, y} and {y}, 1 >= 0 removes x, then y
    // matches.
    while (i < n || j < m) {
        if (i < n && j < m && a[i] == b[j]) {
            edits.push_back({' ', i++, j++});
        } else if (i < n && (j == m || common[at(i + 1, j)] >= common[at(i, j + 1)])) {
            edits.push_back({'-', i++, j}); // removals before additions, as diff shows them
        } else {
            // The position in expected is stored too, because a hunk header takes both line
            // numbers from its first edit, whatever its kind.
            edits.push_back({'+', i, j++});
        }
    }
    return edits;
}

std::string firstDifference(const std::vector<std::string>& a, const std::vector<std::string>& b,
                            std::size_t context) {
    std::size_t k = 0;
    while (k < a.size() && k < b.size() && a[k] == b[k]) {
        ++k;
    }
    std::string out = "first difference at line " + std::to_string(k + 1) + "\n";
    const std::size_t from = k > context ? k - context : 0;
    for (std::size_t i = from; i < k; ++i) {
        out += " " + a[i] + "\n";
    }
    for (std::size_t i = k; i < std::min(a.size(), k + context + 1); ++i) {
        out += "-" + a[i] + "\n";
    }
    for (std::size_t i = k; i < std::min(b.size(), k + context + 1); ++i) {
        out += "+" + b[i] + "\n";
    }
    return out;
}

} // namespace

// A final newline adds no empty line: "a\nb\n" gives a and b, while "a\n\n" gives a and an empty
// line. Empty text gives no lines.
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t end = text.find('\n', pos);
        lines.push_back(text.substr(pos, end == std::string::npos ? std::string::npos : end - pos));
        pos = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

std::string unifiedDiff(const std::vector<std::string>& expected,
                        const std::vector<std::string>& actual, std::size_t context) {
    if (expected == actual) {
        return {};
    }
    std::string out = "--- golden\n+++ actual\n";
    // A cell takes 4 bytes, so the limit holds the table to 64 MB; two texts of 3999 lines still
    // just fit.
    if ((expected.size() + 1) * (actual.size() + 1) > kLargestTable) {
        return out + firstDifference(expected, actual, context);
    }
    const std::vector<Edit> edits = editScript(expected, actual);
    std::size_t e = 0;
    while (e < edits.size()) {
        if (edits[e].kind == ' ') {
            ++e;
            continue;
        }
        // A hunk: from `context` lines before this change to `context` lines after the last
        // change that lies within 2 * context unchanged lines of the one before it.
        const std::size_t begin = e > context ? e - context : 0;
        // With context 1 and the edits a, -b, +B, c, d, e, f (unmarked ones unchanged), the scan
        // runs from 1 to 6, `last` falls back to 3 and `end` becomes 4, giving "@@ -1,3 +1,3 @@".
        std::size_t end = e;
        for (std::size_t same = 0; end < edits.size() && same <= 2 * context; ++end) {
            same = edits[end].kind == ' ' ? same + 1 : 0;
        }
        // `end` went up to 2 * context + 1 unchanged lines past the last change: keep `context`.
        std::size_t last = end;
        while (last > e && edits[last - 1].kind == ' ') {
            --last;
        }
        end = std::min(edits.size(), last + context);
        std::size_t leftCount = 0;
        std::size_t rightCount = 0;
        for (std::size_t k = begin; k < end; ++k) {
            leftCount += edits[k].kind != '+' ? 1 : 0;
            rightCount += edits[k].kind != '-' ? 1 : 0;
        }
        out += "@@ -" + std::to_string(edits[begin].left + 1) + "," + std::to_string(leftCount) +
               " +" + std::to_string(edits[begin].right + 1) + "," + std::to_string(rightCount) +
               " @@\n";
        for (std::size_t k = begin; k < end; ++k) {
            const std::string& line =
                edits[k].kind == '+' ? actual[edits[k].right] : expected[edits[k].left];
            out += edits[k].kind + line + "\n";
        }
        // More than 2 * context unchanged lines precede a further change, so its leading context
        // cannot reach back into this hunk.
        e = end;
    }
    return out;
}

bool GoldenFile::updating() {
    const char* value = std::getenv("ZELVO_UPDATE_GOLDEN");
    return value != nullptr && std::string_view(value) == "1";
}

::testing::AssertionResult GoldenFile::matches(const std::string& actual) const {
    if (updating()) {
        std::filesystem::create_directories(path_.parent_path());
        // Binary mode, here and for reading, keeps newlines untranslated, so the comparison sees
        // the exact bytes.
        std::ofstream out(path_, std::ios::binary);
        out << actual;
        if (!out.flush()) {
            return ::testing::AssertionFailure() << "cannot write " << path_.string();
        }
        return ::testing::AssertionSuccess();
    }
    std::ifstream in(path_, std::ios::binary);
    if (!in) {
        return ::testing::AssertionFailure()
               << "no golden file " << path_.filename().string()
               << " (ZELVO_UPDATE_GOLDEN=1 writes it); the transcript begins:\n"
               << actual.substr(0, 4000);
    }
    const std::string expected{std::istreambuf_iterator<char>(in), {}};
    if (expected == actual) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << "the transcript differs from " << path_.filename().string()
           << " (ZELVO_UPDATE_GOLDEN=1 rewrites it once the change is meant):\n"
           << unifiedDiff(splitLines(expected), splitLines(actual));
}

} // namespace zelvo::test
