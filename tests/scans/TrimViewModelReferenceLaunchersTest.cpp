/*
 * Runs the commands that look for a person or a similar shot, starting from the current frame or
 * from a picture the user picks. A test sets up the source, queues the answer a fake file panel
 * will give, starts a command, waits for its future, and then reads the faces, scan and
 * presentation state of the view model. Answers have to be queued before the command starts, and
 * listeners attached before it too, since the order of events is part of what is checked. A last
 * test needs no fixture and checks only how a face option is worded.
 */
#include "scans/ScanTestSupport.h"

#include "export/FakeDesktopServices.h"
#include "fixtures/FaceFixtures.h"
#include "fixtures/ImageFixtures.h"
#include "platform/system/PreferenceKeys.h"
#include "platform/system/Preferences.h"
#include "recognition/FaceTestSupport.h"

#include <QFile>
#include <QTemporaryDir>

using namespace tessaly;
using namespace tessaly::testing;

namespace {

QString pathOf(const std::filesystem::path& path) { return QString::fromStdString(path.string()); }

std::filesystem::path oneFaceMovie() { return fixtures::stillMovie(fixtures::astronautPhoto(), "face_one.mp4"); }
std::filesystem::path twoFaceMovie() { return fixtures::stillMovie(fixtures::twoFaceFrame(), "faces_two.mp4"); }
std::filesystem::path noFacePicture() {
    return fixtures::imageFile("no_face.png", fixtures::redBlueImage(320, 240));
}

using Launcher = QFuture<void> (TrimViewModel::*)();

// The launchers over the real capture engines and the generated face
// embedder, with the reference-image panel answered by a fake.
class TrimViewModelReferenceLaunchers : public ViewModelTest {
protected:
    // The base set-up comes first because `vm` and `player` are used right after it. Preferences
    // are cleared before the segment mode is written, as clearing them later would wipe that mode.
    // `TearDown` clears them again so the mode does not leak into the next test in the same
    // process.
    void SetUp() override {
        ViewModelTest::SetUp();
        Preferences::shared().removeAll();
        // The still movies have no cut to find: fixed segments give each
        // match of a person scan its entry.
        Preferences::shared().setValue(PreferenceKeys::ShotDetection::segmentMode, "fixedSegment");
        // The fixture and the view model share this object, so a test can queue answers and read
        // the recorded panels while the command uses it.
        vm.desktopServices = desktop;
        open(oneFaceMovie());
    }
    void TearDown() override { Preferences::shared().removeAll(); }

    // Writes the source state directly instead of going through a load. The playhead sits at 1 s
    // of a 2 s file, which is where the "Ref 00:00:01.000" in a later summary comes from. It
    // leaves `vm.playback.player` as it is, so a test that cleared the player has to put it back
    // itself.
    void open(const std::filesystem::path& movie) {
        writable(vm.source.sourceURL).set(QUrl::fromLocalFile(pathOf(movie)));
        writable(vm.source.duration).set(sec(2));
        player->now = sec(1);
    }
    // The name ends in .png but the content is plain text, so the file matches the panel's
    // extensions and fails only when it is decoded. `QFile` closes on return, which flushes the
    // text before a caller uses the path.
    QString notAnImage() {
        const QString path = folder.filePath("notes.png");
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("not a picture at all");
        return path;
    }

