// hxcv as the batch lines run it: its images against srec_cat's, its refusals of damaged files and
// of bad usage. Each test works in a fresh temporary folder whose name holds a space.

#include "platform/child_process.h"
#include "platform/files.h"
#include "tests/support/program_run.h"
#include "tests/support/srecord_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace zelvo::hxcv {
namespace {

namespace fs = std::filesystem;
using srecord::test::record;
using srecord::test::recordLine;

// --- running programs ----------------------------------------------------------------------------

struct Outcome {
    int exitCode = -1; ///< the exit status, or -1 when the program did not exit normally
    std::string out;
    std::string err;
};

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeFile(const fs::path& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary);
    out << content;
}

// Owns one temporary tree with two sibling folders: the one programs run in, and "capture" for
// their output streams. The streams stay out of the work folder, so files() lists just what the
// test and the programs put there.
class Workspace {
public:
    Workspace() {
        // Appending an empty path leaves a trailing separator on the temporary folder, so
        // makePrivateDirectory gets a string that a name can follow directly.
        const auto made =
            makePrivateDirectory((fs::temp_directory_path() / "").string(), "hxcv-test-");
        if (!made) {
            throw std::runtime_error("cannot make a temporary folder");
        }
        // The last character is cut off because the returned path is taken to end with one
        // separator. If that changes, this would eat a letter of the folder's name, and both the
        // work folder and the cleanup would go to another place.
        root_ = made->substr(0, made->size() - 1);
        work_ = root_ / "path with space";
        fs::create_directories(work_);
        fs::create_directories(root_ / "capture");
    }
    ~Workspace() {
        // The error_code overload reports a failed removal here instead of throwing, which matters
        // because an exception leaving a destructor ends the whole test program.
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    // A copy would delete the same tree a second time, possibly while the first object is still
    // using it.
    Workspace(const Workspace&) = delete;
    Workspace& operator=(const Workspace&) = delete;

    /// The folder the input and output files go into.
    const fs::path& work() const { return work_; }

    /// Runs `args` (args[0] a path) in the work folder with QZTOOL and QZLANG set as the batch
    /// file sets them, capturing both output streams.
    Outcome run(const std::vector<std::string>& args, const std::string& lang = "ASCII") {
        // The run number keeps the captured streams of several runs in one workspace apart, so a
        // later run does not overwrite what an earlier one printed.
        const fs::path outFile = root_ / "capture" / ("out" + std::to_string(runs_));
        const fs::path errFile = root_ / "capture" / ("err" + std::to_string(runs_));
        ++runs_;
        std::vector<std::string> env;
        for (const std::string& entry : processEnvironment()) {
            // Inherited values of the two variables are dropped before the new ones are added.
            // Otherwise the child could get two entries with the same name, and which one it sees
            // would depend on its lookup.
            if (!entry.starts_with("QZTOOL=") && !entry.starts_with("QZLANG=")) {
                env.push_back(entry);
            }
        }
        // QZTOOL becomes the folder of the program being run, so for an srec_cat run it names
        // srec_cat's folder, not hxcv's.
        env.push_back("QZTOOL=" + fs::path(args[0]).parent_path().string());
        env.push_back("QZLANG=" + lang);

        const zelvo::test::ProgramRun ran =
            zelvo::test::runProgram(args, env, work_, outFile, errFile);
        Outcome outcome;
        // When the program cannot start, exitCode keeps its -1 and err says why, so a test that
        // prints err on a wrong exit code shows the cause.
        if (!ran.started) {
            outcome.err = "cannot start " + args[0];
            return outcome;
        }
        outcome.exitCode = ran.exitCode;
        outcome.out = readFile(outFile);
        outcome.err = readFile(errFile);
        return outcome;
    }

    /// The names in the work folder, sorted.
    std::vector<std::string> files() const {
        // directory_iterator gives entries in no fixed order; sorting lets tests compare the
        // result with a literal list. Subfolders would be listed by name but not entered.
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(work_)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    fs::path root_;
    fs::path work_;
    int runs_ = 0;
};

const std::string hxcv = HXCV_PATH;

std::string hex(std::uint64_t value) {
    // The longest result is "0x", 16 digits and the terminating zero, 19 characters, so 24 are
    // enough for every 64-bit value.
    char text[24];
    std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
    return text;
}

// --- S-record files with a known content ---------------------------------------------------------

// A memory picture and an S-record file that describes it: holes, records crossing every 64 KiB
// boundary of 0xF90000..0xFFFFFF and the top of the 24-bit space, S1, S2 and S3 records, records
// in shuffled order and records repeated in part with the same values.
struct GeneratedFile {
    // An address that is missing from the map is a hole. The key order matters: generateFile finds
    // its runs by walking the map, and expectSameImage counts a range with lower_bound and
    // upper_bound.
    std::map<std::uint32_t, std::uint8_t> memory;
    std::string text;
};

// Builds the memory picture first and then cuts records out of it, so every record takes its bytes
// from the map and overlapping records cannot disagree. A seed repeats its result within one
// build, but the distributions and the order in which arguments are evaluated vary between
// compilers and libraries, so tests should not expect particular bytes.
GeneratedFile generateFile(unsigned seed, const std::string& lineEnd) {
    std::mt19937 random(seed);
    auto uniform = [&random](std::uint32_t low, std::uint32_t high) {
        return std::uniform_int_distribution<std::uint32_t>(low, high)(random);
    };
    GeneratedFile file;
    // Later fills may overlap earlier ones and then simply overwrite them; the map ends up with
    // one value per address.
    auto fill = [&](std::uint32_t first, std::uint32_t length) {
        for (std::uint32_t i = 0; i < length; ++i) {
            file.memory[first + i] = static_cast<std::uint8_t>(uniform(0, 255));
        }
    };
    for (std::uint32_t bank = 0xF9; bank <= 0xFF; ++bank) {
        const std::uint32_t base = bank << 16;
        fill(base - 40, 80); // across the boundary into the bank
        for (int i = 0; i < 12; ++i) {
            // The highest start, 0xFFFF - 3000, plus the greatest length stays inside the bank.
            // Twelve such fills and the boundary pieces cover at most about 36100 of a bank's
            // 65536 bytes, so each bank keeps holes, which expectSameImage requires.
            fill(base + uniform(0, 0xFFFF - 3000), uniform(1, 3000));
        }
    }
    fill(0x0000, 0x30);      // S1 space, from its start
    fill(0x7F00, 0x300);     // across a 32 KiB boundary
    fill(0xFFE0, 0x20);      // up to the last S1 address
    fill(0xFFFFE0, 0x40);    // across the top of the 24-bit space (S3 only)
    fill(0x12345600, 0x100); // far up in S3 space

    // The runs of the picture, cut into records of random length.
    struct Piece {
        std::uint32_t first;
        std::uint32_t length;
    };
    std::vector<Piece> pieces;
    for (auto it = file.memory.begin(); it != file.memory.end();) {
        // Collects one unbroken run: the inner loop goes on while the next key is exactly one
        // higher. Its first comparison holds by definition, so length is at least 1 and the outer
        // loop moves forward.
        const std::uint32_t first = it->first;
        std::uint32_t length = 0;
        while (it != file.memory.end() && it->first == first + length) {
            ++it;
            ++length;
        }
        for (std::uint32_t at = 0; at < length;) {
            // Capping at what is left of the run keeps records out of holes, where memory.at would
            // throw. n is at least 1, so the loop ends.
            const std::uint32_t n = std::min(uniform(1, 64), length - at);
            pieces.push_back({first + at, n});
            at += n;
        }
        // The same bytes once more, in part, overlapping the records above.
        for (int i = 0; i < 3; ++i) {
            // length - 1 cannot wrap because a run has at least one byte. The minimum again stops
            // the repeated piece at the end of the run.
            const std::uint32_t from = uniform(0, length - 1);
            pieces.push_back({first + from, std::min(uniform(1, 48), length - from)});
        }
    }
    // And for sure one record straddling each bank boundary.
    for (std::uint32_t bank = 0xF9; bank <= 0xFF; ++bank) {
        // These 16 bytes lie within the 80 that were filled around the same boundary, from 40
        // below it to 39 above, so all of them are defined.
        pieces.push_back({(bank << 16) - 8, 16});
    }
    // Shuffling puts the records out of address order, so a converter that relied on ascending
    // addresses would fail the comparisons.
    std::shuffle(pieces.begin(), pieces.end(), random);

    file.text = recordLine(0, 0, {'t', 'e', 's', 't'}) + lineEnd;
    for (const Piece& p : pieces) {
        // Computed in 64 bits so that the sum cannot wrap for a piece near the top of the 32-bit
        // space.
        const std::uint64_t last = std::uint64_t{p.first} + p.length - 1;
        // S1, S2 and S3 carry 16, 24 and 32-bit addresses, and the type is drawn from those that
        // can hold the last byte, not just the first. A piece of 16 bytes at 0xFFFFF8 ends at
        // 0x1000007 and so must be S3, although its start would fit S2.
        const int type = last <= 0xFFFF     ? static_cast<int>(uniform(1, 3))
                         : last <= 0xFFFFFF ? static_cast<int>(uniform(2, 3))
                                            : 3;
        std::vector<std::uint8_t> data;
        for (std::uint32_t i = 0; i < p.length; ++i) {
            data.push_back(file.memory.at(p.first + i));
        }
        file.text += recordLine(type, p.first, data) + lineEnd;
    }
    // An S5 record holds a 16-bit count; a file with more data records than that gets no count
    // record.
    if (pieces.size() <= 0xFFFF) {
        file.text += recordLine(5, pieces.size(), {}) + lineEnd;
    }
    // The terminator carries 0xFC0000 as the start address. The srec_cat crop test relies on this
    // value lying in the bank it cuts away.
    file.text += recordLine(8, 0xFC0000, {}) + lineEnd;
    return file;
}

// The ranges the batch lines use, and a few more that reach S1 and S3 data.
const std::vector<std::string> batchRanges = {"0xf90000", "0xfa0000",          "0xfb0000",
                                              "0xfc0000", "0xfd0000",          "0xfe0000",
                                              "0xff0000", "0xfc8000,0xfcffff", "0xfe8000,0xfeffff"};
// These mix data with holes as expectSameImage demands. For example, 0x7f80 to 0x827f is 768
// bytes, of which the 640 up to 0x81FF are filled. The third range straddles the top of the 24-bit
// space, and the last is 16 MiB long.
const std::vector<std::string> otherRanges = {"0x0", "0x7f80,0x827f", "0xfff000,0x1000fff",
                                              "0x12345680,0x1234577f", "0x0,0xffffff"};

// Both ends are inclusive, so the length is last - first + 1. The srec_cat call needs an exclusive
// end and adds the 1 itself.
struct Span {
    std::uint64_t first;
    std::uint64_t last;
};

// Reads a range as hxcv is expected to: a lone address stands for the 64 KiB from there, so
// "0xfc0000" gives 0xFC0000 to 0xFCFFFF, while "0xfc8000,0xfcffff" gives exactly its two ends.
// Base 16 lets stoull accept the 0x prefix.
Span spanOf(const std::string& range) {
    const std::size_t comma = range.find(',');
    const std::uint64_t first = std::stoull(range.substr(0, comma), nullptr, 16);
    const std::uint64_t last = comma == std::string::npos
                                   ? first + 0xFFFF
                                   : std::stoull(range.substr(comma + 1), nullptr, 16);
    return {first, last};
}

// The parameter is the line end of the generated input file.
class HxcvAgainstSrecCat : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        srecCat_ = zelvo::test::findOnSearchPath("srec_cat");
        // A fatal failure in SetUp keeps GoogleTest from running the test body, so a missing
        // srec_cat shows up as a failure with this hint and not as a skipped comparison.
        ASSERT_FALSE(srecCat_.empty())
            << "srec_cat is not on PATH: run scripts/install-deps.sh (package srecord)";
    }

