#pragma once
// A trace written by --trace (link/tracing_serial_port.h, in the format of
// link/trace_format.h) decoded as the exchange a person reads. One line per frame and per status,
// with the step it belongs to and its time: the boot download's sync, load, switch and check
// bytes, the loader's command frames with their operation, address, units and flag, data phases
// summed up (address, length, CRC-32), replies by their meaning, how long each wait lasted, rate
// changes, and the points where the exchange went wrong (a reply the program does not expect, a
// time-out, a missing status). `zelvo-cli trace` prints it (cli/trace_command.h).
//
// The reading follows what the program sends and expects (link/boot_rom.h,
// link/loader_protocol.h), so it knows which bytes form a frame without any help from the trace:
// a trace of format 1 (before step lines) reads the same way, only without steps. Bytes that fit
// no frame are shown as they are; lines that are no trace events (a line cut short, garbage) are
// shown and counted as damaged, never fatal.

#include <cstddef>
#include <cstdint>
#include <istream>
#include <string>
#include <vector>

namespace zelvo {

struct TraceLine {
    enum class Mark {
        None,
        Problem, ///< where the exchange went wrong
        Damaged  ///< a line of the file that is no trace event
    };
    std::size_t traceLine = 0; ///< the number (from 1) of the file's line where it begins
    std::int64_t micros = -1;  ///< microseconds since the trace began; -1 for none
    std::string step;          ///< the step it belongs to; "-" where the trace names none
    std::string text;
    Mark mark = Mark::None;
};

struct DecodedTrace {
    bool isTrace = false; ///< the first line is the heading of a zelvo-cli trace
    std::string heading;  ///< the first line as it stands (escaped)
    int format = 0;       ///< 1: no step lines; 2: step lines
    std::string port;     ///< the board's port in a trace of one board of several; else empty
    std::vector<TraceLine> lines;
};

/// Reads a whole trace. A stream that is not a trace gives isTrace false and no lines.
DecodedTrace decodeTrace(std::istream& in);

} // namespace zelvo
