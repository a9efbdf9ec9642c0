// zelvo-sim: the chip side of the serial line, on a pseudo-terminal. It plays the boot ROM and
// the loader of a chip from CHIPDEF.INI, keeps a flash model, and can be told to misbehave.

#include "platform/files.h"
#include "platform/program_locations.h"
#include "sim/chip_model.h"
#include "sim/chip_profile.h"
#include "sim/fault_plan.h"
#include "sim/flash_memory.h"
#include "sim/frame_log.h"
#include "sim/line_server.h"
#include "sim/pty_endpoint.h"

#include <CLI/CLI.hpp>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace zelvo::sim;

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

int gStopPipe = -1;

extern "C" void onStopSignal(int) {
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(gStopPipe, &byte, 1);
    errno = saved;
}

struct Options {
    std::string chip;
    std::string chipdef;
    std::string link;
    std::string clock;
    std::string flashFile;
    std::string expectLoader;
    std::string log;
    bool autoReset = false;
    bool anyRate = false;
    bool pace = false;
    unsigned latencyMs = 0;
    unsigned stallMs = 500;
    unsigned busy = 0;
    bool noResync = false;
    std::uint64_t hangupAfter = 0;
    std::vector<std::string> answers;
    std::vector<std::string> delays;
    std::vector<std::string> silent;
    std::vector<std::string> shortReads;
    std::vector<std::string> bootReplies;
    std::vector<std::string> strays;
    std::vector<std::string> garbles;
    std::vector<std::string> garblesRx;
};

constexpr const char* kFooter = R"(
The simulator makes a pseudo-terminal, puts a symbolic link to its slave at PATH, prints "ready
PATH" and plays the chip until SIGTERM or SIGINT. The host opens the link and sets the line
rate; the chip hears only bytes sent at the rate it listens at: the boot ROM at any rate of the
chip's Baud list (the first sync picks the clock entry), the loader after the switch frame at
the entry's Baud2 rate (twice its Baud rate when Baud2 is empty). With --any-rate the chip does
not look at the line's rate: the first sync picks the first Clock entry (or the --clock entry),
and the loader answers after the switch frame, whatever rate the host set; --pace still times
the bytes at the line's rate. The chip keeps its state while the host closes and opens the line
again. Flash layouts by StartAddress: FF0000, FE0000 and FC0000 up to FFFFFF; FC8000 (QK7010)
FC8000-FDFFFF and FE8000-FFFFFF; F90000 (QK7020) F90000-FBFFFF and FD0000-FFFFFF. Erased bytes
are 0xFF; programming only clears bits.

Frames and indices:
  KIND is one of sync, load, sync2, switch, check (boot ROM), erase, blank, write, write-data,
  read, read-data, resync, other (a loader frame with an unknown opcode). N is the index of the
  frame among the frames of its kind received since the simulator started, counting from 0; "*"
  names them all. Every attempt counts: a block sent again after '2' is the next write and the
  next write-data. A frame the chip refuses still counts under its opcode's kind. write and read
  are the command frames (their answer is the '1' that accepts them); write-data is the data
  phase and its verify status; read-data is the data sent and the '1' after it; resync is a 0x00
  where the loader waits for a frame.

Status sequences (--answer, --boot-reply, --stray):
  A status is one digit character ('2' sends 0x32) or a byte 0xHH. "--answer KIND:N=a,b,c"
  answers frames N, N+1 and N+2 of KIND with a, b and c; "--answer KIND:*=a,b" repeats the
  sequence over all frames of KIND. The chip moves on as if it had chosen that status: a Write
  answered other than '1' has no data phase, a boot step answered other than its success byte
  (0x11, 0x01, 0x11, '1', '1') is not done. Memory effects stay: a block forced to '2' is still
  programmed. When several rules name a frame, the first given wins; --answer wins over
  --boot-reply.

Other faults:
  --silent keeps the whole answer of a frame from the host (for read: the '1', the data and the
  status) while the chip moves on as if it had been sent (after a silent write the chip waits for
  the data). Pauses of --latency and --delay add up and come just before the status byte. Busy
  bytes ('0') come before every loader status except the single '2' of a resync; erase always
  sends 3, blank check 1, --busy N adds N. "--stray KIND:N=SEQ" sends the bytes of SEQ (written
  as a status sequence) right behind the status of that frame, as a doubled or late reply or
  noise on the line would put them there; the chip itself takes no notice of them. They follow
  the status at once (with --pace one byte time apart), so they are on the line before the host
  can send its next frame; for read they come between the '1' and the data, for read-data after
  the last status. With --silent they go out when the status would have. Several rules naming a
  frame send their bytes in the order given. Rules of different kinds combine freely.

