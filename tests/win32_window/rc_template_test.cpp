// The dialog resources of zelvo.exe (gui_win32/zelvo.rc) against the window's templates
// (gui/dialog_template.cpp), from which the Qt window is built: the same dialogs, captions and
// sizes, and in each the same controls in the same order (the tab order), with the same ids,
// kinds, texts (access keys included), places and styles. A control moved, renumbered or
// dropped in one of the two front ends shows here, without Wine.

#include "gui/dialog_template.h"
#include "platform/text.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using namespace zelvo;
using namespace zelvo::gui;

namespace {

struct RcControl {
    std::string text; ///< the text, or the icon's resource number
    int id = 0;
    std::string className;
    std::set<std::string> styles;
    DialogUnitRect rect;
};

struct RcDialog {
    int width = 0;
    int height = 0;
    std::string caption;
    int fontSize = 0;
    std::string fontName;
    std::vector<RcControl> controls;
};

/// (dialog id, language) to the dialog, for the statements zelvo.rc uses.
using RcDialogs = std::map<std::pair<int, Language>, RcDialog>;

/// A quoted resource text at the start of `rest` ("" stands for one quote); moves past it.
std::string quoted(std::string& rest) {
    rest = std::string(trimmed(rest));
    std::string text;
    std::size_t i = 1;
    for (; i < rest.size(); ++i) {
        if (rest[i] == '"') {
            if (i + 1 < rest.size() && rest[i + 1] == '"') {
                text.push_back('"');
                ++i;
                continue;
            }
            break;
        }
        text.push_back(rest[i]);
    }
    rest = rest.substr(i + 1);
    return text;
}

std::vector<std::string> commaFields(const std::string& text) {
    std::vector<std::string> fields;
    std::stringstream in(text);
    std::string field;
    while (std::getline(in, field, ',')) {
        fields.push_back(std::string(trimmed(field)));
    }
    return fields;
}

int idValue(const std::string& name) {
    if (name == "ZELVO_STATIC") {
        return kStaticId;
    }
    if (name == "IDOK") {
        return kAboutOkId;
    }
    return std::stoi(name);
}

RcControl parseControl(std::string rest) {
    RcControl c;
    rest = std::string(trimmed(rest));
    if (rest.front() == '"') {
        c.text = quoted(rest);
        rest = std::string(trimmed(rest)).substr(1); // the comma after the text
    } else {
        const auto comma = rest.find(',');
        c.text = std::string(trimmed(rest.substr(0, comma)));
        rest = rest.substr(comma + 1);
    }
    const auto comma = rest.find(',');
    c.id = idValue(std::string(trimmed(rest.substr(0, comma))));
    rest = rest.substr(comma + 1);
    c.className = quoted(rest);
    const std::vector<std::string> fields = commaFields(std::string(trimmed(rest)).substr(1));
    EXPECT_EQ(fields.size(), 5U) << "a CONTROL statement has styles, x, y, width, height";
    if (fields.size() != 5) {
        return c;
    }
    std::stringstream styles(fields[0]);
    std::string style;
    while (std::getline(styles, style, '|')) {
        c.styles.insert(std::string(trimmed(style)));
    }
    c.rect = {std::stoi(fields[1]), std::stoi(fields[2]), std::stoi(fields[3]),
              std::stoi(fields[4])};
    return c;
}

RcDialogs parseRc(const std::string& path) {
    std::ifstream in(path);
    EXPECT_TRUE(in) << path;
    RcDialogs dialogs;
    Language language = Language::English;
    RcDialog* current = nullptr;
    std::string line;
    while (std::getline(in, line)) {
        line = std::string(trimmed(line));
        if (line.rfind("LANGUAGE ", 0) == 0) {
            language = line.find("LANG_JAPANESE") != std::string::npos ? Language::Japanese
                                                                       : Language::English;
        } else if (const auto at = line.find(" DIALOGEX "); at != std::string::npos) {
            const int id = std::stoi(line.substr(0, at));
            const std::vector<std::string> box = commaFields(line.substr(at + 10));
            current = &dialogs[{id, language}];
            current->width = std::stoi(box.at(2));
            current->height = std::stoi(box.at(3));
        } else if (current != nullptr && line.rfind("CAPTION ", 0) == 0) {
            std::string rest = line.substr(8);
            current->caption = quoted(rest);
        } else if (current != nullptr && line.rfind("FONT ", 0) == 0) {
            const auto comma = line.find(',');
            current->fontSize = std::stoi(line.substr(5, comma - 5));
            std::string rest = line.substr(comma + 1);
            current->fontName = quoted(rest);
        } else if (current != nullptr && line.rfind("CONTROL ", 0) == 0) {
            current->controls.push_back(parseControl(line.substr(8)));
        } else if (line == "END") {
            current = nullptr;
        }
    }
    return dialogs;
}

const RcDialogs& resources() {
    static const RcDialogs dialogs = parseRc(ZELVO_WINDOW_RC);
    return dialogs;
}

/// The resource statement's class and kind style of a template control.
bool sameKind(const ControlTemplate& t, const RcControl& rc) {
    const auto has = [&rc](const char* style) { return rc.styles.count(style) != 0; };
    switch (t.kind) {
    case ControlKind::Label:
        return rc.className == "Static" && !has("SS_ICON");
    case ControlKind::Icon:
        return rc.className == "Static" && has("SS_ICON");
    case ControlKind::GroupBox:
        return rc.className == "Button" && has("BS_GROUPBOX");
    case ControlKind::PushButton:
        return rc.className == "Button" && (has("BS_PUSHBUTTON") || has("BS_DEFPUSHBUTTON"));
    case ControlKind::Edit:
        return rc.className == "Edit";
    case ControlKind::DropDownList:
        return rc.className == "ComboBox" && has("CBS_DROPDOWNLIST");
    case ControlKind::ProgressBar:
        return rc.className == "msctls_progress32";
    }
    return false;
}

struct Case {
    const char* name;
    int dialogId;
    Language language;
    const DialogTemplate& (*templateOf)(Language);
    int fontSize;
    const char* fontName;
};

void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

class RcTemplateTest : public ::testing::TestWithParam<Case> {};

TEST_P(RcTemplateTest, ResourceMatchesTheWindowsTemplate) {
    const Case& c = GetParam();
    const auto found = resources().find({c.dialogId, c.language});
    ASSERT_NE(found, resources().end()) << "dialog " << c.dialogId << " missing";
    const RcDialog& rc = found->second;
    const DialogTemplate& t = c.templateOf(c.language);
    EXPECT_EQ(rc.caption, t.caption);
    EXPECT_EQ(rc.width, t.width);
    EXPECT_EQ(rc.height, t.height);
    EXPECT_EQ(rc.fontSize, c.fontSize);
    EXPECT_EQ(rc.fontName, c.fontName);
    ASSERT_EQ(rc.controls.size(), t.controls.size());
    for (std::size_t i = 0; i < t.controls.size(); ++i) {
        const ControlTemplate& want = t.controls[i];
        const RcControl& got = rc.controls[i];
        SCOPED_TRACE("control " + std::to_string(i) + " (id " + std::to_string(want.id) + ", \"" +
                     want.text + "\")");
        EXPECT_TRUE(sameKind(want, got)) << got.className;
        if (want.kind == ControlKind::Icon) {
            // The template names the icon by its id; the resource statement shows the icon
            // resource of that number in a control without an id of its own.
            EXPECT_EQ(got.text, std::to_string(want.id));
            EXPECT_EQ(got.id, kStaticId);
        } else {
            EXPECT_EQ(got.text, want.text);
            EXPECT_EQ(got.id, want.id);
        }
        EXPECT_EQ(got.rect.x, want.rect.x);
        EXPECT_EQ(got.rect.y, want.rect.y);
        EXPECT_EQ(got.rect.width, want.rect.width);
        EXPECT_EQ(got.rect.height, want.rect.height);
        EXPECT_EQ(got.styles.count("WS_TABSTOP") != 0, (want.style & kTabStop) != 0);
        EXPECT_EQ(got.styles.count("BS_DEFPUSHBUTTON") != 0, (want.style & kDefaultButton) != 0);
        if (want.kind == ControlKind::Edit) {
            EXPECT_EQ(got.styles.count("ES_READONLY") != 0, (want.style & kReadOnly) != 0);
            EXPECT_EQ(got.styles.count("ES_CENTER") != 0, (want.style & kCentred) != 0);
        } else if (want.kind == ControlKind::PushButton || want.kind == ControlKind::GroupBox) {
            EXPECT_EQ(got.styles.count("BS_CENTER") != 0, (want.style & kCentred) != 0);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Dialogs, RcTemplateTest,
    ::testing::Values(
        Case{"MainWindowEnglish", 102, Language::English, &mainWindowTemplate, 14, "MS Sans Serif"},
        Case{"MainWindowJapanese", 102, Language::Japanese, &mainWindowTemplate, 14,
             "ＭＳ Ｐゴシック"},
        Case{"AboutBoxEnglish", 100, Language::English, &aboutBoxTemplate, 8, "MS Sans Serif"},
        Case{"AboutBoxJapanese", 100, Language::Japanese, &aboutBoxTemplate, 9, "ＭＳ Ｐゴシック"}),
    [](const ::testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

} // namespace
