// The Win32 serial port through a stand-in for the Win32 calls: the name it opens and how, the
// line settings and time-outs it asks the driver for, RTS around sending where the driver
// refuses to toggle it, and what each failure of the driver becomes. No test under Wine could
// see the line's rate or RTS: Wine takes the settings without passing them to a pty.

#include "platform/win32/serial_port_win32.h"
#include "tests/platform/comm_api_fake.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace zelvo::test {
namespace {

using Calls = std::vector<std::string>;

// Tests send requests to a port built over a recording fake, then compare what reached it: the log
// of calls, the line settings asked for in order, and the bytes written. Fields of the fake choose
// how the driver behaves. They stay set until changed, so a test may let the open succeed and make
// a later request fail. Calls made while getting ready are read off the log first, so that the
// next look shows just the step under test. The same port is opened again and again in several
// tests, which also checks that one connection leaves nothing behind for the next.
class Win32SerialPortTest : public ::testing::Test {
protected:
    PortOpenError open(std::uint32_t rate = 9600, const std::string& device = "COM3") {
        return port->open(device, rate);
    }
    bool write(const std::string& bytes) {
        return port->write(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    }
    // The buffer is sized to the request and zeroed first, so a byte left by an earlier read
    // cannot satisfy a check. It holds the latest read only.
    PortReadResult read(std::size_t count) {
        buffer.assign(count, 0);
        return port->read(buffer.data(), count);
    }
    /// The calls made since the last look.
    Calls newCalls() {
        // Copies the log from the mark to its end, then moves the mark there. The log itself is
        // left whole, so a test can still look at its last entry. It must not be cleared or
        // shortened, or the mark would lie past its end; the lists of settings and of written
        // bytes have no such mark and may be cleared.
        Calls made(api.calls.begin() + static_cast<std::ptrdiff_t>(seen), api.calls.end());
        seen = api.calls.size();
        return made;
    }

    // Declared before the port, so it is destroyed after it: the port works on this very object,
    // and changes a test makes here after the port was built take effect.
    CommApiFake api;
    std::unique_ptr<SerialPort> port = win32::makeSerialPortOver(api);
    std::vector<std::uint8_t> buffer;
    std::size_t seen = 0;
};

TEST_F(Win32SerialPortTest, OpensThePortAloneThroughTheDeviceNamespace) {
    // Without the C++ escapes, the first name becomes \\.\COM3. A name that already has the prefix
    // goes through without a second one, and letter case is kept: com12 is not turned into COM12.
    const std::pair<const char*, const char*> cases[] = {
        {"COM3", "\\\\.\\COM3"},
        {"com12", "\\\\.\\com12"}, // COM10 and beyond exist only there
        {"\\\\.\\COM7", "\\\\.\\COM7"},
        {"\\\\.\\CNCA0", "\\\\.\\CNCA0"}, // a port with a name of its own
    };
    for (const auto& [device, name] : cases) {
        ASSERT_EQ(open(9600, device), PortOpenError::Ok) << device;
        EXPECT_EQ(api.openedName, name);
        EXPECT_EQ(api.openedAccess, static_cast<DWORD>(GENERIC_READ | GENERIC_WRITE));
        EXPECT_EQ(api.openedShareMode, 0U) << "exclusive: no other program may open it meanwhile";
        EXPECT_EQ(api.openedDisposition, static_cast<DWORD>(OPEN_EXISTING));
        port->close();
        EXPECT_TRUE(api.closed);
        EXPECT_FALSE(port->isOpen());
    }
}

TEST_F(Win32SerialPortTest, AsksForARawEightNOneLineWithoutFlowControlAtTheRate) {
    // The last two rates have no CBR_ constant in the Windows headers: the rate goes to the driver
    // as a plain number, not looked up in a list.
    for (const std::uint32_t rate : {9600U, 38400U, 115200U, 250000U, 1000000U}) {
        ASSERT_EQ(open(rate), PortOpenError::Ok) << rate;
        ASSERT_FALSE(api.statesAsked.empty());
        // The list grows with each pass, so the latest request is the one for this rate. The
        // reference points into the list and is used up before the next open can add to it.
        const DCB& dcb = api.statesAsked.back();
        EXPECT_EQ(dcb.DCBlength, sizeof(DCB));
        EXPECT_EQ(dcb.BaudRate, rate);
        EXPECT_EQ(dcb.ByteSize, 8);
        EXPECT_EQ(dcb.Parity, NOPARITY);
        EXPECT_EQ(dcb.StopBits, ONESTOPBIT);
        EXPECT_TRUE(dcb.fBinary);
        EXPECT_FALSE(dcb.fParity);
        EXPECT_FALSE(dcb.fOutxCtsFlow);
        EXPECT_FALSE(dcb.fOutxDsrFlow);
        EXPECT_FALSE(dcb.fDsrSensitivity);
        EXPECT_FALSE(dcb.fOutX);
        EXPECT_FALSE(dcb.fInX);
        EXPECT_FALSE(dcb.fErrorChar);
        EXPECT_FALSE(dcb.fNull) << "a NUL byte is data";
        EXPECT_FALSE(dcb.fAbortOnError);
        EXPECT_EQ(dcb.fDtrControl, static_cast<DWORD>(DTR_CONTROL_ENABLE));
        EXPECT_EQ(dcb.fRtsControl, static_cast<DWORD>(RTS_CONTROL_TOGGLE));
        port->close();
    }
}

TEST_F(Win32SerialPortTest, AOneByteReadGivesUpAfter200MillisecondsOfSilence) {
    ASSERT_EQ(open(), PortOpenError::Ok);
    ASSERT_TRUE(api.timeouts.has_value());
    const COMMTIMEOUTS& t = *api.timeouts;
    // With the multiplier of 100 checked below, the constant has to be 100 as well: 100 * 1 + 100
    // = 200. The total grows with the request, so a read of 3 bytes may wait up to 400 ms.
    EXPECT_EQ(t.ReadTotalTimeoutMultiplier * 1 + t.ReadTotalTimeoutConstant, 200U);
    // A longer read ends 100 ms after the last byte, and not before the first has come: an
    // interval of MAXDWORD with both totals zero would return at once instead.
    EXPECT_EQ(t.ReadIntervalTimeout, 100U);
    EXPECT_EQ(t.ReadTotalTimeoutMultiplier, 100U);
    // A write on a stuck line ends too.
    EXPECT_EQ(t.WriteTotalTimeoutMultiplier, 100U);
    // One byte gets 200 ms, and a 512-byte write 100 * 512 + 100 = 51300 ms.
    EXPECT_EQ(t.WriteTotalTimeoutConstant, 100U);
}

TEST_F(Win32SerialPortTest, WhereTheDriverTogglesRtsNothingElseMovesIt) {
    ASSERT_EQ(open(), PortOpenError::Ok);
    EXPECT_EQ(newCalls(), (Calls{"open \\\\.\\COM3", "purge rx tx rx-abort tx-abort"}))
        << "nothing from before the session counts";
    // Queued after the open, because the purge made there discards whatever input is waiting.
    api.input = "\x11";
    ASSERT_TRUE(write("ab"));
    const PortReadResult got = read(1);
    EXPECT_TRUE(got.ok);
    EXPECT_EQ(got.count, 1U);
    EXPECT_EQ(buffer[0], 0x11);
    // No flush either: with the driver moving RTS, the port has no reason to wait for the bytes to
    // leave before it reads.
    EXPECT_EQ(newCalls(), (Calls{"write ab", "read 1"}));
}

TEST_F(Win32SerialPortTest, WhenTheDriverRefusesToggleRtsIsRaisedAroundSending) {
    // Wine on a pseudo-terminal answers ERROR_NOT_SUPPORTED (50); other drivers
    // ERROR_INVALID_PARAMETER (87).
    for (const DWORD refusal : {DWORD{ERROR_NOT_SUPPORTED}, DWORD{ERROR_INVALID_PARAMETER}}) {
        SCOPED_TRACE(refusal);
        api.refuseToggleWith = refusal;
        // Emptied in each pass so that index 0 is this open's request with toggle and index 1 the
        // one without it.
        api.statesAsked.clear();
        ASSERT_EQ(open(19200), PortOpenError::Ok);
        ASSERT_EQ(api.statesAsked.size(), 2U);
        DCB withoutToggle = api.statesAsked[1];
        EXPECT_EQ(withoutToggle.fRtsControl, static_cast<DWORD>(RTS_CONTROL_DISABLE));
        // Apart from RTS, the same line as the first request.
        withoutToggle.fRtsControl = api.statesAsked[0].fRtsControl;
        // The copy has had its one permitted difference undone, so comparing the raw bytes covers
        // every other field, the reserved ones included.
        EXPECT_EQ(std::memcmp(&withoutToggle, &api.statesAsked[0], sizeof(DCB)), 0);
        EXPECT_EQ(api.state.BaudRate, 19200U);
        EXPECT_EQ(newCalls(),
                  (Calls{"open \\\\.\\COM3", "purge rx tx rx-abort tx-abort", "CLRRTS"}))
            << "the line starts idle";

        // Up before the first byte, down after the last has left, before the reply is read.
        ASSERT_TRUE(write("ab"));
        ASSERT_TRUE(write("c"));
        EXPECT_TRUE(read(1).ok);
        EXPECT_TRUE(read(1).ok);
        ASSERT_TRUE(write("d"));
        EXPECT_TRUE(read(2).ok);
        // RTS goes up for "ab" and is still up for "c", so it is not raised again. The first read
        // flushes and then drops it; the second finds it low and does neither. Writing "d" starts
        // the cycle anew. Dropping RTS before the flush would turn the line round while bytes were
        // still going out.
        EXPECT_EQ(newCalls(), (Calls{"SETRTS", "write ab", "write c", "flush", "CLRRTS", "read 1",
                                     "read 1", "SETRTS", "write d", "flush", "CLRRTS", "read 2"}));
        port->close();
        // Takes the close out of the way, so the next pass sees its own open as the first call.
        newCalls();
    }
}

TEST_F(Win32SerialPortTest, ADriverWithoutRtsLeavesItAlone) {
    api.refuseToggleWith = ERROR_NOT_SUPPORTED;
    // This error means that the driver has no such function, which the port accepts: the open
    // succeeds, and later reads do not flush, since there is no line to drop.
    api.escapeError = ERROR_INVALID_FUNCTION;
    ASSERT_EQ(open(), PortOpenError::Ok);
    newCalls();
    ASSERT_TRUE(write("ab"));
    EXPECT_TRUE(read(1).ok);
    EXPECT_EQ(newCalls(), (Calls{"write ab", "read 1"}));
}

TEST_F(Win32SerialPortTest, ADeviceThatFailsToMoveRtsFailsTheRequest) {
    api.refuseToggleWith = ERROR_NOT_SUPPORTED;
    ASSERT_EQ(open(), PortOpenError::Ok);
    // Set after the open, which itself clears RTS through the same call. Unlike
    // ERROR_INVALID_FUNCTION, this error makes the request fail.
    api.escapeError = ERROR_GEN_FAILURE; // unplugged
    EXPECT_FALSE(write("ab"));
    // RTS is raised before the data is handed over, so when that fails not one byte goes out.
    EXPECT_EQ(api.written, "");
}

TEST_F(Win32SerialPortTest, EachFailureToOpenHasItsReason) {
    const std::pair<DWORD, PortOpenError> cases[] = {
        {ERROR_FILE_NOT_FOUND, PortOpenError::NotFound},
        {ERROR_PATH_NOT_FOUND, PortOpenError::NotFound},
        {ERROR_DEVICE_NOT_CONNECTED, PortOpenError::NotFound}, // the adapter was unplugged
        {ERROR_ACCESS_DENIED, PortOpenError::Busy},            // how Windows refuses a second open
        {ERROR_SHARING_VIOLATION, PortOpenError::Busy},
        {ERROR_GEN_FAILURE, PortOpenError::CannotOpen},
    };
    for (const auto& [error, expected] : cases) {
        // No close is needed between the passes: a failed open leaves the port closed and ready
        // for another try.
        api.createError = error;
        EXPECT_EQ(open(), expected) << error;
        EXPECT_FALSE(port->isOpen()) << error;
    }
}

TEST_F(Win32SerialPortTest, SettingsThatDoNotTakeLeaveThePortOpenWithTheirReason) {
    struct Case {
        const char* name;
        void (*setUp)(CommApiFake&);
        std::uint32_t rate;
        PortOpenError expected;
    };
    // The seven-bit case is separate from a failing SetCommState: the port also has to notice
    // settings that did not take. Rate 0 is refused though no failure is set in the fake.
    const Case cases[] = {
        {"GetCommState fails", [](CommApiFake& a) { a.getStateFails = true; }, 9600,
         PortOpenError::CannotReadSettings},
        {"SetCommState fails", [](CommApiFake& a) { a.setStateFails = true; }, 9600,
         PortOpenError::CannotApplySettings},
        {"SetCommTimeouts fails", [](CommApiFake& a) { a.timeoutsFail = true; }, 9600,
         PortOpenError::CannotApplySettings},
        {"the driver keeps 7 bits", [](CommApiFake& a) { a.keepsSevenBits = true; }, 9600,
         PortOpenError::CannotApplySettings},
        {"rate 0", [](CommApiFake&) {}, 0, PortOpenError::CannotApplySettings},
    };
    for (const Case& c : cases) {
        // A fake and a port of its own for each case, since failure switches stay on and would
        // spill into the next one.
        CommApiFake fresh;
        c.setUp(fresh);
        const std::unique_ptr<SerialPort> p = win32::makeSerialPortOver(fresh);
        EXPECT_EQ(p->open("COM1", c.rate), c.expected) << c.name;
        EXPECT_TRUE(p->isOpen()) << c.name << ": the link closes it";
        p->close();
        EXPECT_TRUE(fresh.closed) << c.name;
    }
}

TEST_F(Win32SerialPortTest, ReadsAndWritesTellATimeOutFromAFailure) {
    ASSERT_EQ(open(), PortOpenError::Ok);
    const PortReadResult silent = read(1);
    EXPECT_TRUE(silent.ok) << "a quiet line is no failure";
    EXPECT_EQ(silent.count, 0U);
    api.input = "xyz";
    // Five bytes asked for, three there: the read succeeds with a count of 3. Callers must go by
    // the count, as success alone does not mean that the buffer was filled.
    const PortReadResult some = read(5);
    EXPECT_TRUE(some.ok);
    EXPECT_EQ(some.count, 3U);

    api.writeTimesOut = true;
    EXPECT_TRUE(write("a")) << "a stuck line is no failure of the request";
    // Switched off before the error is set, so that the failure below has one cause only.
    api.writeTimesOut = false;
    api.writeError = ERROR_GEN_FAILURE;
    EXPECT_FALSE(write("a"));
    api.readError = ERROR_OPERATION_ABORTED;
    EXPECT_FALSE(read(1).ok);
}

TEST_F(Win32SerialPortTest, APieceTheDriverTakesInPartsIsSentWholeAndInOrder) {
    // A 512-byte data phase in one request, to a driver that takes 100 bytes per WriteFile.
    ASSERT_EQ(open(), PortOpenError::Ok);
    std::string piece(512, '\0');
    for (std::size_t i = 0; i < piece.size(); ++i) {
        // The second term keeps the pattern from repeating every 256 bytes: byte 0 is 0, while
        // byte 256 is 7 * 256 + 1, which is 1 as a byte. A part sent from the wrong place
        // therefore shows.
        piece[i] = static_cast<char>(i * 7 + i / 251);
    }
    api.writeTakes = 100;
    api.written.clear();
    newCalls();
    EXPECT_TRUE(write(piece));
    EXPECT_TRUE(api.written == piece) << "a part lost, doubled or out of order";
    const Calls calls = newCalls();
    const auto writes = std::count_if(calls.begin(), calls.end(), [](const std::string& call) {
        return call.rfind("write ", 0) == 0;
    });
    // 512 bytes in parts of 100 make five full parts and one of 12. Each further request has to
    // start where the last part ended.
    EXPECT_EQ(writes, 6) << "one request per part the driver took";
}

TEST_F(Win32SerialPortTest, DiscardingInputDropsOnlyWhatCameIn) {
    ASSERT_EQ(open(), PortOpenError::Ok);
    api.input = "old";
    newCalls();
    EXPECT_TRUE(port->discardInput());
    EXPECT_EQ(newCalls(), Calls{"purge rx"}) << "output still pending is not touched";
    EXPECT_EQ(read(3).count, 0U);
}

TEST_F(Win32SerialPortTest, PendingInputIsTheDriversInputQueue) {
    EXPECT_EQ(port->pendingInput(), 0U) << "closed";
    ASSERT_EQ(open(), PortOpenError::Ok);
    api.input = "abcd";
    newCalls();
    EXPECT_EQ(port->pendingInput(), 4U);
    EXPECT_EQ(newCalls(), Calls{"clear-error"}) << "asked without reading or waiting";
    EXPECT_EQ(read(3).count, 3U);
    EXPECT_EQ(port->pendingInput(), 1U);
    api.clearError = ERROR_GEN_FAILURE;
    // A failed query gives the same 0 as an empty queue or a closed port, so 0 does not prove that
    // the device is still there.
    EXPECT_EQ(port->pendingInput(), 0U) << "a device that cannot tell";
}

TEST_F(Win32SerialPortTest, AClosedPortRefusesEveryRequest) {
    EXPECT_FALSE(write("a"));
    EXPECT_FALSE(read(1).ok);
    EXPECT_FALSE(port->discardInput());
    ASSERT_EQ(open(), PortOpenError::Ok);
    port->close();
    port->close();
    EXPECT_FALSE(write("a"));
    EXPECT_FALSE(read(1).ok);
    EXPECT_FALSE(port->discardInput());
    // Had one of the refused requests reached the driver, its entry would stand last here instead.
    EXPECT_EQ(api.calls.back(), "close") << "closed once, touched no more";
}

// ---- Lines set for a board's reset and boot-mode pins ---------------------------------------

TEST_F(Win32SerialPortTest, ALineSetTakesRtsFromTheDriversToggleAndKeepsDtrWhereItWas) {
    ASSERT_EQ(open(), PortOpenError::Ok);
    newCalls();
    const std::size_t statesBefore = api.statesAsked.size();
    EXPECT_EQ(port->setModemLine(ModemLine::Dtr, false), ModemLineResult::Set);
    EXPECT_EQ(newCalls(), Calls{"CLRDTR"});
    EXPECT_EQ(api.statesAsked.size(), statesBefore) << "DTR needs no new line settings";

    // RTS needs new settings where DTR did not: as long as the driver toggles the line, it would
    // move it again with the next bytes sent. So toggle is switched off first, and then the line
    // is raised by a call of its own.
    EXPECT_EQ(port->setModemLine(ModemLine::Rts, true), ModemLineResult::Set);
    EXPECT_EQ(newCalls(), Calls{"SETRTS"});
    ASSERT_EQ(api.statesAsked.size(), statesBefore + 1);
    EXPECT_EQ(api.state.fRtsControl, static_cast<DWORD>(RTS_CONTROL_DISABLE)) << "no toggle";
    EXPECT_EQ(api.state.fDtrControl, static_cast<DWORD>(DTR_CONTROL_DISABLE))
        << "the new settings must not raise DTR again";
    EXPECT_EQ(api.state.BaudRate, 9600U);

    ASSERT_TRUE(write("ab"));
    EXPECT_TRUE(read(1).ok);
    EXPECT_EQ(newCalls(), (Calls{"write ab", "read 1"})) << "RTS no longer follows the bytes";

    // In place, the lines as they are: the last bytes leave first, the old rate's input goes.
    api.input = "zz";
    ASSERT_EQ(port->changeRate(38400), PortOpenError::Ok);
    // Output is flushed, not purged, so that bytes already accepted still leave at the old rate;
    // only the receive side is discarded.
    EXPECT_EQ(newCalls(), (Calls{"flush", "purge rx rx-abort"}));
    EXPECT_EQ(api.state.BaudRate, 38400U);
    EXPECT_EQ(api.state.fDtrControl, static_cast<DWORD>(DTR_CONTROL_DISABLE));
    // RTS was raised by a separate call while the settings said DISABLE. The new settings must say
    // ENABLE, or changing the rate would drop the line.
    EXPECT_EQ(api.state.fRtsControl, static_cast<DWORD>(RTS_CONTROL_ENABLE));
    EXPECT_EQ(api.state.ByteSize, 8);
    EXPECT_FALSE(api.state.fOutxCtsFlow);
    EXPECT_EQ(api.input, "");

    // The next connection starts as every connection does.
    port->close();
    ASSERT_EQ(open(), PortOpenError::Ok);
    EXPECT_EQ(api.state.fDtrControl, static_cast<DWORD>(DTR_CONTROL_ENABLE));
    EXPECT_EQ(api.state.fRtsControl, static_cast<DWORD>(RTS_CONTROL_TOGGLE));
}

TEST_F(Win32SerialPortTest, ALineSetStopsTheSoftwareToggleAfterTheBytesHaveLeft) {
    api.refuseToggleWith = ERROR_NOT_SUPPORTED;
    ASSERT_EQ(open(), PortOpenError::Ok);
    newCalls();
    ASSERT_TRUE(write("a"));
    EXPECT_EQ(port->setModemLine(ModemLine::Rts, false), ModemLineResult::Set);
    EXPECT_EQ(port->setModemLine(ModemLine::Dtr, true), ModemLineResult::Set);
    ASSERT_TRUE(write("b"));
    EXPECT_TRUE(read(1).ok);
    ASSERT_EQ(port->changeRate(19200), PortOpenError::Ok);
    // RTS is up from writing "a", so setting it low waits for that byte first. From then on RTS
    // belongs to the caller: "b" goes out without raising it, and the read neither flushes nor
    // drops it.
    EXPECT_EQ(newCalls(), (Calls{"SETRTS", "write a", "flush", "CLRRTS", "SETDTR", "write b",
                                 "read 1", "flush", "purge rx rx-abort"}));
    EXPECT_EQ(api.state.fRtsControl, static_cast<DWORD>(RTS_CONTROL_DISABLE));
    EXPECT_EQ(api.state.fDtrControl, static_cast<DWORD>(DTR_CONTROL_ENABLE));
}

TEST_F(Win32SerialPortTest, WhatADriverWithoutModemLinesOrAFailingOneAnswers) {
    ASSERT_EQ(open(), PortOpenError::Ok);
    api.escapeError = ERROR_INVALID_FUNCTION;
    EXPECT_EQ(port->setModemLine(ModemLine::Dtr, false), ModemLineResult::NoModemLines);
    api.escapeError = ERROR_GEN_FAILURE;
    EXPECT_EQ(port->setModemLine(ModemLine::Dtr, false), ModemLineResult::Failed);
    api.getStateFails = true;
    EXPECT_EQ(port->changeRate(19200), PortOpenError::CannotReadSettings);
    // The settings are read before they are changed, so reading has to work again for the
    // SetCommState failure to be reached.
    api.getStateFails = false;
    api.setStateFails = true;
    EXPECT_EQ(port->changeRate(19200), PortOpenError::CannotApplySettings);
    EXPECT_TRUE(port->isOpen());
    port->close();
    // A closed port answers Failed, not NoModemLines, which is kept for an open device whose
    // driver lacks the lines.
    EXPECT_EQ(port->setModemLine(ModemLine::Rts, true), ModemLineResult::Failed);
    EXPECT_EQ(port->changeRate(19200), PortOpenError::CannotApplySettings);
}

} // namespace
} // namespace zelvo::test