    ModelFolders models{embedderFolders()};
    std::shared_ptr<FakeDesktopServices> desktop = std::make_shared<FakeDesktopServices>();
    // Deletes itself and its files when the fixture is destroyed, so paths from `notAnImage` are
    // good only within one test.
    QTemporaryDir folder;
};

// One table covers three outcomes: a cancelled panel ends silently, an unusable reference ends in
// an alert, and a command that may not start does nothing at all. In each row no scan may begin
// and the busy flag must be down at the end.
TEST_F(TrimViewModelReferenceLaunchers, FailuresAndRefusalsLeaveNothingBusy) {
    enum class Answer { none, cancel, notAnImage, noFace };
    struct Case {
        const char* name;
        Launcher launcher;
        Answer answer;
        std::function<void(TrimViewModel&)> arrange;
        QString error;  // empty: nothing is shown
        // False means the command must give up before it opens the panel. Most of those rows still
        // queue an answer, so only the panel count tells a refusal from a command that went ahead.
        bool asksForAFile;
    };
    const auto noArrangement = [](TrimViewModel&) {};
    const auto scanRunning = [](TrimViewModel& m) {
        writable(m.scan.activeScanKind).set(TrimViewModel::ScanKind::speech);
    };
    // Captures the fixture because it calls `open`, replacing the one-face movie that the loop has
    // just opened.
    const auto withoutFaceInFrame = [this](TrimViewModel&) {
        open(fixtures::stillMovie(noFacePicture(), "face_none.mp4"));
    };
    const QString undecodable = "Could not read image data from the file.";
    // The same decoding message gets a different prefix per command: "Could not use image as
    // reference: " for a similar shot and "Face scan setup failed: " for a person.
    const Case cases[] = {
        {"similar, cancelled", &TrimViewModel::findVisualFromFile, Answer::cancel, noArrangement, {}, true},
        {"person, cancelled", &TrimViewModel::findPersonFromFile, Answer::cancel, noArrangement, {}, true},
        {"similar, not an image", &TrimViewModel::findVisualFromFile, Answer::notAnImage, noArrangement,
         "Could not use image as reference: " + undecodable, true},
        {"person, not an image", &TrimViewModel::findPersonFromFile, Answer::notAnImage, noArrangement,
         "Face scan setup failed: " + undecodable, true},
        {"person, picture without a face", &TrimViewModel::findPersonFromFile, Answer::noFace, noArrangement,
         "Face scan setup failed: No face was detected in the reference frame.", true},
        {"person, frame without a face", &TrimViewModel::findPersonFromFrame, Answer::none, withoutFaceInFrame,
         "Face scan setup failed: No face was detected in the reference frame.", false},
        {"similar, scan running", &TrimViewModel::findVisualFromFile, Answer::notAnImage, scanRunning, {}, false},
        {"person, scan running", &TrimViewModel::findPersonFromFile, Answer::notAnImage, scanRunning, {}, false},
        {"similar, detecting the shot", &TrimViewModel::findVisualFromFile, Answer::notAnImage,
         [](TrimViewModel& m) { writable(m.scan.isDetectingShot).set(true); }, {}, false},
        {"person, no file", &TrimViewModel::findPersonFromFile, Answer::notAnImage,
         [](TrimViewModel& m) { writable(m.source.sourceURL).set(std::nullopt); }, {}, false},
        {"person frame, no player", &TrimViewModel::findPersonFromFrame, Answer::none,
         [](TrimViewModel& m) { writable(m.playback.player).set(nullptr); }, {}, false},
    };
    // The rows share one view model, so everything a row can change is put back first. For
    // example, the row that clears the source URL is undone by `open`, and the one that clears the
    // player by setting `player` again.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        open(oneFaceMovie());
        writable(vm.scan.activeScanKind).set(std::nullopt);
        writable(vm.scan.isDetectingShot).set(false);
        writable(vm.playback.player).set(player);
        writable(vm.presentation.errorMessage).set(std::nullopt);
        writable(vm.presentation.showError).set(false);
        desktop->openPanels.clear();
        desktop->openAnswers.clear();
        // Cancelling is a queued empty answer, while `Answer::none` queues nothing because those
        // rows never reach the panel.
        if (c.answer == Answer::cancel) desktop->openAnswers.push_back({});
        if (c.answer == Answer::notAnImage) desktop->openAnswers.push_back(notAnImage());
        if (c.answer == Answer::noFace) desktop->openAnswers.push_back(pathOf(noFacePicture()));
        // Has to follow the resets above, which would otherwise undo it. The recorder comes after
        // it, so it sees only what the command itself changes.
        c.arrange(vm);
        const auto busy = recordValues(vm.faces.isPreparingFaceReference);

        ASSERT_TRUE(finished((vm.*c.launcher)()));
        EXPECT_EQ(desktop->openPanels.size(), c.asksForAFile ? 1u : 0u);
        // An unset message and an empty one compare equal here, so rows without an error need no
        // separate check.
        EXPECT_EQ(vm.presentation.errorMessage().value_or(QString()), c.error);
        EXPECT_EQ(vm.presentation.showError(), !c.error.isEmpty());
        EXPECT_FALSE(vm.faces.isPreparingFaceReference());
        // Silent rows must never have turned busy, not even briefly. Rows with an error may have,
        // so for them only the final value counts.
        if (c.error.isEmpty()) {
            EXPECT_TRUE(busy->empty());
        }
        EXPECT_FALSE(vm.faces.isFaceReferencePickerPresented());
        EXPECT_FALSE(vm.presentation.statusMessage());
        // This is not reset between rows, so a scan started by one row would fail the later rows
        // as well. The "scan running" rows set only the active kind and do not disturb it.
        EXPECT_FALSE(vm.scan.lastScanKind());
    }
}

