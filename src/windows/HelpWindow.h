#pragma once

#include "windows/HelpTopics.h"

#include <QUrl>
#include <QWidget>
#include <optional>

class QLabel;

namespace tessaly {

class GroupedForm;

// Where the Help window's "Support" row sends mail.
inline const QString supportEmailAddress = QStringLiteral("support@tessaly.org");
// "mailto:" and the address; absent when that makes no valid link.
std::optional<QUrl> supportMailLink(const QString& address);

// "help-window": the introduction, the how-to topics, the default keyboard
// shortcuts and the support row. Fixed text: it never shows the user's own
// shortcuts, which the menus carry.
class HelpWindow : public QWidget {
    Q_OBJECT
public:
    explicit HelpWindow(const HelpTopicLists& topics, const QString& supportAddress = supportEmailAddress,
                        QWidget* parent = nullptr);

    GroupedForm* form() const { return form_; }

private:
    GroupedForm* form_ = nullptr;
};

}  // namespace tessaly
