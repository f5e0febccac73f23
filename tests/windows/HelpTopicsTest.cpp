/*
 * Checks the help texts as data, without a window: the size and order of the five lists, the form
 * and uniqueness of the topic IDs, the key names and the shortcut badges. The topics come from one
 * function that returns all lists together, and the helpers either join them or look up a single
 * topic. Counts are fixed numbers, so adding or removing a topic means changing them here as well.
 */
#include "windows/HelpTopics.h"

#include <QRegularExpression>
#include <QSet>
#include <gtest/gtest.h>

using namespace tessaly;

namespace {

QList<HelpTopic> allTopics() {
    const HelpTopicLists& l = helpTopics();
    return l.basics + l.timelineTips + l.windowsTopics + l.settingsTips + l.shortcuts;
}

// The result points into the given list, so it is valid only as long as that list lives unchanged.
// An unknown ID gives nullptr.
const HelpTopic* find(const QList<HelpTopic>& list, const QString& id) {
    for (const HelpTopic& t : list)
        if (t.id == id) return &t;
    return nullptr;
}

}  // namespace

TEST(helpTopics, ListsInOrderWithUniqueIds) {
    const HelpTopicLists& l = helpTopics();
    EXPECT_EQ(l.basics.size(), 24);
    EXPECT_EQ(l.timelineTips.size(), 6);
    EXPECT_EQ(l.windowsTopics.size(), 4);
    EXPECT_EQ(l.settingsTips.size(), 7);
    EXPECT_EQ(l.shortcuts.size(), 25);
    // First and last of each list pin the order.
    EXPECT_EQ(l.basics.front().id, "open-video");
    EXPECT_EQ(l.basics.back().id, "audio-tracks");
    EXPECT_EQ(l.timelineTips.front().id, "timeline-scrub");
    EXPECT_EQ(l.timelineTips.back().id, "copy-timecode");
    EXPECT_EQ(l.windowsTopics.front().id, "win-segments");
    EXPECT_EQ(l.windowsTopics.back().id, "win-logs");
    EXPECT_EQ(l.settingsTips.front().id, "settings-presets");
    EXPECT_EQ(l.settingsTips.back().id, "settings-playback");
    EXPECT_EQ(l.shortcuts.front().id, "open");
    EXPECT_EQ(l.shortcuts.back().id, "help");

    const QList<HelpTopic> all = allTopics();
    QSet<QString> ids;
    // Lower-case letters and digits in groups joined by single hyphens: \"win-file-info\" matches,
    // while \"Win-info\" and \"win--info\" do not.
    const QRegularExpression idForm("^[a-z0-9]+(-[a-z0-9]+)*$");
    for (const HelpTopic& t : all) {
        SCOPED_TRACE(t.id.toStdString());
        EXPECT_TRUE(idForm.match(t.id).hasMatch());
        EXPECT_FALSE(t.title.isEmpty());
        EXPECT_FALSE(t.howToUse.trimmed().isEmpty());
        ids.insert(t.id);
    }
    // The list sizes add up to 24 + 6 + 4 + 7 + 25 = 66. A set drops duplicates, so a smaller
    // number means that two topics share an ID, even across lists.
    EXPECT_EQ(ids.size(), 66);
}

TEST(helpTopics, TextsUseLinuxKeyWords) {
    // Matches any one of the Mac key symbols, or the Mac key names as they are written in running
    // text.
    const QRegularExpression originalKeys(QStringLiteral("[⌘⌥⌃⇧⌫]|Command-|Option-|Control-click"));
    for (const HelpTopic& t : allTopics()) {
        SCOPED_TRACE(t.id.toStdString());
        EXPECT_FALSE(originalKeys.match(t.howToUse).hasMatch()) << t.howToUse.toStdString();
        if (t.shortcut) {
            EXPECT_FALSE(originalKeys.match(*t.shortcut).hasMatch()) << t.shortcut->toStdString();
        }
    }
}

TEST(helpTopics, ShortcutBadges) {
    const HelpTopicLists& l = helpTopics();
    struct Case {
        // Each case names its list, so a topic that moved to another list fails here although its
        // ID still exists.
        const QList<HelpTopic>* list;
        const char* id;
        const char* shortcut;  // nullptr: no badge
    };
    const Case cases[] = {
        {&l.basics, "open-video", "Ctrl+O"},      {&l.basics, "jump", "← / →"},
        {&l.basics, "detect-all-shots", "Shift+S"}, {&l.basics, "export-contact-sheet", "Ctrl+Shift+E"},
        {&l.basics, "playback-speed", nullptr},    {&l.windowsTopics, "win-file-info", "Ctrl+Alt+I"},
        {&l.shortcuts, "back", "←"},               {&l.shortcuts, "goto-in", "Ctrl+["},
        {&l.shortcuts, "clear", "Ctrl+Backspace"}, {&l.shortcuts, "help", "Ctrl+Shift+/"},
        {&l.shortcuts, "cancel-scan", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        const HelpTopic* t = find(*c.list, c.id);
        ASSERT_NE(t, nullptr);
        // A missing badge is an empty optional, which is not equal to an empty string, so a topic
        // with a blank shortcut would fail.
        EXPECT_EQ(t->shortcut, c.shortcut ? std::optional(QString::fromUtf8(c.shortcut)) : std::nullopt);
    }
    int badges = 0;
    // has_value adds 1 for a topic with a badge and 0 for one without. The total catches badges
    // gained or lost outside the cases above.
    for (const HelpTopic& t : allTopics()) badges += t.shortcut.has_value();
    EXPECT_EQ(badges, 34);
}

TEST(helpTopics, QuotedTextsInLinuxWords) {
    const HelpTopicLists& l = helpTopics();
    EXPECT_EQ(find(l.timelineTips, "copy-timecode")->howToUse,
              "Right-click the current time in the status bar to copy the frame number, continuous timecode, or "
              "frame-aligned timecode to the clipboard.");
    EXPECT_TRUE(find(l.basics, "open-video")->howToUse.contains("press Ctrl+O, or drag"));
    // Only a part of the long text is compared. It contains a dash and curly quotes outside ASCII,
    // so it is decoded as UTF-8.
    EXPECT_TRUE(find(l.basics, "how-shot-detection-works")->howToUse.contains(
        QString::fromUtf8("neighborhood test—so simple motion and grain are less likely to become false cuts than "
                          "with a single fixed “scene change” threshold")));
    EXPECT_EQ(find(l.shortcuts, "help")->howToUse, "Open this help window.");
}
