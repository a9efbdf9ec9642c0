// The window's layout from dialog units in both template variants, the styles of its controls,
// the about box, the window menu and the dialogs as they are built.

#include "tests/gui/gui_harness.h"

#include "gui/about_dialog.h"
#include "gui/app_icon.h"
#include "gui/dialog_units.h"
#include "messages/catalogue.h"
#include "ops/version.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

using namespace zelvo;
using namespace zelvo::gui;
using namespace zelvo::test;

Q_DECLARE_METATYPE(zelvo::Language)

namespace {

QStringList entriesOf(const ListControl& list) {
    QStringList entries;
    for (const std::string& e : list.entries) {
        entries.push_back(QString::fromStdString(e));
    }
    return entries;
}

void addLanguageRows() {
    QTest::addColumn<Language>("language");
    QTest::newRow("english") << Language::English;
    QTest::newRow("japanese") << Language::Japanese;
}

} // namespace

class LayoutTest : public QObject {
    Q_OBJECT

private slots:
    void dialogUnitsRoundLikeTheDialogManager_data();
    void dialogUnitsRoundLikeTheDialogManager();
    void windowIsFixedAtTheTemplateSize_data();
    void windowIsFixedAtTheTemplateSize();
    void controlsKeepTheirPlacesAndFitTheirTexts_data();
    void controlsKeepTheirPlacesAndFitTheirTexts();
    void listWidthsFollowTheVariant_data();
    void listWidthsFollowTheVariant();
    void controlsCarryTheTemplateIdsTextsAndStyles_data();
    void controlsCarryTheTemplateIdsTextsAndStyles();
    void variantUsesItsFont_data();
    void variantUsesItsFont();
    void aboutBox_data();
    void aboutBox();
    void windowMenuOpensTheAboutBox_data();
    void windowMenuOpensTheAboutBox();
    void windowMenuSetsAndClearsTheRecordFile_data();
    void windowMenuSetsAndClearsTheRecordFile();
    void fileDialogsAsRequested();
    void saveDialogGivesANameTheChosenFiltersExtension();
    void nameFiltersInQtsForm_data();
    void nameFiltersInQtsForm();
    void messageBoxHasCaptionIconAndOneButton();
    void messageBoxIsWideEnoughForItsCaption_data();
    void messageBoxIsWideEnoughForItsCaption();
    void windowHasTheApplicationIcon();
};

void LayoutTest::dialogUnitsRoundLikeTheDialogManager_data() {
    QTest::addColumn<int>("baseX");
    QTest::addColumn<int>("baseY");
    QTest::addColumn<int>("units");
    QTest::addColumn<int>("x");
    QTest::addColumn<int>("y");
    QTest::newRow("whole") << 6 << 13 << 8 << 12 << 13;
    QTest::newRow("half rounds up") << 6 << 13 << 4 << 6 << 7;         // 6.5 -> 7
    QTest::newRow("below half rounds down") << 7 << 13 << 1 << 2 << 2; // 1.75, 1.625
    QTest::newRow("window width") << 9 << 16 << 236 << 531 << 472;
    QTest::newRow("zero") << 9 << 16 << 0 << 0 << 0;
}

void LayoutTest::dialogUnitsRoundLikeTheDialogManager() {
    QFETCH(int, baseX);
    QFETCH(int, baseY);
    QFETCH(int, units);
    QFETCH(int, x);
    QFETCH(int, y);
    const DialogUnits du(baseX, baseY);
    QCOMPARE(du.toPixelsX(units), x);
    QCOMPARE(du.toPixelsY(units), y);
}

void LayoutTest::windowIsFixedAtTheTemplateSize_data() {
    addLanguageRows();
}

