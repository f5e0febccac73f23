/*
 * Tests the speech search sheet, which works out the language of the typed text in the background
 * and lets the user override it. GatedLanguages stands in for the language lookup and blocks
 * chosen texts on semaphores, so a test decides which resolution finishes first. The fixture opens
 * the sheet with it and collects the searches it starts. Results come back through the event loop,
 * so tests wait for a status text, or drain the thread pool and then process events.
 */
#include "scans/ui/SpeechSearchSheet.h"
#include "scans/ui/ScanSheetTestSupport.h"
#include "support/TrimViewModelTestAccess.h"

#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QSemaphore>
#include <QThreadPool>

#include <map>
#include <memory>

using namespace tessaly;
using namespace tessaly::testing;
using Availability = SpeechScanner::LocaleInfo::Availability;

namespace {

// An upper limit in milliseconds; a wait ends as soon as its condition holds.
constexpr int kTimeout = 20000;
const QLocale english(QStringLiteral("en_US"));
const QLocale french(QStringLiteral("fr_FR"));

// Languages whose resolutions wait until the test lets them finish; "hello"
// is English (installed), "bonjour" French (downloadable), anything else
// has no language.
struct GatedLanguages {
    std::map<QString, std::shared_ptr<QSemaphore>> gates;
    std::atomic<int> resolutions = 0;

    explicit GatedLanguages(const QStringList& gated) {
        // A new semaphore holds no permits, so a resolution of this text blocks until `open` or
        // the destructor releases some.
        for (const QString& text : gated) gates[text] = std::make_shared<QSemaphore>();
    }
    // Resolutions use this object's members, so it may not go while one runs. The gates are
    // released first: a resolution still blocked would keep `waitForDone` from returning.
    ~GatedLanguages() {
        for (auto& [text, gate] : gates) gate->release(100);
        QThreadPool::globalInstance()->waitForDone();
    }
    // Many permits instead of one, so that repeated resolutions of the same text also pass. The
    // text must be one of those given to the constructor, as `at` throws otherwise.
    void open(const QString& text) { gates.at(text)->release(100); }

    SpeechLanguages languages() {
        return {[this](const QString& text, const QLocale& fallback) {
                    ++resolutions;
                    // Looked up with `find`, as `[]` would add an empty gate for an unknown text.
                    // The map does not change after construction, so pool threads can read it
                    // without a lock.
                    if (auto gate = gates.find(text); gate != gates.end()) gate->second->acquire();
                    std::optional<QLocale> supported;
                    if (text == "hello") supported = english;
                    if (text == "bonjour") supported = french;
                    // "hello" gets its language in both places, "bonjour" only in the first, being
                    // supported but not installed; other text gets neither.
                    return SpeechScanner::LocaleResolution{fallback, supported,
                                                           text == "hello" ? supported : std::nullopt, {}};
                },
                [] {
                    return std::vector<SpeechScanner::LocaleInfo>{
                        {english, "English (United States)", Availability::installed},
                        {french, "French (France)", Availability::downloadable}};
                }};
    }
};

struct SearchCall {
    QString query;
    std::optional<QLocale> locale;
};

class SpeechSearchSheetTest : public ::testing::Test {
protected:
    // Raised before a sheet opens, so that a search can be seen to lower it.
    void SetUp() override { writable(vm.speech.isSpeechSearchPresented).set(true); }

    // An empty string means that the row is hidden. `isVisibleTo` asks about the row within the
    // sheet, whether or not the sheet itself is on screen.
    QString status() const {
        auto* row = sheet->findChild<QWidget*>("languageStatus");
        return row->isVisibleTo(sheet.get()) ? sheet->findChild<QLabel*>("statusText")->text() : QString();
    }
    QString statusSymbol() const { return sheet->findChild<QLabel*>("statusSymbol")->property("symbolName").toString(); }
    void type(const QString& text) { sheet->findChild<QPlainTextEdit*>("queryField")->setPlainText(text); }
    bool waitForStatus(const QString& text) const {
        return QTest::qWaitFor([&] { return status() == text; }, kTimeout);
    }

    // Members are destroyed in reverse order, so the sheet goes before the view model and the list
    // that it refers to.
    TrimViewModel vm;
    std::vector<SearchCall> searches;
    std::unique_ptr<SpeechSearchSheet> sheet;
    void open(GatedLanguages& languages) {
        sheet = std::make_unique<SpeechSearchSheet>(vm, languages.languages(),
                                                    [this](const QString& q, const std::optional<QLocale>& l) {
                                                        searches.push_back({q, l});
                                                    });
        sheet->show();
    }
};

const QString kDetecting = QStringLiteral("Detecting language\u2026");

}  // namespace

