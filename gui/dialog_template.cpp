#include "gui/dialog_template.h"

namespace zelvo::gui {
namespace {

DialogTemplate makeMainWindowTemplate(Language language) {
    const bool japanese = language == Language::Japanese;
    // The Japanese variant gives the CPU list more room for its font and the Speed list less.
    const int cpuWidth = japanese ? 56 : 52;
    const int speedWidth = japanese ? 36 : 52;
    constexpr unsigned kAddressField = kReadOnly | kCentred;
    DialogTemplate t;
    t.caption = "Microcontroller with Zelvo";
    t.width = 236;
    t.height = 125;
    t.controls = {
        {kStaticId, ControlKind::Label, "CPU", {4, 6, 16, 8}, kNoStyle},
        {1018, ControlKind::DropDownList, "", {20, 4, cpuWidth, 120}, kTabStop},
        {kStaticId, ControlKind::Label, "Speed", {76, 6, 21, 8}, kNoStyle},
        {1020, ControlKind::DropDownList, "", {96, 4, speedWidth, 44}, kTabStop},
        {1022, ControlKind::DropDownList, "", {152, 4, 32, 52}, kTabStop},
        {1021, ControlKind::PushButton, "Download(&D)", {188, 4, 44, 12}, kTabStop},
        {kStaticId, ControlKind::GroupBox, "Address Set", {4, 20, 228, 24}, kCentred},
        {kStaticId, ControlKind::Label, "Start", {8, 28, 20, 12}, kNoStyle},
        {1005, ControlKind::Edit, "", {32, 28, 36, 12}, kAddressField},
        {kStaticId, ControlKind::Label, "-- End", {72, 28, 24, 12}, kNoStyle},
        {1006, ControlKind::Edit, "", {104, 28, 36, 12}, kAddressField},
        {kStaticId, ControlKind::Label, "--> Bytes", {148, 28, 36, 12}, kNoStyle},
        {1007, ControlKind::Edit, "", {188, 28, 36, 12}, kAddressField},
        {kStaticId, ControlKind::Label, "Write File", {4, 52, 32, 12}, kNoStyle},
        {1008, ControlKind::Edit, "", {36, 52, 160, 12}, kTabStop},
        {1015, ControlKind::PushButton, "Search(&S)", {196, 52, 36, 12}, kTabStop | kCentred},
        {1010, ControlKind::PushButton, "Erase(&E)", {4, 72, 32, 12}, kTabStop},
        {1014, ControlKind::PushButton, "Blank Check(&B)", {40, 72, 56, 12}, kTabStop},
        {1011, ControlKind::PushButton, "Write + Verify(&W)", {100, 72, 60, 12}, kTabStop},
        {1012, ControlKind::PushButton, "Read + Compare(&R)", {164, 72, 68, 12}, kTabStop},
        {1019, ControlKind::PushButton, "Auto(&A)", {4, 92, 32, 12}, kTabStop},
        {kStaticId, ControlKind::Label, "Information", {80, 93, 38, 8}, kNoStyle},
        {1016, ControlKind::Edit, "", {120, 92, 112, 12}, kReadOnly},
        {1017, ControlKind::ProgressBar, "", {4, 112, 228, 6}, kNoStyle},
        {1013, ControlKind::PushButton, "Copy(&C)", {40, 92, 32, 12}, kTabStop},
    };
    return t;
}

constexpr const char* kNotice = "(c) 2026 The Zelvo developers. MIT License.";

DialogTemplate makeAboutBoxTemplate(Language language) {
    DialogTemplate t;
    if (language == Language::Japanese) {
        t.caption = "(C)情報";
        t.width = 190;
        t.height = 55;
        t.controls = {
            {kAboutIconId, ControlKind::Icon, "", {8, 8, 0, 0}, kNoStyle},
            {kStaticId,
             ControlKind::Label,
             "マイクロコントローラ用 Zelvo",
             {36, 8, 100, 8},
             kNoStyle},
            {kStaticId, ControlKind::Label, kNotice, {5, 36, 179, 8}, kNoStyle},
            {kAboutOkId,
             ControlKind::PushButton,
             "OK",
             {152, 8, 32, 14},
             kTabStop | kDefaultButton},
            {kAboutVersionId, ControlKind::Label, "", {72, 20, 70, 8}, kNoStyle},
        };
    } else {
        t.caption = "(C)information";
        t.width = 206;
        t.height = 55;
        t.controls = {
            {kAboutIconId, ControlKind::Icon, "", {15, 5, 0, 0}, kNoStyle},
            {kStaticId, ControlKind::Label, "Zelvo in microcontroller", {40, 10, 112, 8}, kNoStyle},
            {kStaticId, ControlKind::Label, kNotice, {8, 36, 192, 8}, kNoStyle},
            {kAboutOkId,
             ControlKind::PushButton,
             "OK",
             {156, 8, 32, 14},
             kTabStop | kDefaultButton},
        };
    }
    return t;
}

} // namespace

const ControlTemplate* DialogTemplate::find(int id) const {
    for (const ControlTemplate& c : controls) {
        if (c.id == id) {
            return &c;
        }
    }
    return nullptr;
}

const DialogTemplate& mainWindowTemplate(Language language) {
    static const DialogTemplate english = makeMainWindowTemplate(Language::English);
    static const DialogTemplate japanese = makeMainWindowTemplate(Language::Japanese);
    return language == Language::Japanese ? japanese : english;
}

const DialogTemplate& aboutBoxTemplate(Language language) {
    static const DialogTemplate english = makeAboutBoxTemplate(Language::English);
    static const DialogTemplate japanese = makeAboutBoxTemplate(Language::Japanese);
    return language == Language::Japanese ? japanese : english;
}

} // namespace zelvo::gui
