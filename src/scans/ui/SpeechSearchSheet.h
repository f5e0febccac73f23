#pragma once

#include "audio-scan/SpeechScanner.h"
#include "scans/SpeechSearchSheetRules.h"

#include <QDialog>
#include <functional>

class QComboBox;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace tessaly {

class TrimViewModel;

// Where the sheet learns about speech languages. Both run on a worker
// thread.
struct SpeechLanguages {
    std::function<SpeechScanner::LocaleResolution(const QString& text, const QLocale& fallback)> resolve;
    std::function<std::vector<SpeechScanner::LocaleInfo>()> list;
    // From the speech model catalog the view model's scans use.
    static SpeechLanguages of(const TrimViewModel& viewModel);
};

// Find Speech: the words to find and the language to transcribe in, either
// resolved from the words as they are typed or picked by hand (kept by the
// view model). Search lowers the sheet's flag, then runs `search` with the
// text as typed and the language.
class SpeechSearchSheet : public QDialog {
    Q_OBJECT
public:
    using Search = std::function<void(const QString& query, const std::optional<QLocale>& locale)>;
    SpeechSearchSheet(TrimViewModel& viewModel, SpeechLanguages languages, Search search, QWidget* parent = nullptr);

    // The picker's tag of its automatic entry.
    static inline const QString kAutomaticLocaleID = QStringLiteral("__automatic__");

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    SpeechSearchSheetRules::State state() const;
    void queryChanged();
    void resolve(const QString& text);
    void loadLocales();
    void fitQueryField();
    void rebuildPicker();
    void pick(int index);
    void follow();
    void startSearch();

    TrimViewModel& viewModel_;
    SpeechLanguages languages_;
    Search search_;
    QString resolvedFor_;
    std::optional<SpeechScanner::LocaleResolution> resolution_;
    bool isResolving_ = false;
    std::vector<SpeechScanner::LocaleInfo> availableLocales_;
    bool isLoadingLocales_ = false;

    QPlainTextEdit* query_ = nullptr;
    QComboBox* picker_ = nullptr;
    QWidget* status_ = nullptr;
    QProgressBar* statusBusy_ = nullptr;
    QLabel* statusSymbol_ = nullptr;
    QLabel* statusText_ = nullptr;
    QPushButton* searchButton_ = nullptr;
};

}  // namespace tessaly
