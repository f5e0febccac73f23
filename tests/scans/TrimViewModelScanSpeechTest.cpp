#include "scans/ScanTestSupport.h"
#include "scans/TrimViewModelScanTypes.h"

#include "audio-scan/SpeechTranscription.h"
#include "fixtures/SpeechFixtures.h"
#include "platform/system/PreferenceKeys.h"
#include "platform/system/Preferences.h"

using namespace tessaly;
using namespace tessaly::testing;

namespace {

// The LibriVox sentences open with the playhead at 1 s, in fixed-segment
// mode (4 s clips).
class TrimViewModelScanSpeech : public ViewModelTest {
protected:
    void SetUp() override {
        ViewModelTest::SetUp();
        movie = fixtures::libriVoxMovie();
        if (movie.empty()) GTEST_SKIP() << "pocketsphinx-testdata is not installed";
        Preferences::shared().removeAll();
        Preferences::shared().setValue(PreferenceKeys::ShotDetection::segmentMode, "fixedSegment");
        Preferences::shared().setValue(PreferenceKeys::ShotDetection::fixedSegmentDuration, 4);
        writable(vm.source.sourceURL).set(QUrl::fromLocalFile(QString::fromStdString(movie.string())));
        writable(vm.source.duration).set(sec(duration));
        TrimSelection s;
        s.videoDuration = sec(duration);
        writable(vm.editing.selection).set(s);
        player->now = sec(1);
    }
    void TearDown() override { Preferences::shared().removeAll(); }

    static const std::vector<SpeechScanner::TranscriptWord>& transcript(const QString& path) {
        static const auto words = [&] {
            PocketsphinxModelCatalog catalog;
            Transcriber recognizer(catalog.modelFolder());
            return SpeechScanner::transcribe(catalog, recognizer, path, QLocale("en_US"));
        }();
        return words;
    }

    TrimViewModel::ScanPayload payload(const QString& query) {
        TrimViewModel::ScanPayload p;
        p.speechQuery = query;
        p.speechLocale = QLocale("en_US");
        return p;
    }

    std::filesystem::path movie;
    const double duration = fixtures::libriVoxSentenceStart(5);
};

}  // namespace

TEST_F(TrimViewModelScanSpeech, AddsOneSegmentAroundTheSpokenPhrase) {
    writable(vm.speech.cachedTranscriptWords).set(transcript(QString::fromStdString(movie.string())));
    const QFuture<void> scan = vm.startScan(TrimViewModel::ScanKind::speech, payload("rather selfish"));
    EXPECT_EQ(vm.presentation.statusMessage(), "Searching for 'rather selfish'…");
    ASSERT_TRUE(finished(scan));
    const auto found = spans();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_GE(found[0].second, fixtures::libriVoxSentenceStart(2));
    EXPECT_LE(found[0].first, fixtures::libriVoxSentenceStart(3));
    EXPECT_TRUE(vm.presentation.statusMessage().value_or("").startsWith("Added 1 speech match"))
        << vm.presentation.statusMessage().value_or("").toStdString();
}

TEST_F(TrimViewModelScanSpeech, AnEmptyTranscriptFindsNothing) {
    ASSERT_TRUE(finished(vm.startScan(TrimViewModel::ScanKind::speech, payload("rather selfish"))));
    EXPECT_TRUE(spans().empty());
    EXPECT_TRUE(vm.presentation.statusMessage().value_or("").startsWith("No speech matches found"))
        << vm.presentation.statusMessage().value_or("").toStdString();
}