    // Converts `range` with both programs and compares the bytes.
    void expectSameImage(const std::string& input, const std::string& range,
                         const GeneratedFile& file) {
        // The ASSERT macros below leave only this helper, so after a failed range the calling test
        // goes on with the next one. The trace tells which range a message belongs to.
        SCOPED_TRACE("range " + range);
        const Span span = spanOf(range);
        // Plain file names work because run() starts both programs in the work folder. Successive
        // ranges reuse the two names.
        const std::string ours = "ours.bin";
        const std::string theirs = "theirs.bin";
        const Outcome a = ws_.run({hxcv, input, "-ran", range, "-o", ours});
        ASSERT_EQ(a.exitCode, 0) << a.err;
        // srec_cat applies its filters from left to right: fill the holes with 0xFF, cut to the
        // range, then shift it down to address 0. For 0xfc8000,0xfcffff the limits are 0xFC8000
        // and 0xFD0000, the second exclusive, and the offset is -0xFC8000. Without the shift the
        // binary file would start at address 0 and have the wrong size.
        const Outcome b = ws_.run({srecCat_.string(), input, "-fill", "0xFF", hex(span.first),
                                   hex(span.last + 1), "-crop", hex(span.first), hex(span.last + 1),
                                   "-offset", "-" + hex(span.first), "-o", theirs, "-binary"});
        ASSERT_EQ(b.exitCode, 0) << b.err;
        const std::string ourBytes = readFile(ws_.work() / ours);
        const std::string theirBytes = readFile(ws_.work() / theirs);
        // Both sizes are settled before std::mismatch runs, since it walks the second string by
        // the length of the first and would read past a shorter one.
        ASSERT_EQ(ourBytes.size(), span.last - span.first + 1);
        ASSERT_EQ(theirBytes.size(), ourBytes.size());
        const auto [mine, other] =
            std::mismatch(ourBytes.begin(), ourBytes.end(), theirBytes.begin());
        EXPECT_TRUE(mine == ourBytes.end())
            << "first difference at "
            << hex(span.first + static_cast<std::uint64_t>(mine - ourBytes.begin()));

        // The comparison means something only where the range holds both data and holes.
        const auto from = file.memory.lower_bound(static_cast<std::uint32_t>(span.first));
        // upper_bound gives the first key after the last address, so distance counts the defined
        // addresses of the range with both ends included.
        const auto to = file.memory.upper_bound(static_cast<std::uint32_t>(span.last));
        const auto defined = static_cast<std::uint64_t>(std::distance(from, to));
        EXPECT_GT(defined, 0u);
        EXPECT_LT(defined, span.last - span.first + 1);
        // Checks our image against the generated picture as well, so a mistake that both programs
        // share in a defined byte would still be found. The holes are covered by the comparison
        // with srec_cat's fill.
        for (auto it = from; it != to; ++it) {
            ASSERT_EQ(static_cast<std::uint8_t>(ourBytes[it->first - span.first]), it->second)
                << "at " << hex(it->first);
        }
    }