TEST_F(SpeechSearchSheetTest, AnOlderTextsResolutionNeverShows) {
    // With all three gated, "hello" can finish while the older "bonjour" is still blocked.
    GatedLanguages languages({"bonjour", "hello", "hola"});
    open(languages);
    EXPECT_EQ(status(), "") << "nothing typed";

    type("bonjour");
    EXPECT_EQ(status(), kDetecting);
    EXPECT_FALSE(confirmButton(*sheet)->isEnabled());
    type("hello");
    languages.open("hello");
    ASSERT_TRUE(waitForStatus("Suggested language: English (United States)"));
    EXPECT_EQ(statusSymbol(), "globe");
    EXPECT_TRUE(confirmButton(*sheet)->isEnabled());
    languages.open("bonjour");
    // Draining the pool makes sure that the late result exists, and processing events delivers it.
    // Only then does an unchanged status show that it was dropped.
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    EXPECT_EQ(status(), "Suggested language: English (United States)") << "the French result came too late";

    // Clearing the field while a resolution runs leaves no row.
    type("hola");
    EXPECT_EQ(status(), kDetecting);
    // Blank text counts as cleared, so the pending "hola" result must not bring the row back.
    type("  ");
    EXPECT_EQ(status(), "");
    languages.open("hola");
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    EXPECT_EQ(status(), "");
    EXPECT_FALSE(confirmButton(*sheet)->isEnabled());
}

TEST_F(SpeechSearchSheetTest, ThePickerListsTheLanguagesAndAManualChoiceIsKept) {
    GatedLanguages languages({});
    // The lookup offers French as downloadable; this entry overrides that, and the picker says
    // "Not available".
    writable(vm.speech.speechSearchUnavailableLocaleIdentifiers).set({"fr_FR"});
    open(languages);
    auto* picker = sheet->findChild<QComboBox*>("languagePicker");
    // The list arrives after the sheet opens: three entries are "Automatic" plus two languages.
    ASSERT_TRUE(QTest::qWaitFor([&] { return picker->count() == 3; }, kTimeout));
    EXPECT_TRUE(picker->isEnabled());
    EXPECT_EQ(picker->itemText(0), "Automatic");
    EXPECT_EQ(picker->itemText(1), "English (United States) - Installed");
    EXPECT_EQ(picker->itemText(2), "French (France) - Not available");

    type("bonjour");
    ASSERT_TRUE(QTest::qWaitFor([&] { return picker->itemText(0) == "Suggested: French (France)"; }, kTimeout));
    EXPECT_EQ(statusSymbol(), "exclamationmark.triangle");
    EXPECT_FALSE(confirmButton(*sheet)->isEnabled()) << "French proved unavailable";

    picker->setCurrentIndex(1);
    // Qt emits `activated` only for a user's choice, not for `setCurrentIndex`, so the test sends
    // it itself.
    Q_EMIT picker->activated(1);
    EXPECT_EQ(vm.speech.speechSearchManualLocaleIdentifier(), "en_US");
    EXPECT_EQ(status(), "Suggested language: French (France). Using: English (United States).");
    EXPECT_TRUE(confirmButton(*sheet)->isEnabled());
    Q_EMIT picker->activated(0);
    EXPECT_FALSE(vm.speech.speechSearchManualLocaleIdentifier());
}

TEST_F(SpeechSearchSheetTest, SearchLowersTheFlagAndPassesTheTextAsTyped) {
    GatedLanguages languages({});
    open(languages);
    // The lookup knows only the exact text "hello", so the suggestion appears only if the sheet
    // trims the text before resolving it.
    type("  hello \n");
    ASSERT_TRUE(waitForStatus("Suggested language: English (United States)"));
    // Return in a multi-line field would normally add a line break; the query compared below has
    // none added.
    press(sheet->findChild<QPlainTextEdit*>("queryField"), Qt::Key_Return);
    EXPECT_FALSE(vm.speech.isSpeechSearchPresented());
    ASSERT_EQ(searches.size(), 1u);
    EXPECT_EQ(searches[0].query, "  hello \n");
    // No language was picked by hand, so the suggested one is passed on.
    EXPECT_EQ(searches[0].locale, english);
}
