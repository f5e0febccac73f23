/*
 * Edits the object prompt held by the view model and starts the lookup through the `find_`
 * callback. Typing goes to the view model, whose change signal comes back to refresh the field and
 * the Find button, so the view model's text is the one that counts. A click on Find and Return in
 * the field both end in `find_`, and neither closes the dialog here.
 */
#include "scans/ui/ObjectPromptFindSheet.h"

#include "core/TrimViewModel.h"
#include "scans/ui/SheetChrome.h"
#include "widgets/WindowStyle.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace tessaly {

ObjectPromptFindSheet::ObjectPromptFindSheet(TrimViewModel& viewModel, std::function<void()> find, QWidget* parent)
    : QDialog(parent), viewModel_(viewModel), find_(std::move(find)) {
    const QString title = QStringLiteral("Find Object from Prompt");
    setWindowTitle(title);
    setMinimumSize(420, 220);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* group = new QGroupBox(title);
    auto* form = new QFormLayout(group);
    field_ = new QLineEdit(viewModel_.objects.objectFindPromptText());
    field_->setObjectName("promptField");
    field_->installEventFilter(this);
    form->addRow(QStringLiteral("Object"), field_);
    auto* note = new QLabel(QStringLiteral(
        "Matches your text to the detector\u2019s ~170 baked-in categories, then shows detections on the current frame."));
    note->setObjectName("note");
    note->setWordWrap(true);
    note->setFont(WindowStyle::captionFont(note->font()));
    WindowStyle::useSecondaryStyle(note);
    form->addRow(note);
    auto* inset = new QVBoxLayout;
    inset->setContentsMargins(20, 20, 20, 20);
    inset->addWidget(group);
    inset->addStretch();
    layout->addLayout(inset, 1);

    findButton_ = SheetChrome::addButtonRow(this, layout, QString(), QStringLiteral("Find"),
                                            QStringLiteral("text.magnifyingglass"), QString());
    connect(findButton_, &QPushButton::clicked, this, [this] { find_(); });

    // textEdited reports typing but not setText, so the refresh below cannot feed its own text
    // back into the view model.
    connect(field_, &QLineEdit::textEdited, this, [this](const QString& text) { viewModel_.editObjectFindPrompt(text); });
    // The text is set only when it differs, because setText moves the cursor to the end and would
    // disturb typing in the middle of the prompt. A prompt of spaces trims to nothing and leaves
    // Find disabled.
    auto follow = [this] {
        const QString& text = viewModel_.objects.objectFindPromptText();
        if (field_->text() != text) field_->setText(text);
        findButton_->setEnabled(!text.trimmed().isEmpty());
    };
    connect(&viewModel_.objects.objectFindPromptText, &ObservableBase::changed, this, follow);
    // The connection reports later changes only, so this call gives the button its first state.
    follow();
}

bool ObjectPromptFindSheet::eventFilter(QObject* watched, QEvent* event) {
    // Return in the field finds even with a blank prompt (the lookup then
    // does nothing), and only once: the dialog's default button never sees it.
    if (watched == field_ && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            find_();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

// Focus moves to the field at each show, so typing can start without a click.
void ObjectPromptFindSheet::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    field_->setFocus();
}

}  // namespace tessaly
