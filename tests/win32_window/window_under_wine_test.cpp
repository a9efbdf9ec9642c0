// zelvo.exe under Wine on an Xvfb display of its own, against zelvo-sim on a pseudo-terminal
// that the prefix's COM1 names, in English and in Japanese. zelvo-window-probe.exe, a second
// Windows program in the same Wine session, reads and drives the window through its messages:
// the window opens with its title and the controls of template 102 in the state Disconnected;
// a click on Download makes the simulated chip's loader run and enables the operation buttons,
// a spoiled download warns and leaves them off, a port that cannot be used ends the process
// after its box; Search takes the file chosen in the file dialog, Copy writes the one named in
// the save dialog (which adds the default extension, or the chosen file type's: Intel HEX for
// .hex); Enter and Escape press nothing; the system menu's command opens the about box; every
// message box is wide enough for its whole caption; the close box ends the process cleanly;
// --help and --version print their text without opening the window. The view's own test program
// runs on the same display. A screenshot of the window is taken in each language
// (ZELVO_SCREENSHOT_DIR: where they go too).

#include "gui/dialog_template.h"
#include "messages/catalogue.h"
#include "ops/version.h"
#include "platform/text.h"
#include "tests/win32_window/wine_desktop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

using namespace zelvo;
using namespace zelvo::test;
namespace fs = std::filesystem;

namespace {

constexpr const char* kTitle = "Microcontroller with Zelvo";
constexpr int kAboutCommand = 0x0010;
/// WS_TABSTOP of a window's style.
constexpr unsigned long kTabStopStyle = 0x00010000UL;
/// The chip the simulator plays: the first section of CHIPDEF.INI.
constexpr const char* kChip = "EXAMPLE16";

/// What the probe printed, line by line, split at the first blank after the keyword.
struct ProbeOutput {
    std::vector<std::pair<std::string, std::string>> facts;
    std::string raw;