    // GoogleTest builds a new fixture object for each parameter, so the two line ends do not share
    // a folder.
    Workspace ws_;
    fs::path srecCat_;
};

TEST_P(HxcvAgainstSrecCat, GivesTheSameImageForEveryRange) {
    const std::string lineEnd = GetParam();
    // A different seed for each line end means the two runs also cover different pictures.
    const GeneratedFile file = generateFile(lineEnd == "\n" ? 1 : 2, lineEnd);
    const fs::path input = ws_.work() / "prog.mhx";
    writeFile(input, file.text);
    for (const auto& range : batchRanges) {
        expectSameImage(input.string(), range, file);
    }
    for (const auto& range : otherRanges) {
        expectSameImage(input.string(), range, file);
    }
}

INSTANTIATE_TEST_SUITE_P(LineEnds, HxcvAgainstSrecCat, ::testing::Values("\n", "\r\n"),
                         [](const auto& c) {
                             // Test names may not contain control characters, so the line end is
                             // turned into a word.
                             return std::string(c.param) == "\n" ? "Lf" : "CrLf";
                         });

// --- sound files in other forms ------------------------------------------------------------------

// The first address at which two images differ, for the message; "none" when they are equal.
std::string firstDifference(const std::string& a, const std::string& b, std::uint64_t base) {
    // Different lengths are reported as such, which also keeps std::mismatch below from running
    // past the shorter string.
    if (a.size() != b.size()) {
        return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size());
    }
    const auto [at, other] = std::mismatch(a.begin(), a.end(), b.begin());
    // The index is turned back into a memory address: index 0x10 with base 0xFC0000 gives
    // 0xFC0010.
    return at == a.end() ? "none" : hex(base + static_cast<std::uint64_t>(at - a.begin()));
}