Garbles (--garble, --garble-rx):
  A garble is the line losing, changing or adding one byte at an exact place of one frame's
  bytes. ACTION is one of
    drop          the byte at PLACE is lost
    flip:0xMM     the byte at PLACE is XORed with MM (not 0x00)
    insert:0xHH   the byte HH goes on the line before the byte at PLACE
  and PLACE a byte offset from 0 or "end": the last byte (for insert: after the last byte, as an
  insert at the byte count is). A place beyond the bytes changes nothing (logged "missed").
  Several rules may name one frame: they apply in the order given, each to the bytes the rules
  before it left, its place counted in those. Each change is logged: "garble tx|rx KIND INDEX
  ACTION@PLACE" and the byte lost, the byte before and after a flip, or the byte inserted.

  "--garble KIND:N=ACTION@PLACE", chip to host, any KIND: the place counts the bytes the chip
  sends for that frame, in order: the data (read-data), the busy bytes and the status. For read
  these are the '1' that accepts it, for read-data the data and the '1' after it, for write-data
  the verify status. "read:0=flip:0x01@end" turns the '1' accepting read frame 0 into '0' (a
  busy byte); "read-data:3=drop@100" loses data byte 100 of read data phase 3;
  "read-data:0=insert:0x31@0" puts a '1' between the accepting '1' and the data;
  "read-data:2=drop@end" loses the status after the data; "erase:0=flip:0x01@end" turns erase's
  '1' into '0'. The chip goes on by the status it decided. The pause of --latency and --delay
  stays in front of the status: a flipped status still comes after it, a byte inserted before
  the status goes out before it, and with the status dropped, what follows it (inserted bytes,
  --stray bytes) still waits for it. --stray bytes are not garbled, a --silent frame has nothing
  to garble, and after --short-read the place counts the bytes sent.

  "--garble-rx write-data:N=ACTION@PLACE", host to chip, for write data phases only (command
  frames are not garbled on their way to the chip): the place counts the 512 bytes of the data
  phase as the chip receives them, 0 to 511, "end" being 511 (for insert: 512). The chip
  programs and verifies what it received. "write-data:5=flip:0x10@511" has it program and verify
  a wrong last byte and answer '1'; "write-data:5=insert:0x55@200" has it take 0x55 as data byte
  200, so that the block is complete one byte early and the host's last byte is left over: the
  chip takes it as the first byte of the next frame (an insert at end leaves its own byte over);
  "write-data:5=drop@200" leaves the chip one byte short: it answers when one more byte comes,
  or drops the block when the next byte comes after --stall-ms of quiet. A dropped block is not
  counted, so the block sent again has its index; a rule with a number N garbles only the first
  of them. Frames are counted as the chip sees them: one begun by a left-over byte counts under
  the kind its bytes make.

Resynchronisation:
  A 0x00 where the loader waits for a frame is answered '2' at once. Inside a frame, 0x00 bytes
  complete it and it is judged (a frame completed with zeros is refused, unless the zeros were
  just what the host still had to send). A frame or data phase left unfinished while the line was
  quiet for --stall-ms is dropped, without touching the flash, when the next byte comes.

Exit status: 0 after SIGTERM/SIGINT or --hangup-after, 1 when the line fails, 2 for a bad
command line, chip definition or file.)";

/// CHIPDEF.INI where the host programs look for it: beside the executable in a build tree, the
/// user's copy or the installed one for an installed simulator.
std::string defaultChipDefinition() {
    const zelvo::ProgramLocations where = zelvo::locateProgramFrom(
        zelvo::executableDirectory(), std::getenv("HOME") != nullptr ? std::getenv("HOME") : "",
        std::getenv("XDG_CONFIG_HOME") != nullptr ? std::getenv("XDG_CONFIG_HOME") : "", "");
    for (const std::string& dir : where.dataDirs) {
        if (zelvo::isReadableFile(dir + "CHIPDEF.INI")) {
            return dir + "CHIPDEF.INI";
        }
    }
    return where.dataDirs.front() + "CHIPDEF.INI";
}

