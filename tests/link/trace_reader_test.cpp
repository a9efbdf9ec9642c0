// The trace reader on traces written here line by line, as the tracing port writes them: the
// boot exchange and loader frames decoded, a trace of the format before step lines, the points
// where an exchange goes wrong, and damaged lines. The CRC-32 values were worked out with zlib.
// What `zelvo-cli trace` prints of a decoded trace is tests/cli/trace_command_test.cpp's.

#include "link/trace_reader.h"
#include "tests/support/trace_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace zelvo::test {
namespace {

DecodedTrace decode(const std::string& text) {
    std::istringstream in(text);
    return decodeTrace(in);
}

/// The decoded lines as "STEP | TEXT", problems marked "!! ".
std::vector<std::string> texts(const DecodedTrace& trace) {
    std::vector<std::string> lines;
    for (const TraceLine& l : trace.lines) {
        lines.push_back(l.step + " | " + (l.mark == TraceLine::Mark::Problem ? "!! " : "") +
                        l.text);
    }
    return lines;
}

/// What the download of TraceText shows, in `step`.
std::vector<std::string> downloadLines(const std::string& step) {
    // The reopening at the second rate is expected as two lines: the close, then an open of the
    // same port that is shown as a rate change from 9600 to 19200 and not as a new open. The list
    // is free of step names so that it serves traces with and without step lines.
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

// Takes the left list by value, so a chain of + grows a copy and leaves the expected parts
// unchanged. Both operands are standard library types, so argument-dependent lookup would not find
// it: it has to be visible from the tests' own scope.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Writes the same traffic twice, with step lines under the current heading and without them under
// the old one, and expects the same decoded lines apart from the step in front and the step lines
// themselves.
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
        // The erase's wait runs from the frame at 1.0 s to the '1' at 1.4 s, hence "after 0.400
        // s"; the '0' counts as one busy byte and the silence as three empty reads.
        t.at(1.0).frame(0x38, 0xFF0000, 0, 0x01).in({'0'}).silence(3, 0.1).at(1.4).in({'1'});
        // Addresses go out low byte first: FE0200 becomes 00 02 FE in the bracketed frame.
        // "discard input" has no line of its own in the expectation.
        t.frame(0x08, 0xFE0200, 2, 0x00).in({'1'}).event("discard input");
        // 2 units of 256 bytes. They are written as 512 separate events, which the decoder must
        // join into one data line; at about a microsecond apiece they last half a millisecond,
        // shown rounded as 0.001 s.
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
    const DecodedTrace decoded = decode(now.str());
    EXPECT_TRUE(decoded.isTrace);
    EXPECT_EQ(decoded.format, 2);
    // A step line already carries its own new step: "= step download" stands under download, not
    // under the step before it.
    EXPECT_EQ(texts(decoded), in("download", {"= step download"}) + downloadLines("download") +
                                  in("auto", {"= step auto"}) + in("auto", rest));

    // Without step lines the step is "-" throughout, and the old heading names no port, so port
    // stays empty.
    TraceText before(kOldTraceHeading);
    body(before, false);
    const DecodedTrace old = decode(before.str());
    EXPECT_TRUE(old.isTrace);
    EXPECT_EQ(old.format, 1);
    EXPECT_EQ(old.port, "");
    EXPECT_EQ(texts(old), downloadLines("-") + in("-", rest));

    // A board's trace of a gang names the board's port, in both formats.
    EXPECT_EQ(
        decode("# zelvo-cli trace of COM2: seconds since start, > to the chip, < from it\n").port,
        "COM2");
    // The number after "trace" gives the format. The heading alone is enough for the port and
    // format to be read; no events follow.
    const DecodedTrace board = decode(
        "# zelvo-cli trace 2 of /dev/ttyUSB3: seconds since start, > to the chip, < from it\n");
    EXPECT_EQ(board.port, "/dev/ttyUSB3");
    EXPECT_EQ(board.format, 2);
}

struct Fault {
    const char* name;
    std::function<void(TraceText&)> write;
    const char* line; ///< the decoded line that must be there ("!! " for a problem)
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Fault;
// without it a failing case would be printed as raw bytes.
void PrintTo(const Fault& f, std::ostream* os) {
    *os << f.name;
}

class TraceFaults : public ::testing::TestWithParam<Fault> {};

TEST_P(TraceFaults, TheLineSaysWhatHappenedAndNothingBeforeItWentWrong) {
    TraceText t;
    GetParam().write(t);
    const DecodedTrace decoded = decode(t.str());
    const std::vector<std::string> lines = texts(decoded);
    const std::string wanted = std::string("- | ") + GetParam().line;
    const auto found = std::find(lines.begin(), lines.end(), wanted);
    std::string all;
    for (const std::string& l : lines) {
        all += l + "\n";
    }
    ASSERT_NE(found, lines.end()) << wanted << "\nin\n" << all;

    // A problem is the first point where it went wrong: nothing before it is one. A line that
    // is none comes in a trace where nothing went wrong at all.
    const auto first = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
        return l.find(" | !! ") != std::string::npos;
    });
    // rfind() from position 0 is a prefix test: it picks whether the first problem must be the
    // wanted line or must not exist.
    const std::string problem = GetParam().line;
    EXPECT_EQ(first, problem.rfind("!! ", 0) == 0 ? found : lines.end()) << all;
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
                  // An empty loader: address 0100, length 0000, and the checksum 01 is the sum of
                  // those bytes. The steps up to here are correct, so that the 55 below is the
                  // first problem.
                  w.out({0x00, 0x01, 0x00, 0x00, 0x00, 0x01}).in({0x01}).out({0x18}).in({0x11});
                  w.out({0x40, 0, 0, 0, 0}).in({0x55}).event("close");
              },
              "!! < 55 is not the reply to the switch frame (31): No.001 Download error"},
        // A chip whose DownloadOption is set: the download does not test the first replies.
        Fault{"UntestedSyncReply",
              [](TraceText& w) {
                  // The load frame that follows shows the download went on in spite of the 55.
                  // Where a close follows the wrong reply, as in WrongSwitchReply, the mismatch is
                  // a problem.
                  w.event("open /dev/ttyUSB0 9600 ok").out({0x18}).in({0x55});
                  w.out({0x00, 0x01, 0x00, 0x00, 0x00, 0x01}).in({0x01});
              },
              "< 55 is not the reply to the sync (11): No.001 Download error; not tested for "
              "this chip (DownloadOption): the download went on"},
        Fault{"LoadChecksumWrong",
              [](TraceText& w) {
                  w.event("open /dev/ttyUSB0 9600 ok").out({0x18}).in({0x11});
                  // 01 + 00 + 00 + 01 + 10 is 12 in hexadecimal, against the 13 sent. The sum
                  // covers address and length as well as the one data byte.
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
                  // 7.5 less 1.0 gives the 6.500 s. The '1' itself is a good answer, so it is the
                  // time alone that makes this a problem.
                  w.download().at(1.0).frame(0x48, 0xFF0000, 0, 0x01).at(7.5).in({'1'});
              },
              "!! < 31 '1' OK, after 6.500 s, past the 5 s limit: a time-out for the program"},
        Fault{"ReadRefusedThreeTimes",
              [](TraceText& w) {
                  w.download();
                  for (int send = 0; send < 3; ++send) {
                      // Refusals one and two must not be marked, since the case accepts no problem
                      // before the third.
                      w.frame(0x28, 0xFF0000, 4, 0x01).in({'2'});
                  }
                  w.event("close");
              },
              "!! < 32 '2' retry: refused for the third time, the program gives up on the read"},
        // Only Read and Write frames are sent again while refused, and a write block after a
        // resynchronisation: a "2" to an erase, a blank check or a read's data ends the
        // operation (TryDownloadAgain, 204, a failed read).
        Fault{"EraseRefused",
              [](TraceText& w) {
                  w.download().frame(0x38, 0xFF0000, 0, 0x01).in({'2'}).event("close");
              },
              "!! < 32 '2' retry, not an answer to the erase ('1' expected)"},
        Fault{"BlankCheckRefused",
              [](TraceText& w) {
                  w.download().frame(0x48, 0xFF0000, 0, 0x01).in({'0', '2'}).event("close");
              },
              "!! < 32 '2' retry, not an answer to the blank check ('1' expected), after 0.000 s "
              "(1 busy '0')"},
        Fault{"ReadDataRefused",
              [](TraceText& w) {
                  w.download().frame(0x28, 0xFF0000, 1, 0x01).in({'1'}).inRepeated(0xFF, 256);
                  w.in({'2'}).event("close");
              },
              "!! < 32 '2' retry, not an answer to the read data ('1' expected)"},
        Fault{"ReadSentAgain",
              [](TraceText& w) {
                  // An identical frame after a '2' is marked as a second send, and a single
                  // refusal leaves the trace without a problem. 4 units are 1024 bytes.
                  w.download().frame(0x28, 0xFF0000, 4, 0x01).in({'2'});
                  w.frame(0x28, 0xFF0000, 4, 0x01).in({'1'}).inRepeated(0xFF, 1024).in({'1'});
              },
              "> read: address FF0000, units 4, flag 01  [28 00 00 FF 00 00 04 01] (2nd send)"},
        Fault{"BlockRefusedThreeTimes",
              [](TraceText& w) {
                  w.download();
                  for (int attempt = 0; attempt < 3; ++attempt) {
                      // A resynchronisation comes between tries, not before the first: two within
                      // the loop and one after the third refusal. The frame is accepted each time;
                      // it is the data that is refused, and the third '2' is the first problem.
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
                  // Three tries in one line: silence, then a '1', which does not end the
                  // resynchronisation, then the '2' that does.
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
                  // The first byte is the frame's '1'; the 3 after it are data, out of 4 x 256 =
                  // 1024. The one empty read ends the data.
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
                  // The frame is still unanswered when the read fails, which is why the line can
                  // name the erase.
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
                  // 20 empty reads of 0.1 s give the 2.000 s. That is below the limit of 5 s, so
                  // the end of the trace is the problem and not a time-out.
                  w.download().at(1.0).frame(0x38, 0xFF0000, 0, 0x01).silence(20, 0.1);
              },
              "!! the trace ends while waiting for the reply to the erase, after 2.000 s"},
        // The second rate set on the open port, and the modem lines that reset a board.
        Fault{"RateChangedInPlace",
              [](TraceText& w) {
                  // The answer "no modem lines" must not count as a problem, as this case allows
                  // none at all.
                  w.event("open /dev/ttyUSB0 9600 ok").event("line RTS 1 no modem lines");
                  w.out({0x18}).in({0x11}).out({0x00, 0x01, 0x00, 0x00, 0x00, 0x01}).in({0x01});
                  w.out({0x18}).in({0x11}).out({0x40, 0, 0, 0, 0}).in({'1'});
                  // A rate event with no close and open around it, so the expected line ends
                  // without "opened again".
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
        // A line cut right after the word of a modem line event is damaged like any other
        // event cut short.
        Fault{"ModemLineCutShort",
              [](TraceText& w) { w.event("open /dev/ttyUSB0 9600 ok").event("line"); },
              "?? damaged line: 0.000001 line"},
        // Events of a later format are shown as they stand, and change nothing.
        Fault{"LaterEvent",
              [](TraceText& w) {
                  // The unknown event falls inside the erase's wait. The '1' after it must still
                  // end that wait, or the trace would end with a problem. "lines" must also not be
                  // mistaken for the known event "line".
                  w.download().frame(0x38, 0xFF0000, 0, 0x01).event("lines dtr=1 rts=0");
                  w.in({'1'});
              },
              "? lines dtr=1 rts=0"}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(TraceReader, DamagedLinesAreShownAndCountedAndTheRestStillReads) {
    TraceText t;
    t.event("open /dev/ttyUSB0 9600 ok");
    // The length 16 is 8 bytes of "garbage ", the 2 unprintable ones and 6 for the rest with its
    // newline. Unprintable bytes must come out as hexadecimal escapes.
    t.raw(std::string("garbage \x01\xFF here\n", 16));
    t.raw("0.5 > 18\n");                // a time without its six digits
    t.raw("0.250000 > 1\n");            // a byte cut short
    t.raw("0.250000 open /dev/x 96\n"); // an open cut short
    t.raw("\n");
    // Still decoded as the first sync: neither the damaged "0.5 > 18" nor "0.250000 > 1" was taken
    // as a byte sent.
    t.at(0.25).out({0x18}).in({0x11});
    t.raw("0.3000"); // the last line, cut in the middle by a crash

    const DecodedTrace decoded = decode(t.str());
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
}

} // namespace
} // namespace zelvo::test