// No answer is queued, as only the recorded request matters. The extension loop checks that the
// listed ones are offered; further ones would not fail it.
TEST_F(TrimViewModelReferenceLaunchers, ThePanelAsksForOneImage) {
    ASSERT_TRUE(finished(vm.findPersonFromFile()));
    ASSERT_EQ(desktop->openPanels.size(), 1u);
    const auto& panel = desktop->openPanels.front();
    EXPECT_EQ(panel.message, "Choose a reference image");
    EXPECT_EQ(panel.prompt, "Choose");
    EXPECT_FALSE(panel.allowsMultipleSelection);
    for (const char* extension : {"png", "jpg", "jpeg", "heic", "heif", "tif", "tiff", "gif", "webp"})
        EXPECT_TRUE(panel.allowedExtensions.contains(extension)) << extension;
}

// Two listeners write to one list, which gives the order of flash and scan. The first flash also
// takes a snapshot of the box and of the player's calls, because by the time the command has
// finished both may have moved on.
TEST_F(TrimViewModelReferenceLaunchers, OneFaceInTheFrameFlashesItsBoxThenScansForIt) {
    QStringList events;
    std::optional<QRectF> firstFlash;
    bool soughtBeforeIt = false;
    // Clearing the box also signals a change, so empty values are skipped and only a box being
    // shown counts as a flash.
    QObject::connect(&vm.faces.faceFlashBox, &ObservableBase::changed, [&] {
        if (!vm.faces.faceFlashBox()) return;
        events << "flash";
        if (firstFlash) return;
        firstFlash = vm.faces.faceFlashBox();
        soughtBeforeIt = player->calls.join(' ').contains("seek");
    });
    QObject::connect(&vm.scan.activeScanKind, &ObservableBase::changed, [&] {
        if (vm.scan.activeScanKind()) events << "scan";
    });
    ASSERT_TRUE(finished(vm.findPersonFromFrame()));
    ASSERT_TRUE(firstFlash);
    EXPECT_GT(firstFlash->width(), 0.1);
    EXPECT_FALSE(soughtBeforeIt);
    ASSERT_GE(events.size(), 2);
    // Only the first two events are fixed, since the scan's own matches may flash afterwards.
    EXPECT_EQ(events.mid(0, 2), QStringList({"flash", "scan"}));
    EXPECT_FALSE(vm.faces.isFaceReferencePickerPresented());
    EXPECT_FALSE(vm.faces.isPreparingFaceReference());
    EXPECT_FALSE(vm.presentation.showError());
    // The command ended with the person scan, referenced at the playhead.
    EXPECT_EQ(vm.scan.lastScanKind(), TrimViewModel::ScanKind::similarFace);
    EXPECT_FALSE(vm.scan.activeScanKind());
    EXPECT_TRUE(vm.scan.scanSummary().value_or("").startsWith("Ref 00:00:01.000"));
    EXPECT_FALSE(vm.faces.detectedFaces().empty());

    // While another scan runs the face still flashes, but no scan starts.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !vm.faces.faceFlashBox(); }, kScanTimeout));
    // Kept to show that the second command starts no scan: the ID must still be the same
    // afterwards.
    const QUuid id = vm.scan.scanID();
    writable(vm.scan.activeScanKind).set(TrimViewModel::ScanKind::speech);
    // Setting the active kind just above has itself logged a "scan", so the list is emptied before
    // the command runs.
    events.clear();
    ASSERT_TRUE(finished(vm.findPersonFromFrame()));
    EXPECT_EQ(events, QStringList{"flash"});
    EXPECT_EQ(vm.scan.scanID(), id);
    EXPECT_FALSE(vm.presentation.showError());
}

