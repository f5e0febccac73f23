/*
 * Stacks a greyed symbol, an enlarged title and a wrapped description in one column, all built in
 * the constructor. The labels hold the texts themselves, so the getters read them back from there.
 */
#include "widgets/ContentUnavailableView.h"

#include "platform/system/SystemIcons.h"
#include "widgets/WindowStyle.h"

#include <QLabel>
#include <QVBoxLayout>

namespace tessaly {

ContentUnavailableView::ContentUnavailableView(const QString& title, const QString& symbolName,
                                               const QString& description, QWidget* parent)
    : QWidget(parent) {
    auto* symbol = new QLabel(this);
    symbol->setPixmap(systemIcon(symbolName).pixmap(48, 48, QIcon::Disabled));
    symbol->setAlignment(Qt::AlignCenter);

    title_ = new QLabel(title, this);
    QFont titleFont = title_->font();
    // Relative to the label's own font: a base of 10 points gives a title of 14.
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.4);
    titleFont.setWeight(QFont::DemiBold);
    title_->setFont(titleFont);
    title_->setAlignment(Qt::AlignCenter);

    description_ = new QLabel(description, this);
    // Wrapping has to be on before the height is computed below, as heightForWidth counts wrapped
    // lines.
    description_->setWordWrap(true);
    description_->setAlignment(Qt::AlignCenter);
    description_->setFixedWidth(380);
    // Centred in its row, a wrapped label gets only the height of its
    // unwrapped hint; give it the height of all its lines.
    description_->setFixedHeight(description_->heightForWidth(380));
    WindowStyle::useSecondaryStyle(description_);

    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(10);
    // This stretch and the one after the description share the spare height equally, which keeps
    // the group in the middle.
    layout->addStretch();
    layout->addWidget(symbol, 0, Qt::AlignHCenter);
    layout->addWidget(title_, 0, Qt::AlignHCenter);
    layout->addWidget(description_, 0, Qt::AlignHCenter);
    layout->addStretch();
}

QString ContentUnavailableView::title() const { return title_->text(); }

QString ContentUnavailableView::description() const { return description_->text(); }

}  // namespace tessaly
