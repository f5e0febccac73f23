/*
 * Checks that the help window lays out the topic lists as headed sections of rows, and that the
 * info windows open through the registry. Widgets are found by object name, and a row carries the
 * ID of its topic as its name, so the tests can go from a topic to its labels. Topic rows and
 * shortcut rows are built differently, which shows in how they treat a missing shortcut.
 */
#include "windows/HelpWindow.h"

#include "core/ActiveTrimWindowState.h"
#include "core/AppLogStore.h"
#include "widgets/WindowRegistry.h"
#include "windows/GroupedForm.h"
#include "windows/InfoWindows.h"

#include <QLabel>
#include <QLayout>
#include <gtest/gtest.h>

using namespace tessaly;

namespace {

// The rows of each headed section, in order.
std::vector<std::pair<QString, int>> sectionRowCounts(const GroupedForm& form) {
    std::vector<std::pair<QString, int>> sections;
    for (const QLabel* header : form.findChildren<QLabel*>("sectionHeader")) {
        // Relies on the header and its panel sharing a parent that holds no other section, since
        // findChild returns a single match.
        const QWidget* panel = header->parentWidget()->findChild<QWidget*>("sectionPanel");
        int rows = 0;
        for (int i = 0; i < panel->layout()->count(); ++i) {
            const QWidget* row = panel->layout()->itemAt(i)->widget();
            // Rows are recognised by their object name. Layout items that hold no widget, or a
            // widget without a name, are left out of the count.
            if (row && !row->objectName().isEmpty()) ++rows;
        }
        sections.emplace_back(header->text(), rows);
    }
    return sections;
}

QString labelText(const QWidget& root, const char* rowName, const char* labelName) {
    const auto* row = root.findChild<QWidget*>(QString::fromLatin1(rowName));
    // Distinct markers tell a missing row from a missing label, and let a test expect that a label
    // is absent and not merely empty.
    if (!row) return QStringLiteral("<no row>");
    const auto* label = row->findChild<QLabel*>(QString::fromLatin1(labelName));
    return label ? label->text() : QStringLiteral("<no label>");
}

}  // namespace

TEST(HelpWindow, SectionsRowsAndNotes) {
    HelpWindow window(helpTopics());
    // The counts equal the list sizes in the help topics, so a topic that got no row would show
    // here.
    const std::vector<std::pair<QString, int>> expected{{"Basic Functions", 24}, {"Timeline Tips", 6},
                                                        {"Windows & panels", 4}, {"Settings", 7},
                                                        {"Keyboard Shortcuts", 25}};
    EXPECT_EQ(sectionRowCounts(*window.form()), expected);
    EXPECT_EQ(window.findChild<QLabel*>("introduction")->text(),
              "Use the controls below to mark the parts of the video you want to keep, refine them in the timeline, "
              "then export the final cut.");
    EXPECT_EQ(window.findChild<QLabel*>("customizeNote")->text(),
              "All keyboard shortcuts can be customized in Settings \u2192 Keyboard Shortcuts.");
    const auto* link = window.findChild<QLabel*>("supportLink");
    ASSERT_TRUE(link);
    EXPECT_TRUE(link->text().contains("href=\"mailto:" + supportEmailAddress + "\""));
    // With this set, Qt opens the mail link itself and the window needs no handler for it.
    EXPECT_TRUE(link->openExternalLinks());
}

TEST(HelpWindow, TopicAndShortcutRows) {
    HelpWindow window(helpTopics());
    // A topic with a shortcut shows it at the trailing edge; one without, its title alone.
    EXPECT_EQ(labelText(window, "open-video", "title"), "Open media");
    EXPECT_EQ(labelText(window, "open-video", "shortcut"), "Ctrl+O");
    // The topic row exists but has no shortcut label at all.
    EXPECT_EQ(labelText(window, "playback-speed", "shortcut"), "<no label>");
    const auto* howTo = window.findChild<QWidget*>("playback-speed")->findChild<QLabel*>("howToUse");
    EXPECT_TRUE(howTo->wordWrap());
    // Shortcut rows show the title and the default key, never the how-to text.
    const HelpTopic& first = helpTopics().shortcuts.front();
    const auto* row = window.findChild<QWidget*>(first.id);
    EXPECT_EQ(row->findChild<QLabel*>("rowLabel")->text(), first.title);
    EXPECT_EQ(row->findChild<QLabel*>("shortcut")->text(), first.shortcut.value_or(QString()));
    EXPECT_FALSE(row->findChild<QLabel*>("howToUse"));

    HelpTopicLists noShortcut;
    // In the shortcuts section a topic without a key keeps its label, with empty text, whereas a
    // topic row leaves the label out.
    noShortcut.shortcuts = {HelpTopic{"bare", "Bare", "unused", std::nullopt}};
    HelpWindow bare(noShortcut);
    EXPECT_EQ(labelText(bare, "bare", "shortcut"), "");
}

TEST(HelpWindow, NoSupportRowWithoutAValidMailLink) {
    EXPECT_EQ(supportMailLink(supportEmailAddress), QUrl("mailto:" + supportEmailAddress));
    // An empty address, one of blanks alone and one with spaces inside give no link.
    for (const char* bad : {"", "  ", "a b@c d"}) EXPECT_FALSE(supportMailLink(QString::fromLatin1(bad))) << bad;
    // The same bad address passed to the window leaves the link label out altogether, so no dead
    // link is shown.
    HelpWindow window(helpTopics(), QStringLiteral("a b@c d"));
    EXPECT_FALSE(window.findChild<QLabel*>("supportLink"));
}

TEST(InfoWindows, EachOpensOnceAndIsRaisedAfterwards) {
    ActiveTrimWindowState active;
    WindowRegistry registry;
    registerInfoWindows(registry, active, AppLogStore::shared());
    for (const char* identifier : {"file-info-window", "logs-window", "help-window"}) {
        QWidget* first = registry.open(QString::fromLatin1(identifier));
        ASSERT_TRUE(first) << identifier;
        EXPECT_TRUE(first->isVisible());
        // Getting the same pointer back proves that the second call reused the window.
        EXPECT_EQ(registry.open(QString::fromLatin1(identifier)), first) << identifier;
        // The expected size is looked up from the registered scene, so this checks that the
        // default is applied, whatever its value.
        EXPECT_EQ(first->size(), WindowRegistry::scene(QString::fromLatin1(identifier))->defaultSize) << identifier;
    }
}