// Converts `range` of `input` with hxcv into `output` and returns the image.
std::string convert(Workspace& ws, const fs::path& input, const std::string& range,
                    const std::string& output) {
    // EXPECT is used because ASSERT needs a function that returns void. After a failed conversion
    // the function still returns what it can read, and an empty string if there is no output file.
    const Outcome o = ws.run({hxcv, input.string(), "-ran", range, "-o", output});
    EXPECT_EQ(o.exitCode, 0) << o.err;
    EXPECT_EQ(o.err, "");
    return readFile(ws.work() / output);
}

// The last line of a text that ends with a line end, with its line end.
std::string lastLine(const std::string& text) {
    // The search starts one character before the final line feed, so it finds the one that ends
    // the line before. In "S5\nS8\n" that is index 2 and the result is "S8\n". With a single line
    // rfind gives npos, and adding 1 wraps to 0, which returns the whole text.
    return text.substr(text.rfind('\n', text.size() - 2) + 1);
}

std::string withoutTerminatorLine(const std::string& text, const std::string& lineEnd) {
    // The highest start position allowed is one below the final line end, so the match is the end
    // of the last line but one. For "S5\r\nS8\r\n" the search starts at 5, finds 2 and keeps the
    // first 4 characters. The text must end with lineEnd and have at least two lines.
    const std::size_t last = text.rfind(lineEnd, text.size() - lineEnd.size() - 1);
    return text.substr(0, last + lineEnd.size());
}

// The clean file given a different shape by editors, other tools or a DOS copy.
struct SoundForm {
    const char* name;
    const char* lineEnd; ///< of the clean file
    // A plain function pointer, so a lambda in the table may not capture anything; both the text
    // and its line end come in as arguments.
    std::string (*reshape)(const std::string& clean, const std::string& lineEnd);
};

// GoogleTest finds this overload by argument type and prints the form's name in messages, instead
// of a dump of the struct's bytes.
void PrintTo(const SoundForm& c, std::ostream* os) {
    *os << c.name;
}

// Calls change with each line, stripped of its line end, and its index from 0, then puts the line
// end back. What change returns may itself contain further line ends.
std::string eachLine(const std::string& text, const std::string& lineEnd,
                     std::string (*change)(const std::string& line, std::size_t index)) {
    std::string out;
    std::size_t index = 0;
    for (std::size_t at = 0; at < text.size(); ++index) {
        // Relies on every line, the last included, ending with lineEnd. With none left to find,
        // end would be npos and the next position would wrap round to the start of the text.
        const std::size_t end = text.find(lineEnd, at);
        out += change(text.substr(at, end - at), index) + lineEnd;
        at = end + lineEnd.size();
    }
    return out;
}

