// zelvo-cli trace FILE on traces written here line by line, as the tracing port writes them: the
// boot exchange and loader frames decoded, a trace of the format before step lines, the points
// where an exchange goes wrong, damaged lines, and the command's files and refusals. The CRC-32
// values were worked out with zlib.

#include "cli/trace_reader.h"
#include "tests/cli/cli_runner.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

namespace zelvo::test {
namespace {

const std::filesystem::path kBuiltCli = ZELVO_CLI_PATH;

const char* const kHeading =
    "# zelvo-cli trace 2: seconds since start, > to the chip, < from it, step NAME as it begins";
const char* const kOldHeading = "# zelvo-cli trace: seconds since start, > to the chip, < from it";
const char* const kPort = "/dev/ttyUSB0";

/// A trace as the tracing port writes it; each event a microsecond after the one before unless
/// `at` sets the time.
class TraceText {
public:
    explicit TraceText(const std::string& heading = kHeading) : text_(heading + "\n") {}

    TraceText& at(double seconds) {
        micros_ = std::llround(seconds * 1e6);
        return *this;
    }
    TraceText& event(const std::string& what) {
        char stamp[32];
        std::snprintf(stamp, sizeof stamp, "%lld.%06lld ", micros_ / 1000000, micros_ % 1000000);
        text_ += stamp + what + "\n";
        micros_ += 1;
        return *this;
    }
    TraceText& out(std::initializer_list<unsigned> bytes) {
        for (const unsigned b : bytes) {
            event("> " + hex(b));
        }
        return *this;
    }
    TraceText& in(std::initializer_list<unsigned> bytes) {
        for (const unsigned b : bytes) {
            event("< " + hex(b));
        }
        return *this;
    }
    TraceText& inRepeated(unsigned byte, int count) {
        for (int i = 0; i < count; ++i) {
            event("< " + hex(byte));
        }
        return *this;
    }
    /// `count` empty reads, `each` seconds apart.
    TraceText& silence(int count, double each) {
        for (int i = 0; i < count; ++i) {
            micros_ += std::llround(each * 1e6) - 1;
            event("< silence");
        }
        return *this;
    }
    TraceText& raw(const std::string& line) {
        text_ += line;
        return *this;
    }
    /// A loader frame as the protocol sends it: the input dropped, then the eight bytes.
    TraceText& frame(unsigned opcode, std::uint32_t address, unsigned units, unsigned flag) {
        event("discard input");
        return out(
            {opcode, address & 0xFF, address >> 8 & 0xFF, address >> 16 & 0xFF, 0, 0, units, flag});
    }
    /// The boot exchange of a two-byte loader AA BB loaded at 0100, from 9600 to 19200 bit/s.
    TraceText& download() {
        event(std::string("open ") + kPort + " 9600 ok");
        at(0.25).out({0x18}).in({0x11});
        out({0x00, 0x01, 0x00, 0x00, 0x02, 0xAA, 0xBB, 0x68}).in({0x01});
        out({0x18}).in({0x11});
        out({0x40, 0, 0, 0, 0}).in({0x31});
        at(0.5).event("close").event(std::string("open ") + kPort + " 19200 ok");
        return at(0.75).out({0xE8}).in({0x31});
    }
    const std::string& str() const { return text_; }

private:
    static std::string hex(unsigned byte) {
        char text[3];
        std::snprintf(text, sizeof text, "%02X", byte & 0xFFU);
        return text;
    }