// Uses the same listeners as the frame test, but here the first event must be the scan. A flash
// ahead of it would mean the reference face itself was shown.
TEST_F(TrimViewModelReferenceLaunchers, OneFaceInAPictureScansWithoutAFlash) {
    desktop->openAnswers.push_back(pathOf(fixtures::astronautPhoto()));
    QStringList events;
    QObject::connect(&vm.faces.faceFlashBox, &ObservableBase::changed, [&] {
        if (vm.faces.faceFlashBox()) events << "flash";
    });
    QObject::connect(&vm.scan.activeScanKind, &ObservableBase::changed, [&] {
        if (vm.scan.activeScanKind()) events << "scan";
    });
    ASSERT_TRUE(finished(vm.findPersonFromFile()));
    EXPECT_FALSE(vm.faces.isFaceReferencePickerPresented());
    EXPECT_FALSE(vm.presentation.showError());
    EXPECT_EQ(vm.scan.lastScanKind(), TrimViewModel::ScanKind::similarFace);
    // Only the scan's own matches flash.
    ASSERT_FALSE(events.isEmpty());
    EXPECT_EQ(events.front(), "scan");
}

// Follows the picker through its whole life: capture, offer, a confirmation with an unknown ID,
// then a valid one. The checks between the calls and the waits matter, as they show what is
// already done when a command returns.
TEST_F(TrimViewModelReferenceLaunchers, TwoFacesOfferThePickerAndTheConfirmedOneFlashes) {
    open(twoFaceMovie());
    const QFuture<void> capture = vm.findPersonFromFrame();
    // Checked before any waiting, so the flag has to be up by the time the command returns. It is
    // what the second call runs into, and that call hands back a future that is already finished.
    EXPECT_TRUE(vm.faces.isPreparingFaceReference());
    // A second Find Person while the first captures does nothing.
    EXPECT_TRUE(vm.findPersonFromFrame().isFinished());
    ASSERT_TRUE(finished(capture));

    // A copy, because confirming empties the list in the view model while the checks below still
    // need both boxes.
    const auto options = vm.faces.faceReferenceOptions();
    ASSERT_EQ(options.size(), 2u);
    EXPECT_EQ(options[0].title, "Person 1");
    EXPECT_EQ(options[1].title, "Person 2");
    // The larger (red) person comes first.
    EXPECT_GT(options[0].reference.faceBoundingBox.width(), options[1].reference.faceBoundingBox.width());
    EXPECT_EQ(vm.faces.selectedFaceReferenceOptionID(), options[0].id);
    EXPECT_TRUE(vm.faces.isFaceReferencePickerPresented());
    EXPECT_EQ(vm.presentation.statusMessage(), "Choose which person to search for");
    EXPECT_FALSE(vm.faces.isPreparingFaceReference());
    EXPECT_FALSE(vm.scan.lastScanKind());
    EXPECT_FALSE(vm.faces.faceFlashBox());

    // A selection that names no option leaves the picker up.
    writable(vm.faces.selectedFaceReferenceOptionID).set(options[1].id + 100);
    // The selected ID is 100 above the second option's and matches neither, so the command
    // finishes at once and keeps both options.
    EXPECT_TRUE(vm.confirmFaceReferencePick().isFinished());
    EXPECT_TRUE(vm.faces.isFaceReferencePickerPresented());
    EXPECT_EQ(vm.faces.faceReferenceOptions().size(), 2u);

    writable(vm.faces.selectedFaceReferenceOptionID).set(options[1].id);
    ASSERT_EQ(vm.selectedFaceReferenceOption()->id, options[1].id);
    // By the time this returns, the picker is closed, the options and the selection are cleared
    // and the chosen box is showing. No seek has happened yet, so the box is still over the frame
    // it was taken from.
    const QFuture<void> confirmed = vm.confirmFaceReferencePick();
    EXPECT_FALSE(vm.faces.isFaceReferencePickerPresented());
    EXPECT_TRUE(vm.faces.faceReferenceOptions().empty());
    EXPECT_FALSE(vm.faces.selectedFaceReferenceOptionID());
    EXPECT_EQ(vm.faces.faceFlashBox(), options[1].reference.faceBoundingBox);
    EXPECT_FALSE(player->calls.join(' ').contains("seek"));
    ASSERT_TRUE(finished(confirmed));

    // The scan searched for the chosen (smaller, right-hand) person only.
    EXPECT_EQ(vm.scan.lastScanKind(), TrimViewModel::ScanKind::similarFace);
    EXPECT_FALSE(vm.presentation.showError());
    const auto matches = vm.faces.detectedFaces();
    // Without this the loop would pass on an empty list and prove nothing.
    ASSERT_FALSE(matches.empty());
    for (const auto& match : matches) {
        ASSERT_TRUE(match.faceBoundingBox);
        EXPECT_TRUE(match.faceBoundingBox->intersects(options[1].reference.faceBoundingBox));
        EXPECT_FALSE(match.faceBoundingBox->intersects(options[0].reference.faceBoundingBox));
    }
}

