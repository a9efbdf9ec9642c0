// Fuzzes the host side of the line: the download, every loader command, the data phases and
// the resynchronisation, each fed arbitrary replies by a fake link on a fake clock. A fatal
// report ends the "process" by throwing, which is caught here.

#include "app/writer_dialog.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fake_serial_port.h"
#include "tests/support/recording_view.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

using namespace zelvo;

struct Workspace {
    std::filesystem::path dir;
    std::string image;
    std::string writeFile;
    Workspace() {
        dir = std::filesystem::temp_directory_path() /
              ("zelvo-fuzz-protocol-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        std::ofstream(dir / "CHIPDEF.INI")
            << "[SMALL]\r\nLoadAddress=0x100\r\nStartAddress=0xFF0000\r\nEndAddress=0xFFFFFF\r\n"
               "FlashSize=65536\r\nClock=8MHz\r\nBaud=9600\r\nBaud2=\r\nDownloadFile=L.BIN\r\n";
        std::ofstream(dir / "L.BIN") << "loader";
        writeFile = (dir / "prog.mhx").string();
        std::ofstream(writeFile) << "S9030000FC\r\n";
        image = (dir / "prog.BIN").string();
        std::string bytes(65536, '\xFF');
        for (std::size_t i = 0; i < bytes.size(); i += 4099) {
            bytes[i] = static_cast<char>(i);
        }
        std::ofstream(image, std::ios::binary) << bytes;
        // The image must be newer than the write file to be reused without a conversion.
        std::filesystem::last_write_time(writeFile, std::filesystem::last_write_time(image) -
                                                        std::chrono::hours(1));
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Workspace ws;
    if (size < 2) {
        return 0;
    }
    test::FakeClock clock;
    test::FakeSerialPort port(clock);
    test::RecordingView view;
    DialogConfig config;
    config.programDir = ws.dir.string() + "/";
    config.portNamer = [](int) { return std::string("/dev/fake"); };
    WriterDialog dialog(view, clock, port, config);
    dialog.initialize();
    dialog.controls().writeFile = ws.writeFile;
    dialog.ReadControls();
    // What a button hands the session when its operation starts.
    dialog.session().select(dialog.selection());

    // The image is the write file's, as a conversion would have recorded it.
    dialog.session().ImagePath = ws.image;
    static const bool recorded = dialog.session().recordImageOrigin();
    if (!recorded) {
        __builtin_trap();
    }

    // Replies: every input byte after the first two is one byte from the chip, sent as the
    // host's next byte goes out (input waiting before a frame is dropped, so nothing may be
    // queued ahead); the second byte puts a failing read at that position when it is odd.
    const std::size_t failAt = data[1] % 2 == 1 ? data[1] / 2 : SIZE_MAX;
    std::size_t next = 2;
    port.onWrite = [&](std::uint8_t) {
        if (next < size) {
            if (next - 2 == failAt) {
                port.failRead();
            }
            port.reply({data[next++]});
        }
    };
    port.open("/dev/fake", 19200);
    try {
        switch (data[0] % 8) {
        case 0:
            dialog.session().RunDownload(false);
            break;
        case 1:
            dialog.session().RunErase(false);
            break;
        case 2:
            dialog.session().RunBlankCheck(data[0] & 0x80);
            break;
        case 3:
            dialog.session().ImagePath = ws.image;
            dialog.session().RunWriteVerify(false);
            break;
        case 4:
            dialog.session().RunReadCompare();
            break;
        case 5:
            dialog.session().copyRange((ws.dir / "copy.mhx").string(), 0xFF0000,
                                       0xFF0000 + data[1] * 256U);
            break;
        case 6:
            dialog.session().protocol().Resync();
            break;
        default:
            dialog.session().RunAuto();
            break;
        }
    } catch (const test::ProcessEnded&) {
        // A fatal report: the files must be closed and the link down.
        if (port.isOpen() || dialog.session().imageFile.isOpen() ||
            dialog.session().readBackWriteFile.isOpen()) {
            __builtin_trap();
        }
    }
    return 0;
}