// The clean text handed to each entry ends with a line end, so the entries that cut 1 or 2
// characters remove exactly LF or CR LF.
const SoundForm soundForms[] = {
    {"NoLfAtTheEnd", "\n",
     [](const std::string& t, const std::string&) { return t.substr(0, t.size() - 1); }},
    {"NoCrLfAtTheEnd", "\r\n",
     [](const std::string& t, const std::string&) { return t.substr(0, t.size() - 2); }},
    {"BlankLinesEverywhere", "\n",
     [](const std::string& t, const std::string& e) {
         return "\n" + eachLine(t, e, [](const std::string& line, std::size_t i) {
                    return line + (i % 3 == 0 ? "\n \t\n" : "\n");
                });
     }},
    {"BlanksAndTabsAfterRecords", "\r\n",
     [](const std::string& t, const std::string& e) {
         return eachLine(t, e, [](const std::string& line, std::size_t i) {
             static const char* const tails[] = {" ", "\t", " \t  "};
             // The tail goes before the CR LF that eachLine adds, so the blanks stand between the
             // checksum and the line end.
             return line + tails[i % 3];
         });
     }},
    {"EofMark", "\r\n", [](const std::string& t, const std::string&) { return t + "\x1A"; }},
    {"EofMarkAndLineEnds", "\r\n",
     [](const std::string& t, const std::string&) { return t + "\x1A\r\n\r\n"; }},
    {"EofMarkRightAfterTheLastRecord", "\r\n",
     [](const std::string& t, const std::string&) { return t.substr(0, t.size() - 2) + "\x1A"; }},
    {"EndsWithTheCountRecord", "\n", withoutTerminatorLine},
    {"AllAtOnce", "\r\n",
     [](const std::string& t, const std::string& e) {
         const std::string cut = withoutTerminatorLine(t, e);
         // Combines an empty first line, a missing terminator record, and a count record whose CR
         // LF is replaced by blanks and the end-of-file mark.
         return "\r\n" + cut.substr(0, cut.size() - 2) + " \t\x1A";
     }},
};

class SoundFile : public ::testing::TestWithParam<SoundForm> {};

// Both files go through hxcv and only their images are compared, so this shows that a form is read
// like the clean file. That the clean file is converted correctly is for the comparison with
// srec_cat to show.
TEST_P(SoundFile, ConvertsToTheImageOfTheCleanFile) {
    const SoundForm& c = GetParam();
    const GeneratedFile file = generateFile(3, c.lineEnd);
    // Without its terminator the file ends with its count record.
    ASSERT_TRUE(lastLine(withoutTerminatorLine(file.text, c.lineEnd)).starts_with("S5"));
    Workspace ws;
    const fs::path clean = ws.work() / "clean.mhx";
    const fs::path input = ws.work() / "prog.mhx";
    writeFile(clean, file.text);
    writeFile(input, c.reshape(file.text, c.lineEnd));
    for (const std::string range : {"0xfc0000", "0xff0000", "0x7f80,0x827f"}) {
        SCOPED_TRACE("range " + range);
        const std::string expected = convert(ws, clean, range, "clean.bin");
        // An image of nothing but 0xFF, or an empty one, would make the comparison pass without
        // showing anything, so the clean image must hold some other byte.
        ASSERT_NE(expected.find_first_not_of('\xFF'), std::string::npos);
        const std::string image = convert(ws, input, range, "prog.bin");
        EXPECT_EQ(firstDifference(image, expected, spanOf(range).first), "none");
    }
}

INSTANTIATE_TEST_SUITE_P(Forms, SoundFile, ::testing::ValuesIn(soundForms),
                         [](const auto& c) { return std::string(c.param.name); });

// srec_cat drops a start address that -crop leaves out, and with it the terminator record: what it
// writes then ends with the count record, S5 or, past 65535 data records, S6.
TEST(HxcvCall, ReadsWhatSrecCatWritesWhenItCropsAwayTheStartAddress) {
    const fs::path srecCat = zelvo::test::findOnSearchPath("srec_cat");
    ASSERT_FALSE(srecCat.empty()) << "srec_cat is not on PATH: run scripts/install-deps.sh";
    Workspace ws;
    const GeneratedFile file = generateFile(4, "\n"); // its start address is 0xFC0000
    const fs::path clean = ws.work() / "clean.mhx";
    writeFile(clean, file.text);
    // The second pass writes one data byte per record, which takes the record count past 65535 and
    // so makes srec_cat change from S5 to S6.
    for (const auto& [blockSize, countType] : {std::pair{"16", "S5"}, std::pair{"1", "S6"}}) {
        SCOPED_TRACE(std::string("-obs=") + blockSize);
        // The two crop intervals have exclusive ends and keep banks 0xF9 to 0xFB and 0xFD to 0xFF.
        // Bank 0xFC, where the start address lies, is left out.
        const Outcome cropped =
            ws.run({srecCat.string(), clean.string(), "-crop", "0xF90000", "0xFC0000", "0xFD0000",
                    "0x1000000", "-o", "cropped.s2", std::string("-obs=") + blockSize});
        ASSERT_EQ(cropped.exitCode, 0) << cropped.err;
        const std::string text = readFile(ws.work() / "cropped.s2");
        // lastLine needs a text that ends with a line end.
        ASSERT_TRUE(text.ends_with("\n"));
        EXPECT_TRUE(lastLine(text).starts_with(countType)) << lastLine(text);
        // Makes sure that the file really has no terminator record; otherwise the conversions
        // below would not test the intended case.
        for (const char* terminator : {"\nS7", "\nS8", "\nS9"}) {
            ASSERT_EQ(text.find(terminator), std::string::npos) << terminator;
        }
        // Just banks that the crop kept: in bank 0xFC the two files differ by design.
        for (const std::string range : {"0xf90000", "0xfb0000", "0xfd0000", "0xff0000"}) {
            SCOPED_TRACE("range " + range);
            const std::string expected = convert(ws, clean, range, "clean.bin");
            const std::string image = convert(ws, ws.work() / "cropped.s2", range, "prog.bin");
            EXPECT_EQ(firstDifference(image, expected, spanOf(range).first), "none");
        }
    }
}

