/*
 * Takes a phrase and a language and hands both to a search callback. Background work feeds the
 * sheet: one run lists the languages, and a run for each changed phrase guesses its language.
 * Their results return to the main thread and are stored in the members, after which follow()
 * redraws picker, status row and button from a snapshot made by state(). The language picked by
 * hand lives in the view model, whose change signal leads to follow() as well.
 */
#include "scans/ui/SpeechSearchSheet.h"

#include "core/TrimViewModel.h"
#include "platform/speech/SpeechModelCatalog.h"
#include "scans/ScanServices.h"
#include "platform/system/SystemIcons.h"
#include "scans/ui/SheetChrome.h"
#include "widgets/ControlWidgets.h"
#include "widgets/WindowStyle.h"

#include <QComboBox>
#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTextBlock>
#include <QVBoxLayout>
#include <QtConcurrent>

#include <algorithm>

namespace tessaly {

namespace {

// Runs `work` on the thread pool and hands its result to `done` on the
// main thread while `context` lives.
template <class Work, class Done>
void runInBackground(QObject* context, Work work, Done done) {
    using Result = decltype(work());
    // As a child of `context` the watcher dies with it, and `done` is then not called. The work
    // itself may still be running in the pool, so `work` must own what it uses and not reach into
    // the sheet.
    auto* watcher = new QFutureWatcher<Result>(context);
    QObject::connect(watcher, &QFutureWatcher<Result>::finished, context, [watcher, done = std::move(done)] {
        done(watcher->result());
        watcher->deleteLater();
    });
    // The future is set after the connection is made, so that even a very quick result cannot
    // finish unnoticed.
    watcher->setFuture(QtConcurrent::run(std::move(work)));
}

}  // namespace

SpeechLanguages SpeechLanguages::of(const TrimViewModel& viewModel) {
    const auto& services = viewModel.scanServices;
    // The scan services' own catalog comes first, and the scanner's default one is used when there
    // are no services or they carry no catalog. Both functions below capture the shared pointer,
    // which keeps the catalog alive for a worker that outlasts the sheet.
    std::shared_ptr<const SpeechModelCatalog> catalog =
        services && services->speechCatalog ? services->speechCatalog : SpeechScanner::defaultCatalog();
    return {[catalog](const QString& text, const QLocale& fallback) { return SpeechScanner::resolveLocale(*catalog, text, fallback); },
            [catalog] { return SpeechScanner::availableLocales(*catalog); }};
}

SpeechSearchSheet::SpeechSearchSheet(TrimViewModel& viewModel, SpeechLanguages languages, Search search, QWidget* parent)
    : QDialog(parent), viewModel_(viewModel), languages_(std::move(languages)), search_(std::move(search)) {
    setWindowTitle(QStringLiteral("Find Speech"));
    setMinimumSize(420, 320);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    SheetChrome::addExplanation(layout,
                                QStringLiteral("Type words or phrases to find in the video's audio. Semantic and fuzzy "
                                               "matching find related phrases even when the wording or transcription "
                                               "differs."),
                                16);

    auto* column = new QVBoxLayout;
    column->setContentsMargins(20, 0, 20, 20);
    column->setSpacing(12);
    query_ = new QPlainTextEdit;
    query_->setObjectName("queryField");
    query_->setPlaceholderText(QStringLiteral("Search words or phrase\u2026"));
    QFont title3 = query_->font();
    // A quarter larger than the default font: 12 pt becomes 15 pt. fitQueryField() measures with
    // this font, so it has to be set before the first fit.
    title3.setPointSizeF(title3.pointSizeF() * 1.25);
    query_->setFont(title3);
    // Tab moves on to the next control, where a plain text edit would insert a tab character.
    query_->setTabChangesFocus(true);
    query_->installEventFilter(this);
    connect(query_, &QPlainTextEdit::textChanged, this, &SpeechSearchSheet::queryChanged);
    column->addWidget(query_);

    auto* language = new QVBoxLayout;
    language->setSpacing(6);
    auto* pickerRow = new QHBoxLayout;
    pickerRow->setSpacing(12);
    auto* languageLabel = new QLabel(QStringLiteral("Language"));
    QFont medium = WindowStyle::subheadlineFont(languageLabel->font());
    medium.setWeight(QFont::Medium);
    languageLabel->setFont(medium);
    pickerRow->addWidget(languageLabel);
    picker_ = new QComboBox;
    picker_->setObjectName("languagePicker");
    picker_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // activated is sent for a choice made by the user and not for setCurrentIndex, so rebuilding
    // the picker does not count as a pick.
    connect(picker_, &QComboBox::activated, this, &SpeechSearchSheet::pick);
    pickerRow->addWidget(picker_);
    pickerRow->addStretch();
    language->addLayout(pickerRow);
    auto* hint = new QLabel(QStringLiteral(
        "If the guess is wrong, pick another language here. Your choice is kept only while this file stays open."));
    hint->setWordWrap(true);
    hint->setFont(WindowStyle::captionFont(hint->font()));
    WindowStyle::useSecondaryStyle(hint);
    language->addWidget(hint);
    column->addLayout(language);

    status_ = new QWidget;
    status_->setObjectName("languageStatus");
    auto* statusRow = new QHBoxLayout(status_);
    statusRow->setContentsMargins(0, 0, 0, 0);
    statusRow->setSpacing(8);
    statusBusy_ = makeBusyIndicator();
    statusSymbol_ = new QLabel;
    statusSymbol_->setObjectName("statusSymbol");
    statusText_ = new QLabel;
    statusText_->setObjectName("statusText");
    statusText_->setWordWrap(true);
    statusText_->setFont(WindowStyle::captionFont(statusText_->font()));
    statusRow->addWidget(statusBusy_);
    statusRow->addWidget(statusSymbol_);
    statusRow->addWidget(statusText_, 1);
    column->addWidget(status_);
    column->addStretch();
    layout->addLayout(column, 1);

    searchButton_ = SheetChrome::addButtonRow(this, layout, QStringLiteral("Close without searching"),
                                              QStringLiteral("Search"), QStringLiteral("text.magnifyingglass"),
                                              QStringLiteral("Search the video's audio for the entered text"));
    connect(searchButton_, &QPushButton::clicked, this, &SpeechSearchSheet::startSearch);

    for (const ObservableBase* source : std::initializer_list<const ObservableBase*>{
             &viewModel_.speech.speechSearchManualLocaleIdentifier,
             &viewModel_.speech.speechSearchUnavailableLocaleIdentifiers})
        connect(source, &ObservableBase::changed, this, &SpeechSearchSheet::follow);
    fitQueryField();
    // Comes before follow(), because it raises the loading flag that makes the first rebuild of
    // the picker show it disabled.
    loadLocales();
    follow();
}

// Gathers the widget's text, the members and the view model's values into one value for the rules.
// Callers that need several answers should take one snapshot and use it for all of them. The query
// in it is untrimmed.
SpeechSearchSheetRules::State SpeechSearchSheet::state() const {
    return {query_->toPlainText(), viewModel_.speech.speechSearchManualLocaleIdentifier(), resolution_, isResolving_,
            availableLocales_, viewModel_.speech.speechSearchUnavailableLocaleIdentifiers()};
}

void SpeechSearchSheet::queryChanged() {
    fitQueryField();
    // Only the trimmed text counts, so a space added after "hello" starts no new run, while "hello
    // w" does.
    const QString text = SpeechSearchSheetRules::trimmedQuery(state());
    if (text != resolvedFor_ || (text.isEmpty() && isResolving_)) resolve(text);
    follow();
}

// An empty text needs no worker: the guess is dropped at once. For other text the previous guess
// stays until the new one arrives. With "hola" quickly extended to "hola amigo", the first result
// finds a different text in the field and is ignored, and the resolving flag stays up for the
// second run.
void SpeechSearchSheet::resolve(const QString& text) {
    resolvedFor_ = text;
    if (text.isEmpty()) {
        isResolving_ = false;
        resolution_.reset();
        return;
    }
    isResolving_ = true;
    // The function, the text and the fallback locale are copied here on the main thread, so the
    // worker touches neither the sheet nor the view model.
    runInBackground(
        this, [resolve = languages_.resolve, text, fallback = viewModel_.speechSearchDefaultLocale()] { return resolve(text, fallback); },
        [this, text](const SpeechScanner::LocaleResolution& result) {
            // A run for an older text owns nothing any more.
            if (SpeechSearchSheetRules::trimmedQuery(state()) != text) return;
            resolution_ = result;
            isResolving_ = false;
            follow();
        });
}

void SpeechSearchSheet::loadLocales() {
    isLoadingLocales_ = true;
    // Until the list arrives `availableLocales_` is empty and the picker holds just its automatic
    // entry.
    runInBackground(this, languages_.list, [this](const std::vector<SpeechScanner::LocaleInfo>& list) {
        availableLocales_ = list;
        isLoadingLocales_ = false;
        follow();
    });
}

void SpeechSearchSheet::fitQueryField() {
    // One to four lines tall, growing with the text.
    const int lines = std::clamp(query_->document()->lineCount(), 1, 4);
    // The height adds the document margin and the frame on both sides, and 4 px to spare. Two
    // lines at a spacing of 16, with a margin of 4 and a frame of 1, need 32 + 10 + 4 = 46 px.
    const int margins = int(query_->document()->documentMargin() * 2) + query_->frameWidth() * 2;
    query_->setFixedHeight(lines * query_->fontMetrics().lineSpacing() + margins + 4);
    // Below four lines the field is grown to fit, so a scroll bar is allowed only from the fourth
    // line on, where growth stops.
    query_->setVerticalScrollBarPolicy(lines < 4 ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
}

// The entries are made anew at each refresh because their titles depend on the state. The blocker
// keeps clearing and refilling from sending out index changes.
void SpeechSearchSheet::rebuildPicker() {
    const auto current = state();
    const QSignalBlocker quiet(picker_);
    picker_->clear();
    picker_->addItem(SpeechSearchSheetRules::automaticEntryTitle(current), kAutomaticLocaleID);
    for (const auto& info : current.availableLocales)
        picker_->addItem(SpeechSearchSheetRules::localeEntryTitle(current, info), info.locale.name());
    const auto& manual = current.manualLocaleIdentifier;
    // Both sides are compared in the form QLocale::name() gives, so "en-US" finds the entry tagged
    // "en_US". Without a manual choice entry 0, the automatic one, is current. A choice that is
    // not in the list gives -1, which leaves no entry selected.
    picker_->setCurrentIndex(manual ? picker_->findData(QLocale(*manual).name()) : 0);
    picker_->setEnabled(!isLoadingLocales_);
}

void SpeechSearchSheet::pick(int index) {
    const QString tag = picker_->itemData(index).toString();
    // The automatic entry clears the manual choice with nullopt, which puts the guessed language
    // back in charge; any other tag is a locale name and is turned back into a QLocale.
    viewModel_.setSpeechSearchManualLocale(tag == kAutomaticLocaleID ? std::nullopt : std::optional(QLocale(tag)));
}

// The one place that updates the visible state. Whoever changes a member that state() reads must
// call it afterwards, since plain members send no signal.
void SpeechSearchSheet::follow() {
    const auto current = state();
    rebuildPicker();
    using Kind = SpeechSearchSheetRules::StatusRow::Kind;
    const auto row = SpeechSearchSheetRules::statusRow(current);
    status_->setVisible(row.kind != Kind::none);
    statusBusy_->setVisible(row.kind == Kind::resolving);
    statusSymbol_->setVisible(!row.symbolName.isEmpty());
    // An empty name leaves the old pixmap in place, which does not show because the label was
    // hidden just before.
    if (!row.symbolName.isEmpty()) statusSymbol_->setPixmap(systemIcon(row.symbolName).pixmap(14, 14));
    statusSymbol_->setProperty("symbolName", row.symbolName);
    statusText_->setText(row.text);
    QPalette palette = statusText_->palette();
    palette.setColor(QPalette::WindowText, row.kind == Kind::unavailable ? WindowStyle::orange()
                                                                          : WindowStyle::secondaryTextColor(this));
    statusText_->setPalette(palette);
    searchButton_->setEnabled(SpeechSearchSheetRules::canSearch(current));
}

bool SpeechSearchSheet::eventFilter(QObject* watched, QEvent* event) {
    // Return searches; Shift- or Alt-Return starts a new line.
    if (watched == query_ && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        const bool isReturn = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        // Modifiers other than Shift and Alt are ignored, so Enter on the number pad, which
        // carries a keypad modifier, searches too.
        if (isReturn && !(key->modifiers() & (Qt::ShiftModifier | Qt::AltModifier))) {
            if (searchButton_->isEnabled()) searchButton_->click();
            // Return is swallowed even while Search is disabled; otherwise it would put a line
            // break into the query.
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void SpeechSearchSheet::startSearch() {
    const auto current = state();
    if (!SpeechSearchSheetRules::canSearch(current)) return;
    const QString query = current.query;
    const auto locale = SpeechSearchSheetRules::effectiveLocale(current);
    // Query, locale and callback are local copies by now, since dismissing lowers the flag that
    // keeps the sheet open. After that call nothing here may use the sheet's members.
    const Search search = search_;
    viewModel_.dismissSpeechSearch();
    search(query, locale);
}

}  // namespace tessaly