    std::string text_;
    long long micros_ = 0;
};

cli::DecodedTrace decode(const std::string& text) {
    std::istringstream in(text);
    return cli::decodeTrace(in);
}

/// The decoded lines as "STEP | TEXT", problems marked "!! ".
std::vector<std::string> texts(const cli::DecodedTrace& trace) {
    std::vector<std::string> lines;
    for (const cli::TraceLine& l : trace.lines) {
        lines.push_back(l.step + " | " + (l.mark == cli::TraceLine::Mark::Problem ? "!! " : "") +
                        l.text);
    }
    return lines;
}

/// What the download of TraceText shows, in `step`.
std::vector<std::string> downloadLines(const std::string& step) {
    std::vector<std::string> lines = {
        "= open /dev/ttyUSB0 at 9600 bit/s",
        "> 18 sync",
        "< 11 sync answered",
        "> load frame: load address 0100, loader 2 bytes, crc32 49822C98, checksum 68",
        "< 01 loader received",
        "> 18 second sync",
        "< 11 sync answered",
        "> 40 00 00 00 00 switch frame",
        "< 31 '1' OK, switching to the second rate",
        "= close",
        "= rate change 9600 -> 19200 bit/s: /dev/ttyUSB0 opened again",
        "> E8 check byte",
        "< 31 '1' OK, the loader runs",
    };
    for (std::string& line : lines) {
        line = step + " | " + line;
    }
    return lines;
}

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(TraceReader, DecodesTheBootExchangeFramesAndDataAndReadsTracesWithoutStepLinesAlike) {
    // A write of one block with its data, and a read of one unit, after an erase with a wait.
    const auto body = [](TraceText& t, bool steps) {
        if (steps) {
            t.event("step download");
        }
        t.download();
        if (steps) {
            t.event("step auto");
        }
        t.at(1.0).frame(0x38, 0xFF0000, 0, 0x01).in({'0'}).silence(3, 0.1).at(1.4).in({'1'});
        t.frame(0x08, 0xFE0200, 2, 0x00).in({'1'}).event("discard input");
        for (int i = 0; i < 512; ++i) {
            t.out({0xFF});
        }
        t.in({'1'});
        t.frame(0x28, 0xFF0400, 1, 0x01).in({'1'}).inRepeated(0xFF, 256).in({'1'});
        t.at(2.0).event("close");
    };
    const std::vector<std::string> rest = {
        "> erase: address FF0000, units 0, flag 01  [38 00 00 FF 00 00 00 01]",
        "< 31 '1' OK, erased, after 0.400 s (1 busy '0', 3 empty reads)",
        "> write: address FE0200, units 2, flag 00  [08 00 02 FE 00 00 02 00]",
        "< 31 '1' OK, the data follows",
        "> data: address FE0200, 512 bytes, crc32 BD7BC39F, all FF, in 0.001 s",
        "< 31 '1' OK, written",
        "> read: address FF0400, units 1, flag 01  [28 00 04 FF 00 00 01 01]",
        "< 31 '1' OK, the data follows",
        "< data: address FF0400, 256 bytes, crc32 FEA8A821, all FF, in 0.000 s",
        "< 31 '1' OK",
        "= close",
    };
    const auto in = [](const std::string& step, const std::vector<std::string>& lines) {
        std::vector<std::string> out;
        for (const std::string& line : lines) {
            out.push_back(step + " | " + line);
        }
        return out;
    };

    TraceText now;
    body(now, true);
    const cli::DecodedTrace decoded = decode(now.str());
    EXPECT_TRUE(decoded.isTrace);
    EXPECT_EQ(decoded.format, 2);
    EXPECT_EQ(texts(decoded), in("download", {"= step download"}) + downloadLines("download") +
                                  in("auto", {"= step auto"}) + in("auto", rest));

    TraceText before(kOldHeading);
    body(before, false);
    const cli::DecodedTrace old = decode(before.str());
    EXPECT_TRUE(old.isTrace);
    EXPECT_EQ(old.format, 1);
    EXPECT_EQ(old.port, "");
    EXPECT_EQ(texts(old), downloadLines("-") + in("-", rest));

    // A board's trace of a gang names the board's port, in both formats.
    EXPECT_EQ(
        decode("# zelvo-cli trace of COM2: seconds since start, > to the chip, < from it\n").port,
        "COM2");
    const cli::DecodedTrace board = decode(
        "# zelvo-cli trace 2 of /dev/ttyUSB3: seconds since start, > to the chip, < from it\n");
    EXPECT_EQ(board.port, "/dev/ttyUSB3");
    EXPECT_EQ(board.format, 2);
}

TEST(TraceReader, TheFormattedTraceAlignsItsColumnsAndEndsWithWhereItWentWrong) {
    TraceText t;
    t.event("step download").event(std::string("open ") + kPort + " 9600 ok");
    t.at(0.25).out({0x18}).silence(62, 0.1).event("close");
    const std::string expected =
        "Trace t.txt, format 2\n"
        "    time  step      exchange (> to the chip, < from it, = the port, !! went wrong)\n"
        "0.000000  download  = step download\n"
        "0.000001  download  = open /dev/ttyUSB0 at 9600 bit/s\n"
        "0.250000  download  > 18 sync\n"
        "6.450000  download  !! no reply to the sync within 6.200 s (62 empty reads): time-out, "
        "No.003 Timeout error\n"
        "6.450001  download  = close\n"
        "\n"
        "Went wrong at 6.450000 in step download (trace line 4): no reply to the sync within "
        "6.200 s (62 empty reads): time-out, No.003 Timeout error\n";
    EXPECT_EQ(cli::formatTrace("t.txt", decode(t.str())), expected);

    TraceText ok;
    ok.download();
    const std::string text = cli::formatTrace("ok.txt", decode(ok.str()));
    EXPECT_NE(text.find("\nNothing went wrong on the line.\n"), std::string::npos) << text;
}

struct Fault {
    const char* name;
    std::function<void(TraceText&)> write;
    const char* line; ///< the decoded line that must be there ("!! " for a problem)
};

void PrintTo(const Fault& f, std::ostream* os) {
    *os << f.name;
}

class TraceFaults : public ::testing::TestWithParam<Fault> {};

TEST_P(TraceFaults, TheLineSaysWhatHappenedAndTheEndNamesTheFirstProblem) {
    TraceText t;
    GetParam().write(t);
    const cli::DecodedTrace decoded = decode(t.str());
    const std::vector<std::string> lines = texts(decoded);
    const std::string wanted = std::string("- | ") + GetParam().line;
    const auto found = std::find(lines.begin(), lines.end(), wanted);
    std::string all;
    for (const std::string& l : lines) {
        all += l + "\n";
    }
    ASSERT_NE(found, lines.end()) << wanted << "\nin\n" << all;

    const std::string formatted = cli::formatTrace("t.txt", decoded);
    const std::string problem = GetParam().line;
    if (problem.rfind("!! ", 0) == 0) {
        // The first problem is the point where it went wrong; nothing before it is one.
        const auto first = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
            return l.find(" | !! ") != std::string::npos;
        });
        EXPECT_EQ(first, found) << all;
        EXPECT_NE(formatted.find(": " + problem.substr(3) + "\n"), std::string::npos) << formatted;
        EXPECT_NE(formatted.find("\nWent wrong at "), std::string::npos) << formatted;
    } else {
        EXPECT_NE(formatted.find("\nNothing went wrong on the line.\n"), std::string::npos)
            << formatted;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TraceFaults,
    ::testing::Values(
        Fault{"OpenFails", [](TraceText& w) { w.event("open /dev/ttyUSB9 9600 not found"); },
              "!! = open /dev/ttyUSB9 at 9600 bit/s failed: not found, No.006 Unable to open COM "
              "port."},
        Fault{"WrongSwitchReply",
              [](TraceText& w) {
                  w.event("open /dev/ttyUSB0 9600 ok").out({0x18}).in({0x11});
                  w.out({0x00, 0x01, 0x00, 0x00, 0x00, 0x01}).in({0x01}).out({0x18}).in({0x11});
                  w.out({0x40, 0, 0, 0, 0}).in({0x55}).event("close");
              },
              "!! < 55 is not the reply to the switch frame (31): No.001 Download error"},
        // A chip whose DownloadOption is set: the download does not test the first replies.
        Fault{"UntestedSyncReply",
              [](TraceText& w) {
                  w.event("open /dev/ttyUSB0 9600 ok").out({0x18}).in({0x55});
                  w.out({0x00, 0x01, 0x00, 0x00, 0x00, 0x01}).in({0x01});
              },
              "< 55 is not the reply to the sync (11): No.001 Download error; not tested for "
              "this chip (DownloadOption): the download went on"},
        Fault{"LoadChecksumWrong",
              [](TraceText& w) {
                  w.event("open /dev/ttyUSB0 9600 ok").out({0x18}).in({0x11});
                  w.out({0x00, 0x01, 0x00, 0x00, 0x01, 0x10, 0x13}).in({0x01});
              },
              "!! > load frame: load address 0100, loader 1 bytes, crc32 CFB5FFE9, checksum 13, "
              "but the bytes sum to 12"},
        Fault{"NotBlank",
              [](TraceText& w) {
                  w.download().frame(0x48, 0xFF0000, 0, 0x01).in({'0', '4'}).event("close");
              },
              "!! < 34 '4' not blank: the flash holds data, after 0.000 s (1 busy '0')"},
        Fault{"UnknownStatus",
              [](TraceText& w) { w.download().frame(0x38, 0xFF0000, 0, 0x01).in({0x07}); },
              "!! < 07 unknown status, not an answer to the erase ('1' expected)"},
        Fault{"StatusTooLate",
              [](TraceText& w) {
                  w.download().at(1.0).frame(0x48, 0xFF0000, 0, 0x01).at(7.5).in({'1'});
              },
              "!! < 31 '1' OK, after 6.500 s, past the 5 s limit: a time-out for the program"},
        Fault{"ReadRefusedThreeTimes",
              [](TraceText& w) {
                  w.download();
                  for (int send = 0; send < 3; ++send) {
                      w.frame(0x28, 0xFF0000, 4, 0x01).in({'2'});
                  }
                  w.event("close");
              },
              "!! < 32 '2' retry: refused for the third time, the program gives up on the read"},
        Fault{"ReadSentAgain",
              [](TraceText& w) {
                  w.download().frame(0x28, 0xFF0000, 4, 0x01).in({'2'});
                  w.frame(0x28, 0xFF0000, 4, 0x01).in({'1'}).inRepeated(0xFF, 1024).in({'1'});
              },
              "> read: address FF0000, units 4, flag 01  [28 00 00 FF 00 00 04 01] (2nd send)"},
        Fault{"BlockRefusedThreeTimes",
              [](TraceText& w) {
                  w.download();
                  for (int attempt = 0; attempt < 3; ++attempt) {
                      if (attempt > 0) {
                          w.out({0x00}).in({'2'});
                      }
                      w.frame(0x08, 0xFF0000, 2, 0x01).in({'1'}).event("discard input");
                      for (int i = 0; i < 512; ++i) {
                          w.out({0x11});
                      }
                      w.in({'2'});
                  }
                  w.out({0x00}).in({'2'}).event("close");
              },
              "!! < 32 '2' retry: the block at FF0000 was refused three times, No.011 "
              "Communication error"},
        Fault{"ResyncAfterTwoTries",
              [](TraceText& w) {
                  w.download().out({0x00}).silence(1, 0.1).out({0x00}).in({'1'});
                  w.out({0x00}).in({'2'});
              },
              "> resync: 3 x 00, answered silence, 31, 32 '2': the loader waits for a frame "
              "again"},
        Fault{"ResyncNeverAnswered",
              [](TraceText& w) {
                  w.download();
                  for (int i = 0; i < 20; ++i) {
                      w.out({0x00}).silence(1, 0.1);
                  }
                  w.event("close");
              },
              "!! > resync: 20 x 00, answered silence, silence, silence, silence, silence, "
              "silence, silence, silence, silence, silence, silence, silence, silence, silence, "
              "silence, silence, silence, silence, silence, silence, never '2': No.012 Unable to "
              "return from communication error"},
        Fault{"ReadDataCutShort",
              [](TraceText& w) {
                  w.download().frame(0x28, 0xFF0000, 4, 0x01).in({'1', 1, 2, 3});
                  w.silence(1, 0.1).event("close");
              },
              "!! < data from FF0000 cut short: 3 of 1024 bytes, then a read came back empty"},
        Fault{"UnknownOpcode",
              [](TraceText& w) { w.download().frame(0x99, 0x123456, 7, 0x00).in({'1'}); },
              "!! > frame with unknown opcode 99: address 123456, units 7, flag 00  [99 56 34 12 "
              "00 00 07 00]"},
        Fault{"BytesThatFitNoBootFrame",
              [](TraceText& w) {
                  w.event("open /dev/ttyUSB0 9600 ok").out({0x77, 0x66});
              },
              "!! > 77 66: no frame this program sends"},
        Fault{"BytesNobodyWaitedFor",
              [](TraceText& w) {
                  w.download().in({0x31, 0x31});
              },
              "< 31 31: nothing waited for these bytes"},
        Fault{"WriteFails",
              [](TraceText& w) { w.event("open /dev/ttyUSB0 9600 ok").event("> 18 failed"); },
              "!! > 18 writing to the port failed: No.015 COM port write error"},
        Fault{"ReadFails",
              [](TraceText& w) {
                  w.download().frame(0x38, 0xFF0000, 0, 0x01).event("< read failed");
              },
              "!! < reading the port failed while waiting for the reply to the erase: No.016 COM "
              "port read error"},
        // A run killed in the middle: the trace stops inside a frame, or inside a wait.
        Fault{"TraceEndsInAFrame",
              [](TraceText& w) {
                  w.download().event("discard input").out({0x38, 0x00, 0x00});
              },
              "!! > frame cut short: 3 of 8 bytes [38 00 00]"},
        Fault{"TraceEndsInAWait",
              [](TraceText& w) {
                  w.download().at(1.0).frame(0x38, 0xFF0000, 0, 0x01).silence(20, 0.1);
              },
              "!! the trace ends while waiting for the reply to the erase, after 2.000 s"},
        // The second rate set on the open port, and the modem lines that reset a board.
        Fault{"RateChangedInPlace",
              [](TraceText& w) {
                  w.event("open /dev/ttyUSB0 9600 ok").event("line RTS 1 no modem lines");
                  w.out({0x18}).in({0x11}).out({0x00, 0x01, 0x00, 0x00, 0x00, 0x01}).in({0x01});
                  w.out({0x18}).in({0x11}).out({0x40, 0, 0, 0, 0}).in({'1'});
                  w.event("rate 19200 ok").out({0xE8}).in({'1'}).event("line DTR 0 ok");
              },
              "= rate change 9600 -> 19200 bit/s"},
        Fault{"RateChangeFails",
              [](TraceText& w) {
                  w.event("open /dev/ttyUSB0 9600 ok").event("rate 19200 cannot apply settings");
              },
              "!! = rate change 9600 -> 19200 bit/s failed: cannot apply settings, No.010 Unable "
              "to change COM port setting."},
        Fault{"ModemLineFails",
              [](TraceText& w) { w.event("open /dev/ttyUSB0 9600 ok").event("line DTR 1 failed"); },
              "!! = DTR on: failed"},
        // Events of a later format are shown as they stand, and change nothing.
        Fault{"LaterEvent",
              [](TraceText& w) {
                  w.download().frame(0x38, 0xFF0000, 0, 0x01).event("lines dtr=1 rts=0");
                  w.in({'1'});
              },
              "? lines dtr=1 rts=0"}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(TraceReader, DamagedLinesAreShownAndCountedAndTheRestStillReads) {
    TraceText t;
    t.event("open /dev/ttyUSB0 9600 ok");
    t.raw(std::string("garbage \x01\xFF here\n", 16));
    t.raw("0.5 > 18\n");                // a time without its six digits
    t.raw("0.250000 > 1\n");            // a byte cut short
    t.raw("0.250000 open /dev/x 96\n"); // an open cut short
    t.raw("\n");
    t.at(0.25).out({0x18}).in({0x11});
    t.raw("0.3000"); // the last line, cut in the middle by a crash

    const cli::DecodedTrace decoded = decode(t.str());
    ASSERT_TRUE(decoded.isTrace);
    const std::vector<std::string> lines = texts(decoded);
    const std::vector<std::string> expected = {
        "- | = open /dev/ttyUSB0 at 9600 bit/s",
        "- | ?? damaged line: garbage \\x01\\xFF here",
        "- | ?? damaged line: 0.5 > 18",
        "- | ?? damaged line: 0.250000 > 1",
        "- | ?? damaged line: 0.250000 open /dev/x 96",
        "- | ?? damaged line: ",
        "- | > 18 sync",
        "- | < 11 sync answered",
        "- | ?? damaged line: 0.3000",
    };
    EXPECT_EQ(lines, expected);
    const std::string formatted = cli::formatTrace("t.txt", decoded);
    EXPECT_NE(formatted.find("\n6 damaged lines (no trace events): 3 4 5 6 7 10\n"),
              std::string::npos)
        << formatted;
    // A damaged line is no point where the exchange went wrong.
    EXPECT_NE(formatted.find("\nNothing went wrong on the line.\n"), std::string::npos)
        << formatted;
}

TEST(TraceReader, TheCommandReadsEachBoardsTraceAndRefusesWhatIsNoTrace) {
    TempDir dir;
    TraceText first("# zelvo-cli trace 2 of COM1: seconds since start, > to the chip, < from it, "
                    "step NAME as it begins");
    first.event("step download").download();
    TraceText second("# zelvo-cli trace 2 of COM2: seconds since start, > to the chip, < from it, "
                     "step NAME as it begins");
    second.event("step download").event("open /dev/ttyUSB1 9600 ok").out({0x18});
    dir.write("trace-1.txt", first.str());
    dir.write("trace-2.txt", second.str());
    dir.write("hello.txt", "hello\n0.000000 > 18\n");
    dir.write("empty.txt", "");
    CliRunOptions options;
    options.cwd = dir.path();

    // The name the run was given stands for the boards' numbered files, in their order.
    const CliRun gang = runProgram(kBuiltCli, {"trace", "trace.txt"}, options);
    EXPECT_EQ(gang.status, 0) << gang.err;
    EXPECT_EQ(gang.err, "");
    const auto one = gang.out.find("Trace trace-1.txt of COM1, format 2\n");
    const auto two = gang.out.find("\nTrace trace-2.txt of COM2, format 2\n");
    ASSERT_NE(one, std::string::npos) << gang.out;
    ASSERT_NE(two, std::string::npos) << gang.out;
    EXPECT_LT(one, two);
    // Each file is read on its own: only the second board's trace ends in a wait.
    const auto fine = gang.out.find("\nNothing went wrong on the line.\n");
    EXPECT_TRUE(fine > one && fine < two) << gang.out;
    const auto wrong = gang.out.find("\nWent wrong at 0.000002 in step download (trace line 4): "
                                     "the trace ends while waiting for the reply to the sync");
    EXPECT_TRUE(wrong != std::string::npos && wrong > two) << gang.out;
    EXPECT_EQ(gang.out.find("Went wrong"), gang.out.rfind("Went wrong")) << gang.out;

    const CliRun named = runProgram(kBuiltCli, {"trace", "trace-2.txt", "trace-1.txt"}, options);
    EXPECT_EQ(named.status, 0) << named.err;
    EXPECT_LT(named.out.find("Trace trace-2.txt"), named.out.find("Trace trace-1.txt"));

    struct Refused {
        const char* file;
        const char* says;
    };
    for (const Refused& r : {Refused{"missing.txt", "zelvo-cli: cannot read missing.txt: "},
                             Refused{"hello.txt", "hello.txt is no zelvo-cli trace"},
                             Refused{"empty.txt", "empty.txt is no zelvo-cli trace"},
                             Refused{".", "zelvo-cli: cannot read .: "}}) {
        const CliRun run = runProgram(kBuiltCli, {"trace", r.file}, options);
        EXPECT_EQ(run.status, 1) << r.file;
        EXPECT_EQ(run.out, "") << r.file;
        EXPECT_NE(run.err.find(r.says), std::string::npos) << r.file << ": " << run.err;
    }
    // One unreadable file among good ones: the good ones are shown, the status says it.
    const CliRun mixed = runProgram(kBuiltCli, {"trace", "missing.txt", "trace-1.txt"}, options);
    EXPECT_EQ(mixed.status, 1);
    EXPECT_NE(mixed.out.find("Trace trace-1.txt of COM1"), std::string::npos) << mixed.out;

    EXPECT_EQ(runProgram(kBuiltCli, {"--json", "trace", "trace.txt"}, options).status, 2);
    EXPECT_EQ(runProgram(kBuiltCli, {"trace"}, options).status, 2);
}

} // namespace
} // namespace zelvo::test
