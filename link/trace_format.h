#pragma once
// The trace file that --trace writes (link/tracing_serial_port.h) and `zelvo-cli trace` reads
// (link/trace_reader.h): a heading, then one line per event, "SECONDS.MICROS EVENT", the time
// since the trace began with six digits of microseconds.
//
//   # zelvo-cli trace 2: seconds since start, > to the chip, < from it, step NAME as it begins
//   0.000000 step download                  a step of the run begins
//   0.000112 open /dev/ttyUSB0 9600 ok      an open: device, rate, result
//   0.000150 line RTS 1 ok                  a modem line set: line, level, result
//   0.250310 > 18                           a byte to the chip ("> 18 failed": its write failed)
//   0.251002 < 11                           a byte from it
//   0.452000 < silence                      a read request that ended without a byte
//   0.460000 < read failed                  a read request that failed
//   1.510230 rate 38400 ok                  the rate changed on the open port: rate, result
//   2.730115 discard input                  the input dropped ("discard input failed")
//   3.100020 close
//
// A board of several names its port in the heading: "# zelvo-cli trace 2 of COM2: ...". The
// heading's number is the format; a heading without one is format 1, which has no step lines.
// Every word of the format is here, once, for the writer and the reader.

#include "platform/serial_port.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace zelvo {

/// The format number the heading of a new trace names.
inline constexpr int kTraceFormat = 2;

namespace TraceWord {
// The heading: Heading, " FORMAT", optionally HeadingPort and the port, HeadingEnd, and the
// explanation.
inline constexpr std::string_view Heading = "# zelvo-cli trace";
inline constexpr std::string_view HeadingPort = " of ";
inline constexpr std::string_view HeadingEnd = ": ";
inline constexpr std::string_view HeadingExplanation =
    "seconds since start, > to the chip, < from it, step NAME as it begins";

// The events, each after the time and a blank.
inline constexpr std::string_view ToChip = ">";   ///< "> HH", "> HH failed"
inline constexpr std::string_view FromChip = "<"; ///< "< HH", "< silence", "< read failed"
inline constexpr std::string_view Silence = "silence";
inline constexpr std::string_view ReadFailed = "read failed";
inline constexpr std::string_view DiscardInput = "discard input";
inline constexpr std::string_view Open = "open"; ///< "open DEVICE RATE RESULT"
inline constexpr std::string_view Rate = "rate"; ///< "rate RATE RESULT"
inline constexpr std::string_view Line = "line"; ///< "line DTR|RTS 0|1 RESULT"
inline constexpr std::string_view Step = "step"; ///< "step NAME"
inline constexpr std::string_view Close = "close";

// The words after an event.
inline constexpr std::string_view Ok = "ok";         ///< an open, rate or modem line that worked
inline constexpr std::string_view Failed = "failed"; ///< a write, discard or modem line that failed
inline constexpr std::string_view NoModemLines = "no modem lines"; ///< a port without them
inline constexpr std::string_view Dtr = "DTR";
inline constexpr std::string_view Rts = "RTS";
} // namespace TraceWord

/// The digits of a time's microseconds.
inline constexpr std::size_t kTraceMicrosDigits = 6;

/// The name a trace gives an open or rate result: Ok, "not found", ...
std::string_view openResultName(PortOpenError error);

/// A time as the trace writes it: "12.345678".
std::string traceTime(std::int64_t micros);

/// A byte as the trace writes it: two upper-case hex digits, "0A".
std::string traceByte(std::uint8_t byte);

} // namespace zelvo