// --- as the batch file calls it
// -------------------------------------------------------------------

TEST(HxcvCall, BatchStyleCallReplacesAnOldPieceAndLeavesNothingElse) {
    Workspace ws;
    const fs::path input = ws.work() / "prog.mhx";
    // The record runs one byte past the range: 0x12 and 0x34 fall on 0xFCFFFE and 0xFCFFFF, while
    // 0x56 falls on 0xFD0000 and must not appear. In the image the first byte is at 0xFCFFFE -
    // 0xFC8000 = 0x7FFE.
    writeFile(input, record(2, 0xFCFFFE, {0x12, 0x34, 0x56}) + record(8, 0));
    writeFile(ws.work() / "_w_o_r_k.1", "an older piece, to be replaced");
    const Outcome o =
        ws.run({hxcv, input.string(), "-ran", "0xfc8000,0xfcffff", "-o", "_w_o_r_k.1"});
    ASSERT_EQ(o.exitCode, 0) << o.err;
    EXPECT_EQ(o.err, "");
    const std::string bytes = readFile(ws.work() / "_w_o_r_k.1");
    ASSERT_EQ(bytes.size(), 0x8000u);
    EXPECT_EQ(bytes.substr(0x7FFE), "\x12\x34");
    EXPECT_EQ(bytes.find_first_not_of('\xFF'), 0x7FFEu);
    // The exact list also rules out a temporary file left beside the output.
    EXPECT_EQ(ws.files(), (std::vector<std::string>{"_w_o_r_k.1", "prog.mhx"}));
}

TEST(HxcvCall, ConvertsTheLargestRange) {
    Workspace ws;
    const fs::path input = ws.work() / "prog.mhx";
    // The range is 0x1000000 bytes, 16 MiB, and the single byte sits on its last address, so a
    // range cut one short would lose it. The RangeOver16MiB usage case asks for one byte more and
    // is refused.
    writeFile(input, record(3, 0x01FFFFFF, {0x5A}) + record(7, 0));
    const Outcome o =
        ws.run({hxcv, input.string(), "-ran", "0x1000000,0x1ffffff", "-o", "big.bin"});
    ASSERT_EQ(o.exitCode, 0) << o.err;
    const std::string bytes = readFile(ws.work() / "big.bin");
    ASSERT_EQ(bytes.size(), 0x1000000u);
    EXPECT_EQ(bytes.back(), '\x5A');
}

// --- damaged files -------------------------------------------------------------------------------

struct Damage {
    const char* name;
    std::string text;
    int line;          ///< the line the message must name
    const char* words; ///< a piece of the message
};

// Prints the name alone; the text of one case is over a million characters long.
void PrintTo(const Damage& c, std::ostream* os) {
    *os << c.name;
}

// Takes its own copy, so the shared records below stay whole. n must not exceed the length, or the
// size would wrap and resize would throw.
std::string withoutLastChars(std::string text, std::size_t n) {
    text.resize(text.size() - n);
    return text;
}

// record() ends its line with a line feed and recordLine() does not, which is why the damaged
// files add "\n" after the latter and cut one character more from the former.
const std::string header = record(0, 0, {'h', 'x'});
// The byte count covers 3 address bytes, 4 data bytes and the checksum, 8 in all; the two
// wrong-count cases therefore use 9 and 7.
const std::string data1 = record(2, 0xFC0000, {1, 2, 3, 4});
const std::string data2 = record(2, 0xFD0000, {5, 6});
const std::string end8 = record(8, 0);

