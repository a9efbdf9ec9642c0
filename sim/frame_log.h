#pragma once
// The --log file: one line per frame the chip took and per answer it queued, flushed at once so
// a test can read it while the simulator runs.
//
//   rx KIND INDEX HEX...    a complete frame (for write-data: the data bytes)
//   tx KIND INDEX HEX...    the bytes queued in answer (busy bytes, data, status)
//   mute KIND INDEX HEX...  an answer that --silent or --no-resync keeps from the host
//   stray KIND INDEX HEX... the --stray bytes sent after that frame's status
//   garble DIR KIND INDEX ACTION@PLACE HEX...
//                           a --garble (DIR tx) or --garble-rx (DIR rx) change: the byte lost,
//                           the byte before and after a flip, the byte inserted; "missed" in
//                           place of HEX when the place is beyond the bytes
//   drop RATE HEX           a byte at a rate the chip does not listen at
//   noise RATE HEX          a byte heard where no frame can start (ignored)
//   stall WHAT HEX...       a frame or data phase left unfinished, dropped
//   reset RATE              --auto-reset put the chip back into the boot ROM
//   clock TEXT RATE RATE2   the clock entry chosen by the first sync, with both rates
//   hangup COUNT            --hangup-after cut the line after COUNT bytes

#include "sim/frame_kind.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace zelvo::sim {

class FrameLog {
public:
    /// An empty path gives a log that writes nothing. False with a reason on failure.
    bool open(const std::string& path, std::string& error);

    void frame(std::string_view tag, FrameKind kind, std::uint64_t index,
               std::span<const std::uint8_t> bytes);
    /// A line "TAG TEXT HEX..." (HEX left out when `bytes` is empty).
    void event(std::string_view tag, std::string_view text,
               std::span<const std::uint8_t> bytes = {});

private:
    struct Closer {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };
    void write(std::string line, std::span<const std::uint8_t> bytes);

    std::unique_ptr<std::FILE, Closer> file_;
};

} // namespace zelvo::sim