// The similar-shot command takes its reference from the picture alone. Its future covers the scan
// too, not just the picking, so the final summary can be read as soon as it finishes.
TEST_F(TrimViewModelReferenceLaunchers, APictureStartsTheSimilarShotScan) {
    desktop->openAnswers.push_back(pathOf(fixtures::astronautPhoto()));
    const QFuture<void> command = vm.findVisualFromFile();
    ASSERT_TRUE(finished(command));
    EXPECT_EQ(vm.scan.lastScanKind(), TrimViewModel::ScanKind::similarShot);
    EXPECT_FALSE(vm.scan.activeScanKind());
    EXPECT_FALSE(vm.presentation.showError());
    // The command ended with the scan: its summary is in.
    EXPECT_TRUE(vm.scan.scanSummary().value_or("").endsWith("segments"));
}

// The source changes while a capture is still running. The old file has two faces, so a result
// that got through would open the picker; all the checks therefore expect nothing. The old future
// must still finish.
TEST_F(TrimViewModelReferenceLaunchers, ACaptureOfAClosedFileIsOfferedNowhere) {
    open(twoFaceMovie());
    const QFuture<void> capture = vm.findPersonFromFrame();
    vm.prepareForNewSource();
    // `open` does not touch the player, so the test supplies it for the new file.
    writable(vm.playback.player).set(player);
    open(oneFaceMovie());
    ASSERT_TRUE(finished(capture));
    EXPECT_TRUE(vm.faces.faceReferenceOptions().empty());
    EXPECT_FALSE(vm.faces.isFaceReferencePickerPresented());
    EXPECT_FALSE(vm.faces.isPreparingFaceReference());
    EXPECT_FALSE(vm.presentation.statusMessage());
}

// The title counts from one, so index 11 becomes "Person 12". Percentages round halves up: an area
// of 0.125 is 12.5% and shows as 13%, and 0.005 is 0.5% and shows as 1%, where rounding to even
// would give 12% and 0%. An area of 0.004 falls to 0%.
TEST(TrimViewModelFaceReferenceOption, TitlesAndDetailsRoundHalvesUp) {
    struct Case {
        int index;
        float confidence;
        double area;
        const char* title;
        const char* detail;
    };
    const Case cases[] = {
        {0, 0.874f, 0.125, "Person 1", "Confidence 87% · 13% of frame"},
        {11, 0.995f, 0.004, "Person 12", "Confidence 100% · 0% of frame"},
        {2, 0.5f, 0.005, "Person 3", "Confidence 50% · 1% of frame"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        FaceScanner::ReferenceFaceOption face;
        // Differs from every index in the table, so the check below shows that the ID comes from
        // the face and not from its position.
        face.id = 7;
        face.confidence = c.confidence;
        face.area = c.area;
        face.reference.faceBoundingBox = QRectF(0.1, 0.2, 0.3, 0.4);
        const auto option = TrimViewModel::makeFaceReferenceOption(c.index, face);
        EXPECT_EQ(option.id, 7);
        EXPECT_EQ(option.title, c.title);
        // The detail contains a middle dot, which is more than one byte in UTF-8, so it is decoded
        // explicitly.
        EXPECT_EQ(option.detail, QString::fromUtf8(c.detail));
        EXPECT_EQ(option.reference.faceBoundingBox, face.reference.faceBoundingBox);
    }
}

}  // namespace