// Each file is sound apart from one fault, so the expected line and words can come from that fault
// alone. Both arguments at the end of recordLine override parts of the record: a byte count, where
// -1 keeps the right one, and an amount added to the checksum.
std::vector<Damage> damagedFiles() {
    std::string nonHex = data2;
    // Index 12 is the first digit of the second data byte, after type, count, address and one data
    // byte; the message counts columns from 1 and says 13.
    nonHex[12] = 'g';
    // Some expected values worked out: for data2, 06+FD+00+00+05+06 is 0x10E, whose low byte
    // inverted is 0xF1, and the damaged record says one more. In the overlap, 0xFC0002 gets 3
    // twice, which is allowed, but 0xFC0003 gets 5 after 4. The line limit of 514 is two type
    // characters, two count digits and 255 bytes of two digits each. A cut of three takes the line
    // feed and the whole checksum off the count record, leaving two bytes where its count says
    // three.
    return {
        {"BadChecksum", header + data1 + recordLine(2, 0xFD0000, {5, 6}, -1, 1) + "\n" + end8, 3,
         "checksum is 0xF1, record says 0xF2"},
        {"CountTooLong", header + recordLine(2, 0xFC0000, {1, 2, 3, 4}, 9) + "\n" + end8, 2,
         "byte count is 0x09"},
        {"CountTooShort", header + recordLine(2, 0xFC0000, {1, 2, 3, 4}, 7) + "\n" + end8, 2,
         "byte count is 0x07"},
        {"OddNumberOfDigits", header + data1 + withoutLastChars(data2, 2) + "\n" + end8, 3,
         "odd number"},
        {"NonHexDigit", header + data1 + nonHex + end8, 3, "'g' in column 13"},
        {"TypeS4", header + data1 + recordLine(4, 0x10, {1}) + "\n" + end8, 3,
         "'S' followed by '4'"},
        {"TypeSX", header + "SX0500101234A3\n" + data1 + end8, 2, "'S' followed by 'X'"},
        {"NoS", header + data1 + "0500101234A3\n" + end8, 3, "not with 'S'"},
        {"ConflictingOverlap", header + data1 + data2 + record(2, 0xFC0002, {3, 5}) + end8, 4,
         "address 0xFC0003 gets 0x05 here, but line 2 gave it 0x04"},
        {"TruncatedLastLine", header + data1 + withoutLastChars(end8, 4), 3, ""},
        {"CutAtALineEnd", header + data1 + data2, 3, "without a terminator"},
        // A complete data record without line end is where a cut at a line end may also leave it.
        {"CutAfterADataRecord", header + data1 + withoutLastChars(data2, 1), 3,
         "without a terminator"},
        {"CutInTheCountRecord", header + data1 + data2 + withoutLastChars(record(5, 2), 3), 4,
         "byte count is 0x03"},
        {"CountRecordLastButWrong", header + data1 + data2 + record(6, 3), 4, "counts 3"},
        {"CountRecordNotLast", header + data1 + record(5, 1) + data2, 4, "without a terminator"},
        {"EofMarkBeforeTheEnd", header + data1 + "\x1A\n" + data2 + end8, 4,
         "after the end-of-file mark (byte 0x1A) of line 3"},
        {"EofMarkInsideARecord",
         header + data1 + withoutLastChars(data2, 3) + "\x1A" + data2.substr(data2.size() - 3) +
             end8,
         3, "byte 0x1A in column"},
        {"S1PastItsAddressSpace", header + record(1, 0xFFFE, {1, 2, 3}) + end8, 2, "past 0xFFFF"},
        {"S2PastItsAddressSpace", header + data1 + record(2, 0xFFFFFF, {1, 2}) + end8, 3,
         "past 0xFFFFFF"},
        {"LineFarTooLong", header + data1 + "S2" + std::string(1 << 20, '0') + "\n" + end8, 3,
         "longer than 514"},
        {"RecordAfterTerminator", header + data1 + end8 + data2, 4, "after the terminator"},
        {"WrongRecordCount", header + data1 + data2 + record(5, 3) + end8, 4, "counts 3"},
        {"CrOnlyLineEnds", "S9030000FC\rS9030000FC\r", 1, "byte 0x0D in column 11"},
        {"Empty", "", 1, "no S-records"},
    };
}

class DamagedFile : public ::testing::TestWithParam<Damage> {};

TEST_P(DamagedFile, IsRefusedWithItsLineAndNoOutput) {
    const Damage& c = GetParam();
    Workspace ws;
    const fs::path input = ws.work() / "prog.mhx";
    writeFile(input, c.text);
    // A refused input must also remove an image from before, so that a later step cannot take the
    // old one for the new result.
    writeFile(ws.work() / "out.bin", "a stale image from an earlier run");
    const Outcome o = ws.run({hxcv, input.string(), "-ran", "0xfc0000", "-o", "out.bin"});
    EXPECT_EQ(o.exitCode, 1);
    EXPECT_EQ(ws.files(), std::vector<std::string>{"prog.mhx"}) << "no output, no leftovers";
    // The message starts with the path as given on the command line, then the line number, in the
    // form path:line: text.
    const std::string where = input.string() + ":" + std::to_string(c.line) + ": ";
    EXPECT_TRUE(o.err.starts_with(where)) << o.err;
    EXPECT_NE(o.err.find(c.words), std::string::npos) << o.err;
    // Exactly one line feed means one message, so a fault must not set off further messages about
    // the lines after it.
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
}

INSTANTIATE_TEST_SUITE_P(Corpus, DamagedFile, ::testing::ValuesIn(damagedFiles()),
                         [](const auto& c) { return std::string(c.param.name); });