bool readWholeFile(const std::string& path, std::vector<std::uint8_t>& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

int usageError(const std::string& message) {
    std::fprintf(stderr, "zelvo-sim: %s\n", message.c_str());
    return kExitUsage;
}

void addOptions(CLI::App& app, Options& o) {
    app.add_option("--chip", o.chip, "Chip to play: a section of CHIPDEF.INI, any letter case")
        ->type_name("NAME")
        ->required();
    app.add_option("--chipdef", o.chipdef,
                   "Chip definition file (default: the CHIPDEF.INI the host programs use)")
        ->type_name("FILE");
    app.add_option("--link", o.link,
                   "Where to put the symbolic link to the slave device (the host opens it)")
        ->type_name("PATH")
        ->required();
    app.add_option("--clock", o.clock,
                   "Force this entry of the chip's Clock list: the boot ROM then listens only at "
                   "its Baud rate (default: the rate of the first sync picks the entry)")
        ->type_name("TEXT");
    app.add_option("--flash-file", o.flashFile,
                   "Load the flash from FILE if it exists, write it back after every erase and "
                   "written block and at exit (existing bytes in ascending address order, holes "
                   "left out)")
        ->type_name("FILE");
    auto* autoReset =
        app.add_flag("--auto-reset", o.autoReset,
                     "While the loader runs, a 0x18 at a boot rate (other than the loader's rate) "
                     "resets the chip into the boot ROM, flash kept, and counts as its first sync");
    app.add_flag("--any-rate", o.anyRate,
                 "Hear every byte whatever rate the line is set to, as if it came at the rate the "
                 "chip listens at (for hosts whose port driver does not set the pseudo-terminal's "
                 "rate); the first sync picks the first Clock entry, or the --clock one")
        ->excludes(autoReset);
    app.add_option("--expect-loader", o.expectLoader,
                   "The load frame must carry exactly the bytes of FILE (else reply 0x03)")
        ->type_name("FILE");
    app.add_flag("--pace", o.pace,
                 "Model the line: every byte takes 10 bit times at the current rate, both ways");
    app.add_option("--latency", o.latencyMs, "Pause of MS milliseconds before every status reply")
        ->type_name("MS");
    app.add_option("--stall-ms", o.stallMs,
                   "A frame or data phase unfinished after MS quiet milliseconds is dropped "
                   "(default 500)")
        ->type_name("MS");
    app.add_option("--answer", o.answers,
                   "Force the status of frames N, N+1, ... of KIND to the bytes of SEQ in turn "
                   "(repeatable; see below)")
        ->type_name("KIND:N=SEQ");
    app.add_option("--busy", o.busy, "N extra busy bytes '0' before every loader status")
        ->type_name("N");
    app.add_option("--delay", o.delays, "Pause of MS milliseconds before the status of that frame")
        ->type_name("KIND:N=MS");
    app.add_option("--stray", o.strays,
                   "Right after the status of that frame send the bytes of SEQ too, a reply "
                   "the host did not ask for (repeatable; see below)")
        ->type_name("KIND:N=SEQ");
    app.add_option("--garble", o.garbles,
                   "On the line to the host, drop, flip or insert the byte at PLACE of what the "
                   "chip sends for that frame (repeatable; see below)")
        ->type_name("KIND:N=ACTION@PLACE");
    app.add_option("--garble-rx", o.garblesRx,
                   "On the line to the chip, drop, flip or insert the byte at PLACE of that write "
                   "data phase; write-data only (repeatable; see below)")
        ->type_name("write-data:N=ACTION@PLACE");
    app.add_option("--silent", o.silent, "Never answer that frame; its bytes are still taken")
        ->type_name("KIND:N");
    app.add_flag("--no-resync", o.noResync, "Never answer a resynchronisation 0x00");
    app.add_option("--hangup-after", o.hangupAfter,
                   "After N bytes received in all, close the line (answers not yet sent are "
                   "lost) and exit")
        ->type_name("N");
    app.add_option("--short-read", o.shortReads,
                   "That read data phase (KIND read or read-data) sends only COUNT bytes, then "
                   "nothing")
        ->type_name("KIND:N=COUNT");
    app.add_option("--boot-reply", o.bootReplies,
                   "Reply 0xHH instead of the right byte at every frame of boot step STEP (sync, "
                   "load, sync2, switch, check)")
        ->type_name("STEP=0xHH");
    app.add_option("--log", o.log,
                   "Write one line per frame received and answer queued: 'rx|tx|mute KIND INDEX "
                   "HEX...', plus stray/garble/drop/noise/stall/reset/clock/hangup lines")
        ->type_name("FILE");
    app.footer(kFooter);
}

bool buildFaults(const Options& o, FaultPlan& plan, std::string& error) {
    try {
        for (const auto& rule : o.answers) {
            plan.addAnswer(rule);
        }
        for (const auto& rule : o.delays) {
            plan.addDelay(rule);
        }
        for (const auto& rule : o.silent) {
            plan.addSilent(rule);
        }
        for (const auto& rule : o.shortReads) {
            plan.addShortRead(rule);
        }
        for (const auto& rule : o.bootReplies) {
            plan.addBootReply(rule);
        }
        for (const auto& rule : o.strays) {
            plan.addStray(rule);
        }
        for (const auto& rule : o.garbles) {
            plan.addGarble(rule);
        }
        for (const auto& rule : o.garblesRx) {
            plan.addGarbleRx(rule);
        }
    } catch (const std::invalid_argument& e) {
        error = e.what();
        return false;
    }
    plan.setBusy(static_cast<int>(std::min(o.busy, 1000u)));
    plan.setNoResync(o.noResync);
    return true;
}

bool installStopSignals(int pipeFds[2]) {
    if (::pipe2(pipeFds, O_NONBLOCK | O_CLOEXEC) != 0) {
        return false;
    }
    gStopPipe = pipeFds[1];
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    ::sigemptyset(&action.sa_mask);
    return ::sigaction(SIGTERM, &action, nullptr) == 0 &&
           ::sigaction(SIGINT, &action, nullptr) == 0;
}

} // namespace

