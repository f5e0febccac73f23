/*
 * Builds a vertical page of titled panels inside a scroll area. A caller opens a section with
 * addSection, keeps the returned layout, and passes it to addRow for each row, often one made by
 * labeledRow. sections_ holds one block widget per section followed by a stretch that stays last;
 * addSection inserts before it and clear stops at it. Qt's parent links own the widgets, so a
 * layout returned by addSection is dead once clear has run.
 */
#include "windows/GroupedForm.h"

#include "widgets/WindowStyle.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace tessaly {

GroupedForm::GroupedForm(QWidget* parent) : QScrollArea(parent) {
    // Makes the page follow the width of the view; with horizontal scrolling off, wrapped labels
    // then adjust to the window.
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    page_ = new QWidget;
    sections_ = new QVBoxLayout(page_);
    sections_->setContentsMargins(20, 16, 20, 16);
    sections_->setSpacing(6);
    // Takes up the spare height so that a few sections stay at the top. addSection and clear both
    // count on it being there.
    sections_->addStretch();
    setWidget(page_);
}

QVBoxLayout* GroupedForm::addSection(const QString& header, const QString& footer) {
    // With two sections the layout holds three items, so the new block goes in at index 2 and
    // pushes the stretch to 3.
    const int at = sections_->count() - 1;  // before the closing stretch
    auto* block = new QWidget(page_);
    auto* blockLayout = new QVBoxLayout(block);
    blockLayout->setContentsMargins(0, 0, 0, 10);
    blockLayout->setSpacing(4);
    if (!header.isEmpty()) {
        auto* title = new QLabel(header, block);
        title->setObjectName(QStringLiteral("sectionHeader"));
        QFont font = title->font();
        font.setWeight(QFont::DemiBold);
        title->setFont(font);
        title->setContentsMargins(8, 0, 0, 0);
        blockLayout->addWidget(title);
    }
    auto* panel = new QFrame(block);
    panel->setObjectName(QStringLiteral("sectionPanel"));
    // The rule is bound to the object name because the separator lines and QLabel are QFrames as
    // well; a plain QFrame rule would draw a border around them too.
    panel->setStyleSheet(QStringLiteral("QFrame#sectionPanel { background: palette(base); border: 1px solid "
                                        "palette(midlight); border-radius: 8px; }"));
    auto* rows = new QVBoxLayout(panel);
    rows->setContentsMargins(12, 6, 12, 6);
    rows->setSpacing(0);
    blockLayout->addWidget(panel);
    if (!footer.isEmpty()) {
        auto* note = new QLabel(footer, block);
        note->setObjectName(QStringLiteral("sectionFooter"));
        note->setWordWrap(true);
        note->setContentsMargins(8, 0, 0, 0);
        note->setFont(WindowStyle::captionFont(note->font()));
        WindowStyle::useSecondaryStyle(note);
        blockLayout->addWidget(note);
    }
    sections_->insertWidget(at, block);
    return rows;
}

void GroupedForm::addRow(QVBoxLayout* section, QWidget* row) {
    // A line goes before every row but the first, so three rows make five items and no line trails
    // at the bottom.
    if (section->count() > 0) {
        auto* line = new QFrame;
        line->setFrameShape(QFrame::HLine);
        line->setStyleSheet(QStringLiteral("color: palette(midlight);"));
        section->addWidget(line);
    }
    // Replaces margins the caller may have set on the row itself.
    row->setContentsMargins(0, 6, 0, 6);
    section->addWidget(row);
}

// The row takes ownership of content. It has no parent of its own until addRow places it in a
// section.
QWidget* GroupedForm::labeledRow(const QString& label, QWidget* content) {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);
    auto* name = new QLabel(label, row);
    name->setObjectName(QStringLiteral("rowLabel"));
    layout->addWidget(name, 0, Qt::AlignTop);
    layout->addStretch();
    content->setParent(row);
    layout->addWidget(content, 1);
    return row;
}

void GroupedForm::clear() {
    // Stops at one item, the closing stretch, and does nothing on a form without sections.
    while (sections_->count() > 1) {
        QLayoutItem* item = sections_->takeAt(0);
        // takeAt only detaches the item from the layout; the block would remain a visible child of
        // page_. Deleting it takes its header, panel, rows and footer along.
        delete item->widget();
        delete item;
    }
}

}  // namespace tessaly