TEST(HxcvCall, ConflictIsRefusedBySrecCatToo) {
    Workspace ws;
    const fs::path srecCat = zelvo::test::findOnSearchPath("srec_cat");
    ASSERT_FALSE(srecCat.empty()) << "srec_cat is not on PATH: run scripts/install-deps.sh";
    const fs::path input = ws.work() / "prog.mhx";
    // The second record repeats 3 at 0xFC0002 and gives 0xFC0003 the value 5 where data1 gave 4.
    // Here srec_cat serves as a witness that refusing such a file is the usual behaviour.
    writeFile(input, header + data1 + record(2, 0xFC0002, {3, 5}) + end8);
    EXPECT_NE(ws.run({srecCat.string(), input.string(), "-o", "x.bin", "-binary"}).exitCode, 0);
    EXPECT_EQ(ws.run({hxcv, input.string(), "-ran", "0xfc0000", "-o", "y.bin"}).exitCode, 1);
}

TEST(HxcvCall, MissingFileIsRefused) {
    Workspace ws;
    writeFile(ws.work() / "out.bin", "stale");
    const Outcome o =
        ws.run({hxcv, (ws.work() / "missing.mhx").string(), "-ran", "0xfc0000", "-o", "out.bin"});
    EXPECT_EQ(o.exitCode, 1);
    EXPECT_NE(o.err.find("missing.mhx: cannot open the file"), std::string::npos) << o.err;
    // The stale out.bin has to go even though the input could not be opened, and nothing new may
    // appear.
    EXPECT_TRUE(ws.files().empty());
}

TEST(HxcvCall, SpeaksJapaneseForSjis) {
    Workspace ws;
    const fs::path input = ws.work() / "prog.mhx";
    writeFile(input, header + recordLine(2, 0xFC0000, {1}, -1, 1) + "\n" + end8);
    const Outcome o = ws.run({hxcv, input.string(), "-ran", "0xfc0000", "-o", "out.bin"}, "SJIS");
    EXPECT_EQ(o.exitCode, 1);
    // The literal is compared byte for byte, so the message must come in the encoding this source
    // is compiled to, whatever the value of QZLANG suggests.
    EXPECT_TRUE(o.err.starts_with(input.string() + ":2: チェックサム")) << o.err;
}

// --- bad usage -----------------------------------------------------------------------------------

struct Usage {
    const char* name;
    std::vector<std::string> args; ///< after the program; "IN" stands for an existing input file
    // In the table this is true for the calls whose range value is faulty while the output name is
    // complete; in the other cases out.bin must stay untouched.
    bool outRemoved;               ///< whether a stale out.bin must be gone afterwards
};

void PrintTo(const Usage& c, std::ostream* os) {
    *os << c.name;
}

class BadUsage : public ::testing::TestWithParam<Usage> {};

TEST_P(BadUsage, ExitsWithTwoAndAUsageLine) {
    Workspace ws;
    const fs::path input = ws.work() / "prog.mhx";
    writeFile(input, data1 + end8);
    writeFile(ws.work() / "out.bin", "stale");
    std::vector<std::string> args{hxcv};
    for (const auto& a : GetParam().args) {
        // The real path exists only once the workspace does, so the table holds a placeholder that
        // is replaced here.
        args.push_back(a == "IN" ? input.string() : a);
    }
    const Outcome o = ws.run(args);
    EXPECT_EQ(o.exitCode, 2);
    EXPECT_NE(o.err.find("usage: hxcv FILE -ran"), std::string::npos) << o.err;
    EXPECT_EQ(fs::exists(ws.work() / "out.bin"), !GetParam().outRemoved);
    // The input must survive every bad call, above all the one that names prog.mhx as its output.
    EXPECT_TRUE(fs::exists(input));
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, BadUsage,
    ::testing::Values(
        Usage{"Nothing", {}, false}, Usage{"NoRange", {"IN", "-o", "out.bin"}, false},
        Usage{"NoOutput", {"IN", "-ran", "0xfc0000"}, false},
        Usage{"NoValue", {"IN", "-o", "out.bin", "-ran"}, false},
        Usage{"UnknownOption", {"IN", "-r", "0xfc0000", "-o", "out.bin"}, false},
        Usage{"TwoFiles", {"IN", "IN", "-ran", "0xfc0000", "-o", "out.bin"}, false},
        Usage{"OutputIsInput", {"IN", "-ran", "0xfc0000", "-o", "prog.mhx"}, false},
        Usage{"RangeWithoutPrefix", {"IN", "-ran", "fc0000", "-o", "out.bin"}, true},
        Usage{"RangeReversed", {"IN", "-ran", "0xfcffff,0xfc8000", "-o", "out.bin"}, true},
        Usage{"RangeOver16MiB", {"IN", "-ran", "0x0,0x1000000", "-o", "out.bin"}, true},
        Usage{"RangeWithSpace", {"IN", "-ran", "0xfc8000, 0xfcffff", "-o", "out.bin"}, true}),
    [](const auto& c) { return std::string(c.param.name); });

} // namespace
} // namespace zelvo::hxcv
