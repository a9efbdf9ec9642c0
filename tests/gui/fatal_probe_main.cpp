// zelvo_gui_fatal_probe DIR: the window over DIR with a serial port that does not open, then a
// click on Download. The fatal report that follows must end the process from inside the window
// (status 1) after deleting the temporary files. Every box text goes to standard output; the
// run's own folder goes to standard error.

#include "app/writer_dialog.h"
#include "gui/gui_view.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fake_serial_port.h"

#include <QApplication>
#include <QPushButton>

#include <cstdio>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 2) {
        return 2;
    }
    zelvo::test::FakeClock clock;
    zelvo::test::FakeSerialPort port(clock);
    port.openResults = {zelvo::PortOpenError::NotFound};
    zelvo::DialogConfig config;
    config.programDir = std::string(argv[1]) + "/";
    config.portNamer = [](int) { return std::string("/dev/no-such-port"); };
    zelvo::gui::GuiView view(zelvo::Language::English);
    zelvo::WriterDialog dialog(view, clock, port, config);
    view.setPromptHandler([](const zelvo::gui::Prompt& prompt) -> std::optional<std::string> {
        std::printf("%s\n", prompt.text.c_str());
        return std::nullopt;
    });
    view.attach(dialog);
    dialog.initialize();
    // Files of this run, which the fatal report must take away with their folder; the folder's
    // path goes to standard error for the test to look at.
    for (const char* name : {"batch.bat", "_w_o_r_k.3", "_w_o_r_k.bin"}) {
        std::FILE* file = std::fopen(dialog.session().workFile(name).c_str(), "w");
        if (file != nullptr) {
            std::fclose(file);
        }
    }
    std::fprintf(stderr, "run folder: %s\n", dialog.session().WorkDir().c_str());
    view.window().show();
    view.window().button(zelvo::ControlId::Download)->click();
    // Not reached: the report ends the process.
    return 99;
}