void LayoutTest::windowIsFixedAtTheTemplateSize() {
    QFETCH(Language, language);
    GuiHarness h(language);
    h.showActive();
    MainWindow& w = h.window();
    const DialogUnits& du = w.units();
    QVERIFY(du.baseX() > 0 && du.baseY() > 0);
    const QSize size(du.toPixelsX(236), du.toPixelsY(125));
    QCOMPARE(w.size(), size);
    QCOMPARE(w.minimumSize(), size);
    QCOMPARE(w.maximumSize(), size);
    QVERIFY(!w.windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
    QVERIFY(w.windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
    QVERIFY(w.windowFlags().testFlag(Qt::WindowCloseButtonHint));
}

void LayoutTest::controlsKeepTheirPlacesAndFitTheirTexts_data() {
    addLanguageRows();
}

void LayoutTest::controlsKeepTheirPlacesAndFitTheirTexts() {
    QFETCH(Language, language);
    GuiHarness h(language);
    h.showActive();
    MainWindow& w = h.window();
    const QRect inside = w.rect();
    for (QWidget* child : w.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (child->isWindow()) {
            continue; // the window menu
        }
        QVERIFY2(inside.contains(child->geometry()),
                 qPrintable(QStringLiteral("%1 at %2,%3 %4x%5 leaves the window")
                                .arg(child->objectName())
                                .arg(child->x())
                                .arg(child->y())
                                .arg(child->width())
                                .arg(child->height())));
    }
    // The top row from left to right.
    QVERIFY(h.list(ControlId::CpuList)->geometry().right() < h.list(ControlId::SpeedList)->x());
    QVERIFY(h.list(ControlId::SpeedList)->geometry().right() < h.list(ControlId::ComList)->x());
    QVERIFY(h.list(ControlId::ComList)->geometry().right() < h.button(ControlId::Download)->x());
    // The rows from top to bottom.
    QVERIFY(h.button(ControlId::Download)->geometry().bottom() < h.edit(ControlId::Start)->y());
    QVERIFY(h.edit(ControlId::Start)->geometry().bottom() < h.edit(ControlId::WriteFile)->y());
    QVERIFY(h.edit(ControlId::WriteFile)->geometry().bottom() < h.button(ControlId::Erase)->y());
    QVERIFY(h.button(ControlId::Erase)->geometry().bottom() < h.button(ControlId::Auto)->y());
    QVERIFY(h.button(ControlId::Auto)->geometry().bottom() < h.window().progressBar()->y());
    // No two controls that take input overlap.
    const auto controls = w.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
    for (QWidget* a : controls) {
        for (QWidget* b : controls) {
            if (a == b || a->focusPolicy() == Qt::NoFocus || b->focusPolicy() == Qt::NoFocus) {
                continue;
            }
            QVERIFY2(!a->geometry().intersects(b->geometry()),
                     qPrintable(a->objectName() + " overlaps " + b->objectName()));
        }
    }
    const Controls& c = h.dialog.controls();
    const QStringList misfits = w.misfittingTexts({{ControlId::CpuList, entriesOf(c.cpu)},
                                                   {ControlId::SpeedList, entriesOf(c.speed)},
                                                   {ControlId::ComList, entriesOf(c.com)}});
    QVERIFY2(misfits.isEmpty(), qPrintable(misfits.join(", ")));
}

void LayoutTest::listWidthsFollowTheVariant_data() {
    QTest::addColumn<Language>("language");
    QTest::addColumn<int>("cpuWidth");
    QTest::addColumn<int>("speedWidth");
    QTest::newRow("english") << Language::English << 52 << 52;
    QTest::newRow("japanese") << Language::Japanese << 56 << 36;
}

void LayoutTest::listWidthsFollowTheVariant() {
    QFETCH(Language, language);
    QFETCH(int, cpuWidth);
    QFETCH(int, speedWidth);
    GuiHarness h(language);
    const DialogUnits& du = h.window().units();
    QCOMPARE(h.list(ControlId::CpuList)->geometry(),
             QRect(du.toPixelsX(20), du.toPixelsY(4), du.toPixelsX(cpuWidth), du.toPixelsY(12)));
    QCOMPARE(h.list(ControlId::SpeedList)->geometry(),
             QRect(du.toPixelsX(96), du.toPixelsY(4), du.toPixelsX(speedWidth), du.toPixelsY(12)));
    QCOMPARE(h.button(ControlId::ReadCompare)->geometry(),
             QRect(du.toPixelsX(164), du.toPixelsY(72), du.toPixelsX(68), du.toPixelsY(12)));
    QCOMPARE(h.window().progressBar()->geometry(),
             QRect(du.toPixelsX(4), du.toPixelsY(112), du.toPixelsX(228), du.toPixelsY(6)));
}

void LayoutTest::controlsCarryTheTemplateIdsTextsAndStyles_data() {
    addLanguageRows();
}

void LayoutTest::controlsCarryTheTemplateIdsTextsAndStyles() {
    QFETCH(Language, language);
    GuiHarness h(language);
    MainWindow& w = h.window();
    // Both variants carry the same texts.
    const std::pair<ControlId, const char*> buttons[] = {
        {ControlId::Download, "Download(&D)"},
        {ControlId::Search, "Search(&S)"},
        {ControlId::Erase, "Erase(&E)"},
        {ControlId::BlankCheck, "Blank Check(&B)"},
        {ControlId::WriteVerify, "Write + Verify(&W)"},
        {ControlId::ReadCompare, "Read + Compare(&R)"},
        {ControlId::Auto, "Auto(&A)"},
        {ControlId::Copy, "Copy(&C)"}};
    for (const auto& [id, text] : buttons) {
        QPushButton* b = w.findChild<QPushButton*>(QString::number(static_cast<int>(id)));
        QVERIFY(b != nullptr);
        QCOMPARE(b->text(), QString::fromUtf8(text));
        QVERIFY(!b->autoDefault());
        QVERIFY(b->focusPolicy() & Qt::TabFocus);
    }
    QStringList labels;
    for (const QLabel* label : w.findChildren<QLabel*>()) {
        labels.push_back(label->text());
    }
    QCOMPARE(labels, QStringList({"CPU", "Speed", "Start", "-- End", "--> Bytes", "Write File",
                                  "Information"}));
    for (const ControlId id : {ControlId::Start, ControlId::End, ControlId::Bytes}) {
        QLineEdit* e = w.findChild<QLineEdit*>(QString::number(static_cast<int>(id)));
        QVERIFY(e != nullptr);
        QVERIFY(e->isReadOnly());
        QVERIFY(e->alignment() & Qt::AlignHCenter);
        QVERIFY(!(e->focusPolicy() & Qt::TabFocus));
    }
    QLineEdit* info = w.edit(ControlId::Information);
    QVERIFY(info->isReadOnly());
    QVERIFY(info->alignment() & Qt::AlignLeft);
    QVERIFY(!(info->focusPolicy() & Qt::TabFocus));
    QLineEdit* writeFile = w.edit(ControlId::WriteFile);
    QVERIFY(!writeFile->isReadOnly());
    QVERIFY(writeFile->focusPolicy() & Qt::TabFocus);
    for (const ControlId id : {ControlId::CpuList, ControlId::SpeedList, ControlId::ComList}) {
        QComboBox* list = w.findChild<QComboBox*>(QString::number(static_cast<int>(id)));
        QVERIFY(list != nullptr);
        QVERIFY(!list->isEditable());
        QVERIFY(list->focusPolicy() & Qt::TabFocus);
    }
    QVERIFY(w.findChild<QProgressBar*>(QStringLiteral("1017")) != nullptr);
    QVERIFY(!w.progressBar()->isTextVisible());
}

void LayoutTest::variantUsesItsFont_data() {
    QTest::addColumn<Language>("language");
    QTest::addColumn<QString>("family");
    QTest::newRow("english") << Language::English << "DejaVu Sans";
    QTest::newRow("japanese") << Language::Japanese << "Noto Sans CJK JP";
}

void LayoutTest::variantUsesItsFont() {
    QFETCH(Language, language);
    QFETCH(QString, family);
    GuiHarness h(language);
    const QFontInfo info(h.window().font());
    if (info.family() != family) {
        QSKIP(qPrintable(family + " is not installed"));
    }
    QCOMPARE(h.list(ControlId::CpuList)->fontInfo().family(), family);
    // Readable: at least 9 points on the offscreen screen's 96 dpi.
    QVERIFY(info.pixelSize() >= 12);
}

void LayoutTest::aboutBox_data() {
    QTest::addColumn<Language>("language");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("description");
    QTest::addColumn<int>("width");
    QTest::addColumn<bool>("hasVersion");
    QTest::newRow("english") << Language::English << "(C)information"
                             << "Zelvo in microcontroller" << 206 << false;
    QTest::newRow("japanese") << Language::Japanese << "(C)情報"
                              << "マイクロコントローラ用 Zelvo" << 190 << true;
}

void LayoutTest::aboutBox() {
    QFETCH(Language, language);
    QFETCH(QString, caption);
    QFETCH(QString, description);
    QFETCH(int, width);
    QFETCH(bool, hasVersion);
    GuiHarness h(language);
    AboutDialog box(language, h.window().font());
    const DialogUnits du(h.window().font());
    QCOMPARE(box.windowTitle(), caption);
    QCOMPARE(box.size(), QSize(du.toPixelsX(width), du.toPixelsY(55)));
    QVERIFY(box.isModal());
    QLabel* version = box.findChild<QLabel*>(QStringLiteral("1027"));
    QCOMPARE(version != nullptr, hasVersion);
    QCOMPARE(box.versionLabel(), version);
    if (hasVersion) {
        QCOMPARE(version->text(), QString::fromStdString(versionLine()));
        QVERIFY(version->text().startsWith(QStringLiteral("Version  ")));
    }
    QStringList texts;
    for (const QLabel* label : box.findChildren<QLabel*>()) {
        texts.push_back(label->text());
        if (!label->text().isEmpty()) {
            QVERIFY2(label->fontMetrics().horizontalAdvance(label->text()) <= label->width(),
                     qPrintable(label->text() + " does not fit"));
        }
        QVERIFY(box.rect().contains(label->geometry()));
    }
    QVERIFY(texts.contains(description));
    QVERIFY(texts.contains(QStringLiteral("(c) 2026 The Zelvo developers. MIT License.")));
    QPushButton* ok = box.findChild<QPushButton*>(QStringLiteral("1"));
    QVERIFY(ok != nullptr);
    QCOMPARE(ok->text(), QStringLiteral("OK"));
    QVERIFY(ok->isDefault());
    QVERIFY(box.rect().contains(ok->geometry()));
    const QLabel* icon = box.findChild<QLabel*>(QStringLiteral("128"));
    QVERIFY(icon != nullptr && !icon->pixmap().isNull());
    // OK closes it.
    box.show();
    QTest::mouseClick(ok, Qt::LeftButton);
    QCOMPARE(box.result(), static_cast<int>(QDialog::Accepted));
}

void LayoutTest::windowMenuOpensTheAboutBox_data() {
    addLanguageRows();
}

void LayoutTest::windowMenuOpensTheAboutBox() {
    QFETCH(Language, language);
    GuiHarness h(language);
    const QList<QAction*> actions = h.window().windowMenu()->actions();
    QCOMPARE(actions.size(), 3);
    QVERIFY(actions[0]->isSeparator());
    QVERIFY(!h.window().windowMenu()->separatorsCollapsible());
    QCOMPARE(actions[1]->text(),
             QString::fromUtf8(catalogueText(msg::VersionMenuEntry, language).data()));
    QVERIFY(actions[1]->text().contains(QStringLiteral("(&A)")));
    QString caption;
    h.onPrompt = [&](const Prompt& prompt) {
        if (prompt.kind == Prompt::Kind::AboutBox) {
            caption = prompt.dialog->windowTitle();
        }
    };
    actions[1]->trigger();
    QCOMPARE(h.aboutBoxes, 1);
    QCOMPARE(caption, QString::fromUtf8(aboutBoxTemplate(language).caption));
}

void LayoutTest::windowMenuSetsAndClearsTheRecordFile_data() {
    addLanguageRows();
}

void LayoutTest::windowMenuSetsAndClearsTheRecordFile() {
    QFETCH(Language, language);
    GuiHarness h(language);
    QAction* entry = h.window().windowMenu()->actions().value(2);
    QVERIFY(entry == h.window().recordFileAction());
    QCOMPARE(entry->text(),
             QString::fromUtf8(catalogueText(msg::RecordFileMenuEntry, language).data()));
    QVERIFY(entry->isCheckable() && !entry->isChecked());

    entry->trigger(); // cancelled
    QCOMPARE(h.saveRequests.size(), std::size_t{1});
    QVERIFY(!entry->isChecked());
    QVERIFY(!h.dialog.recording());

    const std::string path = h.temp.dir() + "boards.jsonl";
    h.saveAnswers.push_back(path);
    entry->trigger();
    QCOMPARE(h.dialog.RecordFilePath, path);
    QVERIFY(entry->isChecked());
    QCOMPARE(h.messages.size(), std::size_t{1});

    entry->trigger();
    QVERIFY(!h.dialog.recording());
    QVERIFY(!entry->isChecked());
    QCOMPARE(h.saveRequests.size(), std::size_t{2});
}

void LayoutTest::fileDialogsAsRequested() {
    FileDialogRequest request;
    request.filters = {{"S2 format files (*.mhx;*.cnv;*.s2)", "*.mhx;*.cnv;*.s2"},
                       {"all files (*.*)", "*.*"}};
    request.mustExist = true;
    const auto open = makeFileDialog(request, false, nullptr);
    QCOMPARE(open->acceptMode(), QFileDialog::AcceptOpen);
    QCOMPARE(open->fileMode(), QFileDialog::ExistingFile);
    QCOMPARE(open->nameFilters(),
             QStringList({"S2 format files (*.mhx *.cnv *.s2)", "all files (*)"}));
    QCOMPARE(open->selectedNameFilter(), QStringLiteral("S2 format files (*.mhx *.cnv *.s2)"));
    QCOMPARE(open->directory().absolutePath(), QDir::currentPath());
    QCOMPARE(open->defaultSuffix(), QString());

    request.mustExist = false;
    request.defaultExtension = "mhx";
    const auto save = makeFileDialog(request, true, nullptr);
    QCOMPARE(save->acceptMode(), QFileDialog::AcceptSave);
    QCOMPARE(save->defaultSuffix(), QStringLiteral("mhx"));
    QVERIFY(save->testOption(QFileDialog::DontConfirmOverwrite));
    QCOMPARE(save->nameFilters().size(), 2);
}

void LayoutTest::saveDialogGivesANameTheChosenFiltersExtension() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    FileDialogRequest request;
    request.filters = {{"S2 format files (*.mhx;*.cnv;*.s2)", "*.mhx;*.cnv;*.s2"},
                       {"all files (*.*)", "*.*"},
                       {"Intel HEX files (*.hex;*.ihx)", "*.hex;*.ihx"},
                       {"binary files (*.bin)", "*.bin"}};
    request.defaultExtension = "mhx";
    request.initialDirectory = dir.path().toStdString();
    const auto save = makeFileDialog(request, true, nullptr);
    auto* types = save->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
    QVERIFY(types != nullptr);
    // As the user picks one from the list of file types: the combo box says so both ways.
    const auto pick = [types](int index) {
        types->setCurrentIndex(index);
        emit types->activated(index);
        emit types->textActivated(types->itemText(index));
    };
    for (const auto& [index, suffix] :
         std::vector<std::pair<int, QString>>{{0, "mhx"}, {2, "hex"}, {3, "bin"}, {1, "mhx"}}) {
        pick(index);
        QCOMPARE(save->defaultSuffix(), suffix);
        save->selectFile(QStringLiteral("copied"));
        QCOMPARE(save->selectedFiles(), QStringList(dir.filePath("copied." + suffix)));
    }
    // A name with an extension of its own keeps it.
    pick(2);
    save->selectFile(QStringLiteral("copied.s2"));
    QCOMPARE(save->selectedFiles(), QStringList(dir.filePath("copied.s2")));
}

void LayoutTest::nameFiltersInQtsForm_data() {
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("patterns");
    QTest::addColumn<QString>("filter");
    QTest::newRow("three patterns") << "S2 format files (*.mhx;*.cnv;*.s2)"
                                    << "*.mhx;*.cnv;*.s2"
                                    << "S2 format files (*.mhx *.cnv *.s2)";
    QTest::newRow("every file") << "all files (*.*)"
                                << "*.*"
                                << "all files (*)";
    QTest::newRow("label without patterns") << "Images"
                                            << "*.bin"
                                            << "Images (*.bin)";
}

void LayoutTest::nameFiltersInQtsForm() {
    QFETCH(QString, label);
    QFETCH(QString, patterns);
    QFETCH(QString, filter);
    QCOMPARE(qtNameFilter(label.toStdString(), patterns.toStdString()), filter);
}

void LayoutTest::messageBoxHasCaptionIconAndOneButton() {
    const auto box = makeMessageBox("ERROR !!\n  No.101 Please set \"Write File\"",
                                    MessageIcon::Warning, nullptr);
    QCOMPARE(box->windowTitle(), QStringLiteral("Zelvo"));
    QCOMPARE(box->icon(), QMessageBox::Warning);
    QCOMPARE(box->text(), QStringLiteral("ERROR !!\n  No.101 Please set \"Write File\""));
    QCOMPARE(box->standardButtons(), QMessageBox::StandardButtons(QMessageBox::Ok));
    QCOMPARE(box->textFormat(), Qt::PlainText);
    QCOMPARE(box->windowModality(), Qt::ApplicationModal);
    QCOMPARE(makeMessageBox(" Erase OK !!", MessageIcon::Information, nullptr)->icon(),
             QMessageBox::Information);
}

void LayoutTest::messageBoxIsWideEnoughForItsCaption_data() {
    QTest::addColumn<Language>("language");
    QTest::addColumn<QString>("text");
    for (const auto& [name, language] :
         {std::pair{"english", Language::English}, std::pair{"japanese", Language::Japanese}}) {
        // A report whose text is missing shows its outcome alone: the narrowest box there is.
        QTest::newRow(qPrintable(QStringLiteral("%1, outcome alone").arg(name)))
            << language << "OK !!";
        QTest::newRow(qPrintable(QStringLiteral("%1, short report").arg(name)))
            << language << " Erase OK !!";
        QTest::newRow(qPrintable(QStringLiteral("%1, error").arg(name)))
            << language
            << QString::fromStdString(
                   composeMessage(msg::PortReadError, Severity::Fatal, Outcome::None, language)
                       .text);
    }
}

void LayoutTest::messageBoxIsWideEnoughForItsCaption() {
    QFETCH(Language, language);
    QFETCH(QString, text);
    GuiHarness h(language);
    // As the program runs: the dialog font is the application's.
    const QFont before = QApplication::font();
    QApplication::setFont(h.window().font());
    const auto box = makeMessageBox(text.toStdString(), MessageIcon::Information, &h.window());
    box->show();
    QVERIFY(QTest::qWaitForWindowExposed(box.get()));
    const int needed = captionWidth(QStringLiteral("Zelvo"));
    const int width = box->width();
    const QString label = box->text();
    box->close();
    QApplication::setFont(before);
    QVERIFY2(width >= needed, qPrintable(QStringLiteral("%1 < %2").arg(width).arg(needed)));
    // The caption's room is more than its text: the title bar has its icon and buttons.
    QVERIFY(needed >
            3 * QFontMetrics(h.window().font()).horizontalAdvance(QStringLiteral("Zelvo")));
    QCOMPARE(label, text);
}

void LayoutTest::windowHasTheApplicationIcon() {
    GuiHarness h;
    const QIcon icon = h.window().windowIcon();
    QVERIFY(!icon.isNull());
    for (const int size : kAppIconSizes) {
        QCOMPARE(icon.pixmap(size, size).size(), QSize(size, size));
    }
    // The PNG files are what drawAppIcon draws.
    QCOMPARE(QImage(QStringLiteral(":/icons/zelvo-32.png")).convertToFormat(QImage::Format_ARGB32),
             drawAppIcon(32).convertToFormat(QImage::Format_ARGB32));
}

QTEST_MAIN(LayoutTest)
#include "layout_test.moc"
