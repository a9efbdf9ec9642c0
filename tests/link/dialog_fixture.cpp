#include "tests/link/dialog_fixture.h"

#include "platform/files.h"

#include <fstream>

namespace zelvo::test {

std::string ChipSection::text() const {
    std::string out = "[" + name + "]\r\n";
    const std::pair<const char*, const std::optional<std::string>*> keys[] = {
        {"LoadAddress", &loadAddress},
        {"StartAddress", &startAddress},
        {"EndAddress", &endAddress},
        {"FlashSize", &flashSize},
        {"Clock", &clock},
        {"Baud", &baud},
        {"Baud2", &baud2},
        {"DownloadFile", &downloadFile},
        {"DownloadOption", &downloadOption},
        {"BootSequence", &bootSequence},
        {"RunSequence", &runSequence}};
    for (const auto& [key, value] : keys) {
        // An empty string still writes its key, so the default baud2 gives "Baud2="; only nullopt
        // drops the line.
        if (value->has_value()) {
            out += std::string(key) + "=" + **value + "\r\n";
        }
    }
    return out;
}

ChipSection qk7010() {
    ChipSection chip;
    chip.name = "QK7010";
    chip.startAddress = "0xFC8000";
    // 0x8000 + 0x10000 + 0x8000 + 0x10000 for banks 0xFC to 0xFF, less than the span from start to
    // end address.
    chip.flashSize = "0x30000";
    return chip;
}

DialogTest::DialogTest() : previousDirectory_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir.path());
    view.onRepaint = [this] {
        // The chip reacts first, so a test's hook sees the line after that reaction.
        chip.afterRead();
        if (onRepaint) {
            onRepaint();
        }
    };
}

DialogTest::~DialogTest() {
    // The controller goes while the program directory is still current; the directory is left
    // before `dir` is destroyed.
    dialog_.reset();
    std::error_code ignored;
    std::filesystem::current_path(previousDirectory_, ignored);
}

void DialogTest::start(const std::vector<ChipSection>& sections, int cpu, int speed) {
    std::string chipDef;
    for (const ChipSection& s : sections) {
        chipDef += s.text();
    }
    dir.write("CHIPDEF.INI", chipDef);
    dir.write("datafile.txt", "[Recent]\r\nCPU=" + std::to_string(cpu) + "\r\nRATE=" +
                                  std::to_string(speed) + "\r\nCOM=0\r\nWrite File=\r\n");
    DialogConfig config;
    config.programDir = dir.dir();
    config.portNamer = [](int n) { return "fake-COM" + std::to_string(n); };
    // Runs last, so an override can replace any default above.
    adjustConfig(config);
    dialog_ = std::make_unique<WriterDialog>(dialogView(), dialogClock, dialogPort(), config);
    dialog_->initialize();
}

void DialogTest::connect() {
    // A failed ASSERT leaves only connect(); the calling test goes on.
    ASSERT_EQ(session().link().Open(1, 115200), 0);
    chip.attachToLoader();
    port.written.clear();
    port.writeSizes.clear();
}

std::optional<int> DialogTest::endStatus(const std::function<void()>& operation) {
    try {
        operation();
    } catch (const ProcessEnded& ended) {
        return ended.status;
    }
    return std::nullopt;
}

bool DialogTest::useCurrentImage(const std::vector<std::uint8_t>& image) {
    // One data record in the flash: a write file without any is refused before the image.
    const std::string writePath =
        dir.write("prog.mhx", "S00600004844521B\r\nS208FF000001020304EE\r\nS804000000FB\r\n");
    dialog_->controls().writeFile = writePath;
    dialog_->WriteFilePath = writePath;
    session().ImagePath.clear();
    session().ImageIsCurrent(); // finds the write file and names its image
    if (session().ImagePath.empty()) {
        return false;
    }
    {
        std::ofstream out(session().ImagePath, std::ios::binary);
        out.write(reinterpret_cast<const char*>(image.data()),
                  static_cast<std::streamsize>(image.size()));
    }
    std::filesystem::last_write_time(session().ImagePath,
                                     std::filesystem::last_write_time(writePath) +
                                         std::chrono::seconds(10));
    session().recordImageOrigin();
    return session().ImageIsCurrent();
}

std::vector<int> DialogTest::reportIds() const {
    std::vector<int> ids;
    for (const auto& r : session().reports()) {
        ids.push_back(r.id);
    }
    return ids;
}

} // namespace zelvo::test