int main(int argc, char** argv) {
    CLI::App app{"zelvo-sim: plays a chip's boot ROM and loader on a pseudo-terminal", "zelvo-sim"};
    Options o;
    addOptions(app, o);
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        app.exit(e);
        return kExitUsage;
    }

    FaultPlan faults;
    std::string error;
    if (!buildFaults(o, faults, error)) {
        return usageError(error);
    }
    const std::string chipdef = o.chipdef.empty() ? defaultChipDefinition() : o.chipdef;
    const auto chip = readChipProfile(chipdef, o.chip, error);
    if (!chip) {
        return usageError(error);
    }

    ChipSettings settings;
    settings.autoReset = o.autoReset;
    settings.anyRate = o.anyRate;
    settings.latency = std::chrono::milliseconds(o.latencyMs);
    settings.stallLimit = std::chrono::milliseconds(o.stallMs);
    if (!o.clock.empty()) {
        settings.forcedClock = chip->clockIndex(o.clock);
        if (!settings.forcedClock || *settings.forcedClock >= chip->bootRates.size()) {
            return usageError("clock " + o.clock + " is not an entry of " + chip->name +
                              "'s Clock list with a Baud rate");
        }
    }
    if (!o.expectLoader.empty()) {
        std::vector<std::uint8_t> loader;
        if (!readWholeFile(o.expectLoader, loader)) {
            return usageError("cannot read the loader file " + o.expectLoader);
        }
        settings.expectedLoader = std::move(loader);
    }

    FlashMemory flash(chip->layout);
    if (!o.flashFile.empty() && !flash.attachFile(o.flashFile, error)) {
        return usageError(error);
    }
    FrameLog log;
    if (!log.open(o.log, error)) {
        return usageError(error);
    }

    int stopPipe[2] = {-1, -1};
    if (!installStopSignals(stopPipe)) {
        std::fprintf(stderr, "zelvo-sim: cannot install the signal handlers: %s\n",
                     std::strerror(errno));
        return kExitFailure;
    }
    auto pty = PtyEndpoint::create(o.link, error);
    if (!pty) {
        std::fprintf(stderr, "zelvo-sim: %s\n", error.c_str());
        return kExitFailure;
    }

    LineSettings line;
    line.pace = o.pace;
    if (o.hangupAfter > 0) {
        line.hangupAfter = o.hangupAfter;
    }
    LineServer server(*pty, line, log);
    ChipModel model(*chip, settings, faults, flash, log, server);

    std::printf("ready %s\n", o.link.c_str());
    std::fflush(stdout);
    const LineServer::End end = server.run(model, stopPipe[0]);
    pty->close();

    int status = end == LineServer::End::Failed ? kExitFailure : 0;
    if (!flash.writeError().empty()) {
        std::fprintf(stderr, "zelvo-sim: %s\n", flash.writeError().c_str());
    }
    if (!flash.saveAll(error)) {
        std::fprintf(stderr, "zelvo-sim: %s\n", error.c_str());
        status = kExitFailure;
    }
    return status;
}
