#pragma once

#include <QList>
#include <QString>
#include <optional>

namespace tessaly {

// One entry of the Help window: a titled row with an optional shortcut badge
// and a how-to text.
struct HelpTopic {
    QString id;  // lower-case words joined by hyphens, unique across the lists
    QString title;
    QString howToUse;
    // The default keys in display form. The badges do not follow the user's
    // shortcut changes.
    std::optional<QString> shortcut;
};

// The Help window's five sections, in the window's order; constant data.
struct HelpTopicLists {
    QList<HelpTopic> basics;
    QList<HelpTopic> timelineTips;
    QList<HelpTopic> windowsTopics;
    QList<HelpTopic> settingsTips;
    QList<HelpTopic> shortcuts;
};

const HelpTopicLists& helpTopics();

}  // namespace tessaly
