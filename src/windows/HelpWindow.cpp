/*
 * Fills one grouped form with the fixed help text, all of it in the constructor: an introduction,
 * five topic lists, a note and, given a usable address, a support row. addTopics writes each list,
 * choosing for every topic between a how-to row from topicRow and a compact title-and-keys row;
 * both get their key badge from shortcutLabel. The widgets are created without a parent and belong
 * to the window only once they are placed in its layouts.
 */
#include "windows/HelpWindow.h"

#include "widgets/WindowStyle.h"
#include "windows/GroupedForm.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace tessaly {

namespace {

// An absent shortcut gives an empty label, not null, so a row of the shortcuts section still has a
// widget on its right side.
QLabel* shortcutLabel(const std::optional<QString>& shortcut) {
    auto* label = new QLabel(shortcut.value_or(QString()));
    label->setObjectName(QStringLiteral("shortcut"));
    // Plain text stops Qt from guessing at markup, so keys such as "<" appear as typed.
    label->setTextFormat(Qt::PlainText);
    label->setFont(WindowStyle::monospacedFont(label->font()));
    WindowStyle::useSecondaryStyle(label);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return label;
}

QWidget* topicRow(const HelpTopic& topic) {
    auto* row = new QWidget;
    auto* column = new QVBoxLayout(row);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    auto* line = new QHBoxLayout;
    line->setSpacing(12);
    auto* title = new QLabel(topic.title);
    title->setObjectName(QStringLiteral("title"));
    title->setTextFormat(Qt::PlainText);
    title->setFont(WindowStyle::mediumFont(title->font()));
    // Title and badge use different fonts; baseline alignment puts their text on one line.
    line->addWidget(title, 0, Qt::AlignBaseline);
    line->addStretch();
    if (topic.shortcut) line->addWidget(shortcutLabel(topic.shortcut), 0, Qt::AlignBaseline);
    // Joining the line to the row's layout is also what makes the row the parent of the title and
    // badge.
    column->addLayout(line);
    auto* howTo = new QLabel(topic.howToUse);
    howTo->setObjectName(QStringLiteral("howToUse"));
    howTo->setTextFormat(Qt::PlainText);
    howTo->setWordWrap(true);
    howTo->setFont(WindowStyle::caption2Font(howTo->font()));
    WindowStyle::useSecondaryStyle(howTo);
    column->addWidget(howTo);
    return row;
}

// With shortcutRows set, a topic's howToUse text is not shown. Each row takes the topic's id as
// object name, which is how a single row can be looked up.
void addTopics(GroupedForm& form, const QString& header, const QList<HelpTopic>& topics, bool shortcutRows) {
    QVBoxLayout* section = form.addSection(header);
    for (const HelpTopic& topic : topics) {
        QWidget* row = shortcutRows ? GroupedForm::labeledRow(topic.title, shortcutLabel(topic.shortcut)) : topicRow(topic);
        row->setObjectName(topic.id);
        form.addRow(section, row);
    }
}

}  // namespace

std::optional<QUrl> supportMailLink(const QString& address) {
    // Blank input is refused first, because "mailto:" alone would still parse as a URL.
    if (address.trimmed().isEmpty()) return std::nullopt;
    const QUrl link(QStringLiteral("mailto:") + address, QUrl::StrictMode);
    if (!link.isValid()) return std::nullopt;
    return link;
}

HelpWindow::HelpWindow(const HelpTopicLists& topics, const QString& supportAddress, QWidget* parent)
    : QWidget(parent), form_(new GroupedForm(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(form_);
    // The layout passes this minimum on to the window.
    form_->setMinimumSize(720, 620);

    auto* intro = new QLabel(QStringLiteral("Use the controls below to mark the parts of the video you want to keep, "
                                            "refine them in the timeline, then export the final cut."));
    intro->setObjectName(QStringLiteral("introduction"));
    intro->setWordWrap(true);
    form_->addRow(form_->addSection(), intro);

    addTopics(*form_, QStringLiteral("Basic Functions"), topics.basics, false);
    addTopics(*form_, QStringLiteral("Timeline Tips"), topics.timelineTips, false);
    addTopics(*form_, QStringLiteral("Windows & panels"), topics.windowsTopics, false);
    addTopics(*form_, QStringLiteral("Settings"), topics.settingsTips, false);
    addTopics(*form_, QStringLiteral("Keyboard Shortcuts"), topics.shortcuts, true);

    auto* note = new QLabel(QStringLiteral("All keyboard shortcuts can be customized in Settings \u2192 Keyboard Shortcuts."));
    note->setObjectName(QStringLiteral("customizeNote"));
    note->setWordWrap(true);
    note->setFont(WindowStyle::captionFont(note->font()));
    WindowStyle::useSecondaryStyle(note);
    form_->addRow(form_->addSection(), note);

    // Without a valid link the support section has nothing to show.
    if (const std::optional<QUrl> link = supportMailLink(supportAddress)) {
        QVBoxLayout* support = form_->addSection();
        // Both values go into a single arg call: the encoded link may hold a sequence such as
        // "%20", which a second, chained call would take for a place marker.
        auto* mail = new QLabel(QStringLiteral("<a href=\"%1\">%2</a>")
                                    .arg(link->toString(QUrl::FullyEncoded).toHtmlEscaped(), supportAddress.toHtmlEscaped()));
        mail->setObjectName(QStringLiteral("supportLink"));
        mail->setTextFormat(Qt::RichText);
        mail->setOpenExternalLinks(true);
        mail->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        form_->addRow(support, GroupedForm::labeledRow(QStringLiteral("Support"), mail));
    }
}

}  // namespace tessaly