    bool has(const std::string& key) const {
        return std::any_of(facts.begin(), facts.end(),
                           [&key](const auto& fact) { return fact.first == key; });
    }
    /// The first fact `key`, or "" (the probe prints "error ..." when a step failed).
    std::string first(const std::string& key) const {
        for (const auto& [k, v] : facts) {
            if (k == key) {
                return v;
            }
        }
        return {};
    }
    std::vector<std::string> all(const std::string& key) const {
        std::vector<std::string> values;
        for (const auto& [k, v] : facts) {
            if (k == key) {
                values.push_back(v);
            }
        }
        return values;
    }
};

/// One child window as the probe saw it.
struct ShownControl {
    int id = 0;
    std::string className;
    unsigned long style = 0;
    int x = 0, y = 0, width = 0, height = 0;
    bool enabled = false;
    std::string text;
};

ShownControl parseControl(const std::string& line) {
    std::istringstream in(line);
    ShownControl c;
    std::string style;
    int enabled = 0;
    in >> c.id >> c.className >> style >> c.x >> c.y >> c.width >> c.height >> enabled;
    c.style = std::stoul(style, nullptr, 16);
    c.enabled = enabled != 0;
    std::getline(in, c.text);
    if (!c.text.empty() && c.text.front() == ' ') {
        c.text.erase(0, 1);
    }
    return c;
}

std::vector<ShownControl> controlsOf(const ProbeOutput& out) {
    std::vector<ShownControl> controls;
    for (const std::string& line : out.all("control")) {
        controls.push_back(parseControl(line));
    }
    return controls;
}

const ShownControl* find(const std::vector<ShownControl>& controls, int id) {
    for (const ShownControl& c : controls) {
        if (c.id == id) {
            return &c;
        }
    }
    return nullptr;
}

/// A text as the probe prints it: line feeds as "\\n", backslashes doubled.
std::string oneLine(const std::string& text) {
    std::string out;
    for (const char c : text) {
        out += c == '\n' ? std::string("\\n") : c == '\\' ? std::string("\\\\") : std::string(1, c);
    }
    return out;
}

/// A TITLE for the probe: bytes outside ASCII, and "%", as "%XX".
std::string probeTitle(const std::string& text) {
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x80 || c == '%') {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", byte);
            out += escaped;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

/// The message box line the probe prints for a report.
std::string boxLine(int id, Severity severity, Outcome outcome, Language language) {
    const ComposedMessage box = composeMessage(id, severity, outcome, language);
    return std::string(box.icon == MessageIcon::Information ? "information " : "warning ") +
           oneLine(box.text);
}

std::string languageName(Language language) {
    return language == Language::Japanese ? "ja" : "en";
}

/// The operation buttons and the COM list, which the button states switch.
constexpr int kOperationButtons[] = {1010, 1014, 1011, 1012, 1013};
constexpr int kComList = 1022;
constexpr int kAlwaysOn[] = {1018, 1020, 1021, 1008, 1015, 1019};

void expectDisconnected(const std::vector<ShownControl>& controls) {
    for (const int id : kOperationButtons) {
        const ShownControl* c = find(controls, id);
        ASSERT_NE(c, nullptr) << id;
        EXPECT_FALSE(c->enabled) << id;
    }
    for (const int id : kAlwaysOn) {
        const ShownControl* c = find(controls, id);
        ASSERT_NE(c, nullptr) << id;
        EXPECT_TRUE(c->enabled) << id;
    }
    ASSERT_NE(find(controls, kComList), nullptr);
    EXPECT_TRUE(find(controls, kComList)->enabled);
}

void expectConnected(const std::vector<ShownControl>& controls) {
    for (const int id : kOperationButtons) {
        const ShownControl* c = find(controls, id);
        ASSERT_NE(c, nullptr) << id;
        EXPECT_TRUE(c->enabled) << id;
    }
    for (const int id : kAlwaysOn) {
        const ShownControl* c = find(controls, id);
        ASSERT_NE(c, nullptr) << id;
        EXPECT_TRUE(c->enabled) << id;
    }
    ASSERT_NE(find(controls, kComList), nullptr);
    EXPECT_FALSE(find(controls, kComList)->enabled);
}

/// Every message box the probe saw showed its caption whole: it was as wide as its title bar
/// needs for "Zelvo", its buttons and its frame.
void expectWholeCaptions(const ProbeOutput& out) {
    const std::vector<std::string> captions = out.all("caption");
    EXPECT_EQ(captions.size(), out.all("box").size()) << out.raw;
    for (const std::string& caption : captions) {
        int width = 0;
        int needed = 0;
        std::istringstream(caption) >> width >> needed;
        EXPECT_GT(needed, 0) << out.raw;
        EXPECT_GE(width, needed) << out.raw;
    }
}

/// The width and height of a PNG file, from its header; {0, 0} for anything else.
std::pair<int, int> pngSize(const fs::path& file) {
    const std::string bytes = readFile(file);
    if (bytes.size() < 24 || bytes.compare(1, 3, "PNG") != 0) {
        return {0, 0};
    }
    const auto word = [&bytes](std::size_t at) {
        int value = 0;
        for (std::size_t i = 0; i < 4; ++i) {
            value = value * 256 + static_cast<unsigned char>(bytes[at + i]);
        }
        return value;
    };
    return {word(16), word(20)};
}

/// The main window's size in pixels as the dialog manager makes it from dialog units:
/// MulDiv(units, base, 4) across, MulDiv(units, base, 8) down. The base units are those that
/// give the client area's size, which is 236 by 125 units.
struct Units {
    double baseX = 0;
    double baseY = 0;
    int x(int units) const { return static_cast<int>(units * baseX / 4 + 0.5); }
    int y(int units) const { return static_cast<int>(units * baseY / 8 + 0.5); }
};

class WindowUnderWine : public ::testing::TestWithParam<Language> {
protected:
    static void SetUpTestSuite() {
        why_ = WineDesktop::whyItCannotRun();
        if (why_.empty()) {
            desktop_ = new WineDesktop();
        }
    }
    static void TearDownTestSuite() {
        delete desktop_;
        desktop_ = nullptr;
    }

    void SetUp() override {
        if (!why_.empty()) {
            if (std::getenv("ZELVO_REQUIRE_WINE") != nullptr) {
                FAIL() << why_;
            }
            GTEST_SKIP() << why_;
        }
        // The Windows program directory, copied: the window writes datafile.txt and works in it.
        program_ = temp_.path() / "bin";
        fs::create_directories(program_);
        for (const auto& entry : fs::directory_iterator(windowsProgramDirectory())) {
            if (entry.is_regular_file() && !leftByARun(entry.path())) {
                fs::copy_file(entry.path(), program_ / entry.path().filename());
            }
        }
        // The first chip, its first clock, COM1, and a write file of someone's.
        ASSERT_TRUE(writeFile(program_ / "datafile.txt", "[Recent]\r\nCPU=0\r\nRATE=0\r\nCOM=0\r\n"
                                                         "Write File=C:\\firmware\\blink.mhx\r\n"));
    }

    ProbeOutput probe(const std::vector<std::string>& steps) {
        // Output to a file, not a pipe: a Wine service that the run starts may hold a pipe
        // open long after the probe has ended.
        const fs::path facts = temp_.path() / ("probe-" + std::to_string(++probes_) + ".out");
        auto run = desktop_->start(windowsTestProgramDirectory() / "zelvo-window-probe.exe", steps,
                                   temp_.path(), GetParam(), facts);
        const int status = run->wait(std::chrono::seconds(180));
        ProbeOutput out;
        const std::string text = readFile(facts);
        out.raw = "probe status " + std::to_string(status) + ":\n" + text;
        std::istringstream in(text);
        std::string line;
        while (std::getline(in, line)) {
            const auto blank = line.find(' ');
            out.facts.emplace_back(line.substr(0, blank),
                                   blank == std::string::npos ? "" : line.substr(blank + 1));
        }
        return out;
    }

    std::unique_ptr<WineProcess> startWindow() {
        return desktop_->start(program_ / "zelvo.exe", {}, program_, GetParam(),
                               temp_.path() / "zelvo.log");
    }

    /// The main window's facts and its screenshot.
    ProbeOutput openWindow() {
        return probe({"window", kTitle, "90", "controls", "list", "1018", "list", "1020", "list",
                      "1022", "progress", "focus"});
    }

    static inline WineDesktop* desktop_ = nullptr;
    static inline std::string why_;
    TempDir temp_;
    fs::path program_;
    int probes_ = 0;
};

TEST_P(WindowUnderWine, OpensDownloadsShowsTheAboutBoxAndCloses) {
    const Language language = GetParam();
    Simulator sim(programDirectory(), temp_.path(), kChip, {"--any-rate"});
    desktop_->mapPort(1, sim.link());
    auto window = startWindow();

    // ---- The window as it opens ----
    const ProbeOutput opened = openWindow();
    ASSERT_NE(opened.first("window"), "") << opened.raw << readFile(temp_.path() / "zelvo.log");
    int left = 0, top = 0, width = 0, height = 0, clientWidth = 0, clientHeight = 0;
    std::istringstream(opened.first("window")) >> left >> top >> width >> height;
    std::istringstream(opened.first("client")) >> clientWidth >> clientHeight;
    const std::vector<ShownControl> controls = controlsOf(opened);

    // Template 102 of the language: every control in template order (the tab order), with its
    // id, text and place, at the dialog units of the window's font.
    const gui::DialogTemplate& layout = gui::mainWindowTemplate(language);
    Units units;
    units.baseX = clientWidth * 4.0 / layout.width;
    units.baseY = clientHeight * 8.0 / layout.height;
    ASSERT_EQ(controls.size(), layout.controls.size()) << opened.raw;
    for (std::size_t i = 0; i < controls.size(); ++i) {
        const gui::ControlTemplate& want = layout.controls[i];
        const ShownControl& got = controls[i];
        SCOPED_TRACE("control " + std::to_string(i) + " \"" + want.text + "\"");
        EXPECT_EQ(got.id, want.id);
        if (want.kind == gui::ControlKind::Label || want.kind == gui::ControlKind::PushButton ||
            want.kind == gui::ControlKind::GroupBox) {
            EXPECT_EQ(got.text, want.text);
        }
        EXPECT_EQ((got.style & kTabStopStyle) != 0, (want.style & gui::kTabStop) != 0);
        EXPECT_NEAR(got.x, units.x(want.rect.x), 1);
        EXPECT_NEAR(got.y, units.y(want.rect.y), 1);
        EXPECT_NEAR(got.width, units.x(want.rect.width), 1);
        if (want.kind != gui::ControlKind::DropDownList) {
            // A drop-down list's height in the template includes its dropped list.
            EXPECT_NEAR(got.height, units.y(want.rect.height), 1);
        }
    }
    expectDisconnected(controls);
    // The lists as the controller fills them; the chip's addresses.
    const std::vector<std::string> entries = opened.all("entry");
    ASSERT_FALSE(entries.empty()) << opened.raw;
    EXPECT_EQ(entries.front(), "1018 0 EXAMPLE16");
    EXPECT_EQ(opened.all("selection"), (std::vector<std::string>{"1018 0", "1020 0", "1022 0"}));
    EXPECT_NE(std::find(entries.begin(), entries.end(), "1022 0  COM1"), entries.end());
    EXPECT_NE(std::find(entries.begin(), entries.end(), "1022 3  COM4"), entries.end());
    ASSERT_NE(find(controls, 1005), nullptr);
    EXPECT_EQ(find(controls, 1005)->text, "FE0000H");
    EXPECT_EQ(find(controls, 1006)->text, "FFFFFFH");
    EXPECT_EQ(find(controls, 1007)->text, "020000H");
    EXPECT_EQ(opened.first("focus"), "1018");

    const fs::path shot = temp_.path() / ("screenshot-windows-" + languageName(language) + ".png");
    ASSERT_TRUE(desktop_->screenshot(left, top, width, height, shot));
    EXPECT_EQ(pngSize(shot), std::make_pair(width, height));
    if (const char* dir = std::getenv("ZELVO_SCREENSHOT_DIR"); dir != nullptr && *dir != '\0') {
        fs::copy_file(shot, fs::path(dir) / shot.filename(), fs::copy_options::overwrite_existing);
    }

    // ---- Download ----
    const ProbeOutput downloaded =
        probe({"window", kTitle, "30", "click", "1021", "box", "120", "controls", "progress"});
    EXPECT_EQ(downloaded.first("box"),
              boxLine(msg::DownloadName, Severity::Info, Outcome::Ok, language))
        << downloaded.raw;
    expectConnected(controlsOf(downloaded));
    EXPECT_EQ(downloaded.first("progress"), "0 8 0");
    expectWholeCaptions(downloaded);

    // ---- The about box from the system menu ----
    const std::string aboutCaption = gui::aboutBoxTemplate(language).caption;
    const ProbeOutput about =
        probe({"window", kTitle, "30", "syscommand", std::to_string(kAboutCommand), "dialog",
               probeTitle(aboutCaption), "30"});
    ASSERT_NE(about.first("dialog"), "") << about.raw;
    const std::vector<ShownControl> aboutControls = controlsOf(about);
    const gui::DialogTemplate& aboutLayout = gui::aboutBoxTemplate(language);
    ASSERT_EQ(aboutControls.size(), aboutLayout.controls.size()) << about.raw;
    EXPECT_EQ(aboutControls[1].text, aboutLayout.controls[1].text);
    const ShownControl* version = find(aboutControls, gui::kAboutVersionId);
    if (language == Language::Japanese) {
        // Read from the version resource, which CMake filled with the project's numbers.
        ASSERT_NE(version, nullptr);
        EXPECT_EQ(version->text, versionLine());
    } else {
        EXPECT_EQ(version, nullptr);
    }

    // ---- The close box ends the process; its working files go with it ----
    const ProbeOutput closed = probe({"window", kTitle, "30", "close", "60"});
    EXPECT_TRUE(closed.has("closed")) << closed.raw;
    EXPECT_EQ(window->wait(std::chrono::seconds(60)), 0);
    EXPECT_TRUE(runFolders(program_).empty());
    EXPECT_NE(readFile(program_ / "datafile.txt").find("CPU=0"), std::string::npos);
}

TEST_P(WindowUnderWine, SpoiledDownloadWarnsAndLeavesTheButtonsOff) {
    Simulator sim(programDirectory(), temp_.path(), kChip,
                  {"--any-rate", "--boot-reply", "check=0x32"});
    desktop_->mapPort(1, sim.link());
    auto window = startWindow();
    const ProbeOutput out = probe({"window", kTitle, "90", "click", "1021", "box", "120",
                                   "controls", "focus", "close", "60"});
    EXPECT_EQ(out.first("box"),
              boxLine(msg::DownloadError, Severity::Error, Outcome::None, GetParam()))
        << out.raw;
    expectDisconnected(controlsOf(out));
    EXPECT_TRUE(out.has("closed")) << out.raw;
    // A failed download gives the CPU list the focus.
    EXPECT_EQ(out.first("focus"), "1018");
    EXPECT_EQ(window->wait(std::chrono::seconds(60)), 0);
}

TEST_P(WindowUnderWine, PortThatCannotBeUsedEndsTheProcessAfterItsBox) {
    // COM1 names a device that is not there: opening or setting up the port fails, which is
    // fatal.
    desktop_->mapPort(1, temp_.path() / "no-such-tty");
    auto window = startWindow();
    const ProbeOutput out = probe({"window", kTitle, "90", "click", "1021", "box", "120"});
    const std::string box = out.first("box");
    const std::string appendix =
        oneLine(std::string(catalogueText(msg::FatalAppendix, GetParam())));
    EXPECT_EQ(box.rfind("warning ERROR !!\\n", 0), 0U) << out.raw;
    EXPECT_TRUE(box.size() > appendix.size() &&
                box.compare(box.size() - appendix.size(), appendix.size(), appendix) == 0)
        << out.raw;
    // The fatal report's own ending: no close of the window, status 1, nothing left behind.
    EXPECT_EQ(window->wait(std::chrono::seconds(60)), 1);
    EXPECT_TRUE(runFolders(program_).empty());
}

TEST_P(WindowUnderWine, EnterPressesNoButtonAndEscapeClosesNothing) {
    // No chip on COM1: a download that started would end the process with its box.
    desktop_->mapPort(1, temp_.path() / "no-such-tty");
    auto window = startWindow();
    constexpr const char* kEnter = "13";
    constexpr const char* kEscape = "27";
    const ProbeOutput out =
        probe({"window", kTitle,   "90",    "focus-to", "1021",  "focus", "key",  "1021",  kEnter,
               "key",    "1021",   kEscape, "focus-to", "1008",  "key",   "1008", kEscape, "no-box",
               "3",      "window", kTitle,  "5",        "focus", "close", "60"});
    EXPECT_EQ(out.all("focus"), (std::vector<std::string>{"1021", "1008"})) << out.raw;
    EXPECT_TRUE(out.has("no-box")) << out.raw;
    EXPECT_TRUE(out.has("closed")) << out.raw;
    EXPECT_EQ(window->wait(std::chrono::seconds(60)), 0);
}

TEST_P(WindowUnderWine, CopySavesTheChipsRangeInTheFileNamedInTheSaveDialog) {
    Simulator sim(programDirectory(), temp_.path(), kChip, {"--any-rate"});
    desktop_->mapPort(1, sim.link());
    auto window = startWindow();
    // A name without an extension: the dialog adds the default one.
    std::string named = "Z:" + (temp_.path() / "copied").string();
    std::replace(named.begin(), named.end(), '/', '\\');
    const ProbeOutput out =
        probe({"window", kTitle, "90", "click", "1021", "box", "120", "click", "1013", "file",
               probeTitle(named), "60", "box", "300", "close", "60"});
    EXPECT_EQ(out.all("box"),
              (std::vector<std::string>{
                  boxLine(msg::DownloadName, Severity::Info, Outcome::Ok, GetParam()),
                  boxLine(msg::CopyName, Severity::Info, Outcome::Ok, GetParam())}))
        << out.raw;
    expectWholeCaptions(out);
    EXPECT_EQ(window->wait(std::chrono::seconds(60)), 0);
    const std::string copied = readFile(temp_.path() / "copied.mhx");
    EXPECT_EQ(copied.rfind("S00700005A4C3437E7\r\n", 0), 0U) << copied.substr(0, 80);
    const std::string end = "S804000000FB\r\n";
    EXPECT_TRUE(copied.size() > end.size() &&
                copied.compare(copied.size() - end.size(), end.size(), end) == 0);
}

TEST_P(WindowUnderWine, CopyWritesIntelHexWhenThatTypeIsChosenInTheSaveDialog) {
    Simulator sim(programDirectory(), temp_.path(), kChip, {"--any-rate"});
    desktop_->mapPort(1, sim.link());
    auto window = startWindow();
    // A name without an extension, the third file type: the name gets ".hex" and Copy writes
    // Intel HEX.
    std::string named = "Z:" + (temp_.path() / "copied").string();
    std::replace(named.begin(), named.end(), '/', '\\');
    const ProbeOutput out =
        probe({"window", kTitle, "90", "click", "1021", "box", "120", "click", "1013", "file-type",
               "3", "file", probeTitle(named), "60", "box", "300", "close", "60"});
    EXPECT_EQ(out.all("box").size(), 2U) << out.raw;
    EXPECT_EQ(window->wait(std::chrono::seconds(60)), 0);
    EXPECT_FALSE(fs::exists(temp_.path() / "copied.mhx"));
    const std::string copied = readFile(temp_.path() / "copied.hex");
    EXPECT_EQ(copied.rfind(":02000004", 0), 0U) << copied.substr(0, 80);
    const std::string end = ":00000001FF\r\n";
    EXPECT_TRUE(copied.size() > end.size() &&
                copied.compare(copied.size() - end.size(), end.size(), end) == 0);
}

TEST_P(WindowUnderWine, SearchTakesTheChosenFileAndRemembersIt) {
    const fs::path chosen = temp_.path() / "firmware" / "demo.mhx";
    fs::create_directories(chosen.parent_path());
    fs::copy_file(fs::path(ZELVO_SOURCE_DIR) / "resources" / "examples" / "demo.mhx", chosen);
    std::string windowsPath = "Z:" + chosen.string();
    std::replace(windowsPath.begin(), windowsPath.end(), '/', '\\');
    auto window = startWindow();
    const ProbeOutput out = probe({"window", kTitle, "90", "click", "1015", "file",
                                   probeTitle(windowsPath), "60", "controls", "close", "60"});
    ASSERT_TRUE(out.has("file-dialog")) << out.raw;
    const std::vector<ShownControl> controls = controlsOf(out);
    ASSERT_NE(find(controls, 1008), nullptr) << out.raw;
    // The field shows the path in capitals (an upper-case field); the path itself keeps its case.
    EXPECT_EQ(find(controls, 1008)->text, oneLine(upperCase(windowsPath)));
    EXPECT_TRUE(out.has("closed")) << out.raw;
    EXPECT_EQ(window->wait(std::chrono::seconds(60)), 0);
    std::istringstream recent(readFile(program_ / "datafile.txt"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(recent, line);) {
        lines.push_back(line.substr(0, line.find('\r')));
    }
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Write File=" + windowsPath), lines.end())
        << readFile(program_ / "datafile.txt");
}

TEST_P(WindowUnderWine, HelpAndVersionPrintAndEndWithoutOpeningTheWindow) {
    const std::string usage = std::string(catalogueText(msg::WindowUsage, GetParam())) + "\n";
    const std::string datafile = readFile(program_ / "datafile.txt");
    for (const auto& [argument, expected] :
         {std::pair<std::string, std::string>{"--help", usage},
          std::pair<std::string, std::string>{"--version", versionLine() + "\n"}}) {
        // Standard output redirected to a file, as a script has it: the text goes there.
        const fs::path out = temp_.path() / ("zelvo" + argument + ".out");
        auto run = desktop_->start(program_ / "zelvo.exe", {argument}, program_, GetParam(), out);
        // An open window would wait to be closed.
        EXPECT_EQ(run->wait(std::chrono::seconds(60)), 0) << argument << ": " << readFile(out);
        const std::string text = readFile(out);
        EXPECT_NE(text.find(expected), std::string::npos) << argument << ": " << text;
        // The Qt window's note on Qt's options is not this window's.
        EXPECT_EQ(text.find("-platform"), std::string::npos) << text;
    }
    EXPECT_EQ(readFile(program_ / "datafile.txt"), datafile) << "the window's start-up ran";
}

TEST_P(WindowUnderWine, ViewTestsPassInTheirOwnProcess) {
    // zelvo_win32_view_tests.exe: the view in the process that shows it, on this display, its
    // cases of the language that Wine's locale gives.
    const fs::path log = temp_.path() / "view-tests.out";
    auto run =
        desktop_->start(windowsTestProgramDirectory() / "zelvo_win32_view_tests.exe",
                        {"--gtest_filter=*/" +
                         std::string(GetParam() == Language::Japanese ? "Japanese" : "English")},
                        temp_.path(), GetParam(), log);
    EXPECT_EQ(run->wait(std::chrono::seconds(120)), 0) << readFile(log);
    const std::string report = readFile(log);
    EXPECT_NE(report.find("[  PASSED  ]"), std::string::npos) << report;
    EXPECT_EQ(report.find("[  PASSED  ] 0 tests"), std::string::npos) << report;
}

INSTANTIATE_TEST_SUITE_P(Languages, WindowUnderWine,
                         ::testing::Values(Language::English, Language::Japanese),
                         [](const ::testing::TestParamInfo<Language>& param) {
                             return param.param == Language::Japanese ? std::string("Japanese")
                                                                      : std::string("English");
                         });

} // namespace
