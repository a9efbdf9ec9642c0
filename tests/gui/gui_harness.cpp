#include "tests/gui/gui_harness.h"

#include <QPushButton>
#include <QTest>

#include <filesystem>
#include <fstream>

namespace zelvo::test {

void BootRomScript::operator()(std::uint8_t byte) {
    switch (stage_) {
    case Stage::Sync:
    case Stage::SecondSync:
        if (byte == 0x18) {
            port_.reply({0x11});
            stage_ = stage_ == Stage::Sync ? Stage::LoadFrame : Stage::Switch;
            frame_.clear();
        }
        break;
    case Stage::LoadFrame: {
        // 0x00, address (2), length (2), the loader, the checksum.
        frame_.push_back(byte);
        if (frame_.size() >= 5) {
            const std::size_t length = (std::size_t{frame_[3]} << 8) | frame_[4];
            if (frame_.size() == 5 + length + 1) {
                ++loadFrames_;
                port_.reply({0x01});
                stage_ = Stage::SecondSync;
            }
        }
        break;
    }
    case Stage::Switch:
        frame_.push_back(byte);
        if (frame_.size() == 5) {
            port_.reply({'1'});
            stage_ = Stage::Check;
        }
        break;
    case Stage::Check:
        if (byte == 0xE8) {
            port_.reply({'1'});
            stage_ = Stage::Done;
        }
        break;
    case Stage::Done:
        // The next download starts with the boot ROM again.
        if (byte == 0x18) {
            stage_ = Stage::Sync;
            (*this)(byte);
        }
        break;
    }
}

void copyProgramFiles(const std::filesystem::path& target) {
    namespace fs = std::filesystem;
    fs::create_directories(target);
    for (const auto& entry : fs::directory_iterator(programDirectory())) {
        const auto perms = entry.status().permissions();
        if (entry.is_regular_file() && (perms & fs::perms::owner_exec) == fs::perms::none &&
            !leftByARun(entry.path())) {
            fs::copy_file(entry.path(), target / entry.path().filename(),
                          fs::copy_options::overwrite_existing);
        }
    }
}

DialogConfig GuiHarness::config(Language language) {
    DialogConfig c;
    c.programDir = temp.dir();
    c.language = language;
    c.portNamer = [this](int portNumber) {
        const auto named = portDevices.find(portNumber);
        return named != portDevices.end() ? named->second
                                          : "/dev/fake-com" + std::to_string(portNumber);
    };
    c.portLister = [this] { return presentPorts; };
    return c;
}

GuiHarness::GuiHarness(Language language, const std::string& recent)
    : view(language), dialog(view, clock, port, config(language)) {
    copyProgramFiles(temp.path());
    if (!recent.empty()) {
        temp.write("datafile.txt", recent);
    }
    view.setPromptHandler([this](const gui::Prompt& prompt) -> std::optional<std::string> {
        if (onPrompt) {
            onPrompt(prompt);
        }
        switch (prompt.kind) {
        case gui::Prompt::Kind::Message:
            messages.push_back({prompt.text, prompt.icon});
            return std::nullopt;
        case gui::Prompt::Kind::OpenFile: {
            openRequests.push_back(*prompt.request);
            openDirectories.push_back(prompt.directory);
            if (openAnswers.empty()) {
                return std::nullopt;
            }
            auto answer = openAnswers.front();
            openAnswers.pop_front();
            return answer;
        }
        case gui::Prompt::Kind::SaveFile: {
            saveRequests.push_back(*prompt.request);
            saveDirectories.push_back(prompt.directory);
            if (saveAnswers.empty()) {
                return std::nullopt;
            }
            auto answer = saveAnswers.front();
            saveAnswers.pop_front();
            return answer;
        }
        case gui::Prompt::Kind::AboutBox:
            ++aboutBoxes;
            return std::nullopt;
        }
        return std::nullopt;
    });
    view.attach(dialog);
    dialog.initialize();
    view.sync();
}

GuiHarness::~GuiHarness() {
    dialog.shutdown();
    std::error_code ignored;
    std::filesystem::current_path(std::filesystem::temp_directory_path(), ignored);
}

void GuiHarness::showActive() {
    window().show();
    window().activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window()));
}

void GuiHarness::answerDownloads() {
    port.onWrite = [this](std::uint8_t byte) { bootRom(byte); };
}

bool GuiHarness::download() {
    answerDownloads();
    const std::size_t before = messages.size();
    QTest::mouseClick(button(ControlId::Download), Qt::LeftButton);
    return messages.size() == before + 1 && messages.back().text == " Download OK !!";
}

} // namespace zelvo::test
