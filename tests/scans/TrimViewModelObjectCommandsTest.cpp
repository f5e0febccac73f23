/*
 * Tests the commands that pick an object to search for, from a typed prompt, the current frame or
 * an image file. Each command analyses a picture and then takes one of three ways: an error, a
 * scan at once when a single object fits, or a picker when several do, which the user confirms or
 * dismisses. The detector code is real but runs on generated models, so the chosen model layout
 * and the playhead decide what is found. The capture, the pick list and the selected id are the
 * state that carries a choice from one command to the next.
 */
#include "scans/ScanTestSupport.h"

#include "export/FakeDesktopServices.h"
#include "platform/system/Preferences.h"
#include "recognition/ObjectTestSupport.h"

#include <QFile>
#include <QTemporaryDir>

using namespace tessaly;
using namespace tessaly::testing;

namespace {

// The class indexes that the generated detectors are expected to report, compared through
// classes().
constexpr int kGuitar = 145;
constexpr int kPerson = 0;
constexpr int kCup = 54;

// The object commands over the real detector code with generated models,
// on a movie that is blue for its first 2 s and red for the next 2 s; the
// "guitar" detector sees one guitar in red frames only.
class TrimViewModelObjectCommands : public ViewModelTest {
protected:
    // The playhead at 3 s lies in a red stretch, where the guitar layouts find something; a test
    // that needs an empty frame moves it.
    void SetUp() override {
        ViewModelTest::SetUp();
        Preferences::shared().removeAll();
        vm.desktopServices = desktop;
        writable(vm.source.sourceURL)
            .set(QUrl::fromLocalFile(QString::fromStdString(fixtures::redStretchesMovie().string())));
        writable(vm.source.duration).set(sec(8));
        player->now = sec(3);
    }
    void TearDown() override { Preferences::shared().removeAll(); }

    // A second call would release the former model folders before setting the new ones. The
    // optional keeps the current ones in force until the test ends.
    void useDetector(const std::string& layout) {
        models.emplace(QStringList{objectDetectorFolder(layout)});
    }
    // Puts the sheet up before filling in the text, so that a test can tell whether the command
    // took it down.
    void prompt(const QString& text) {
        vm.presentObjectPromptFindSheet();
        writable(vm.objects.objectFindPromptText).set(text);
    }
    // Keeps the order of the detections, so that comparisons also check how they are sorted.
    std::vector<int> classes(const std::vector<ObjectScanner::DetectedObject>& detections) const {
        std::vector<int> out;
        for (const auto& d : detections) out.push_back(d.classIndex);
        return out;
    }

    std::optional<ObjectModelFolders> models;
    std::shared_ptr<FakeDesktopServices> desktop = std::make_shared<FakeDesktopServices>();
};

TEST_F(TrimViewModelObjectCommands, PromptsThatStartNothing) {
    // This layout finds a person and a cup, so "guitar" is a known label that still has no match
    // in the frame.
    useDetector("combined");
    struct Case {
        const char* name;
        QString text;
        bool withFile;
        QString error;  // empty: the sheet stays up with its text
    };
    const Case cases[] = {
        {"blank", " \n\t ", true, {}},
        {"no file", "guitar", false, "Open a video first."},
        {"unknown label", "zeppelin", true,
         "No standard object label matches “zeppelin”. Try a different name (e.g. gun, guitar, helicopter, "
         "person)."},
        {"no such object in the frame", "guitar", true,
         "No matching detections in this frame for “guitar”. Try another frame, rephrase, or lower “Object "
         "match confidence” in Settings → General → AI Scanner."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An error stays until it is replaced, so the one from the case before must go first.
        writable(vm.presentation.errorMessage).set(std::nullopt);
        writable(vm.presentation.showError).set(false);
        // The source URL stays set in the "no file" case; the missing player alone brings up the
        // message.
        writable(vm.playback.player).set(c.withFile ? player : nullptr);
        prompt(c.text);
        ASSERT_TRUE(finished(vm.findObjectFromPrompt()));
        EXPECT_EQ(vm.presentation.errorMessage().value_or(QString()), c.error);
        // Only a blank prompt keeps the sheet and its text. The other cases take the sheet down
        // and clear the text before their error shows.
        EXPECT_EQ(vm.objects.isObjectPromptFindSheetPresented(), c.error.isEmpty());
        EXPECT_EQ(vm.objects.objectFindPromptText(), c.error.isEmpty() ? c.text : QString());
        EXPECT_FALSE(vm.objects.isPreparingObjectReference());
        EXPECT_FALSE(vm.objects.objectReferenceCapture());
        EXPECT_FALSE(vm.objects.isObjectReferencePickerPresented());
        EXPECT_FALSE(vm.scan.lastScanKind());
    }
}

TEST_F(TrimViewModelObjectCommands, OneMatchingObjectStartsTheScanAtOnce) {
    useDetector("guitar");
    // The spaces and the capital letter must not keep the prompt from matching the label.
    prompt(" Guitar ");
    const QFuture<void> command = vm.findObjectFromPrompt();
    // These three are read before the event loop runs again, so the command changes them inside
    // the call, ahead of the analysis.
    EXPECT_FALSE(vm.objects.isObjectPromptFindSheetPresented());
    EXPECT_TRUE(vm.objects.objectFindPromptText().isEmpty());
    EXPECT_TRUE(vm.objects.isPreparingObjectReference());
    // The sheet cannot come back while the frame is analysed.
    vm.presentObjectPromptFindSheet();
    EXPECT_FALSE(vm.objects.isObjectPromptFindSheetPresented());
    ASSERT_TRUE(finished(command));

    EXPECT_EQ(vm.scan.lastScanKind(), TrimViewModel::ScanKind::object);
    EXPECT_FALSE(vm.objects.isObjectReferencePickerPresented());
    ASSERT_TRUE(vm.objects.objectReferencePickList());
    ASSERT_EQ(classes(*vm.objects.objectReferencePickList()), std::vector<int>{kGuitar});
    EXPECT_EQ(vm.objects.selectedObjectDetectionID(), vm.objects.objectReferencePickList()->front().id);
    // The capture outlives the scan, so the chosen object can still be described afterwards.
    EXPECT_TRUE(vm.objects.objectReferenceCapture());
    EXPECT_FALSE(vm.presentation.showError());
}

TEST_F(TrimViewModelObjectCommands, TwoMatchingObjectsOfferTheMoreConfidentFirst) {
    useDetector("guitars");
    prompt("Guitar");
    ASSERT_TRUE(finished(vm.findObjectFromPrompt()));
    ASSERT_TRUE(vm.objects.objectReferenceCapture());
    // The capture holds everything seen in the frame, the person included; the pick list below
    // holds only what fits the prompt.
    EXPECT_EQ(classes(vm.objects.objectReferenceCapture()->detectedObjects),
              (std::vector<int>{kPerson, kGuitar, kGuitar}));
    const auto offered = *vm.objects.objectReferencePickList();
    ASSERT_EQ(classes(offered), (std::vector<int>{kGuitar, kGuitar}));
    EXPECT_GT(offered[0].confidence, offered[1].confidence);
    EXPECT_EQ(vm.objects.selectedObjectDetectionID(), offered[0].id);
    EXPECT_TRUE(vm.objects.isObjectReferencePickerPresented());
    EXPECT_EQ(vm.presentation.statusMessage(), "Choose which “Guitar” detection to search for");
    EXPECT_FALSE(vm.scan.lastScanKind());

    // A selection outside the offered list leaves the picker up.
    writable(vm.objects.selectedObjectDetectionID).set(vm.objects.objectReferenceCapture()->detectedObjects[0].id);
    EXPECT_TRUE(vm.confirmObjectReferencePick().isFinished());
    EXPECT_TRUE(vm.objects.isObjectReferencePickerPresented());

    // The less confident guitar, so that the confirmed choice is not simply the one selected
    // beforehand.
    writable(vm.objects.selectedObjectDetectionID).set(offered[1].id);
    const QFuture<void> confirmed = vm.confirmObjectReferencePick();
    EXPECT_FALSE(vm.objects.isObjectReferencePickerPresented());
    // Confirming drops the list but keeps the capture, which holds the object that the scan is
    // for.
    EXPECT_FALSE(vm.objects.objectReferencePickList());
    EXPECT_TRUE(vm.objects.objectReferenceCapture());
    EXPECT_EQ(vm.scan.activeScanKind(), TrimViewModel::ScanKind::object);
    ASSERT_TRUE(finished(confirmed));
    EXPECT_FALSE(vm.scan.activeScanKind());
}

TEST_F(TrimViewModelObjectCommands, ADetectionOfAClosedFileIsOfferedNowhere) {
    useDetector("guitars");
    prompt("guitar");
    const QFuture<void> command = vm.findObjectFromPrompt();
    // Closes the file while its frame is still being analysed.
    vm.prepareForNewSource();
    // The same movie is opened again, so neither a missing player nor a different path can give
    // away that the result is out of date.
    writable(vm.playback.player).set(player);
    writable(vm.source.sourceURL)
        .set(QUrl::fromLocalFile(QString::fromStdString(fixtures::redStretchesMovie().string())));
    ASSERT_TRUE(finished(command));
    EXPECT_FALSE(vm.objects.objectReferenceCapture());
    EXPECT_FALSE(vm.objects.objectReferencePickList());
    EXPECT_FALSE(vm.objects.isObjectReferencePickerPresented());
    EXPECT_FALSE(vm.objects.isPreparingObjectReference());
    EXPECT_FALSE(vm.presentation.statusMessage());
    EXPECT_FALSE(vm.scan.lastScanKind());
}

TEST_F(TrimViewModelObjectCommands, ACaptureFailureIsReported) {
    QTemporaryDir empty;
    // Points the detector at an empty folder, so that loading the model fails during the capture.
    models.emplace(QStringList{empty.path()});
    prompt("guitar");
    ASSERT_TRUE(finished(vm.findObjectFromPrompt()));
    EXPECT_EQ(vm.presentation.errorMessage(),
              "Object detection failed: The bundled object detection model could not be loaded.\nThe model file "
              "YOLOE26m.onnx or YOLO26m.onnx was not found in: " +
                  empty.path() + ".");
    EXPECT_FALSE(vm.objects.isPreparingObjectReference());
    EXPECT_FALSE(vm.objects.objectReferencePickList());
}

TEST_F(TrimViewModelObjectCommands, LaunchersFromTheFrameOrAFile) {
    QTemporaryDir folder;
    const QString notAnImage = folder.filePath("notes.png");
    {
        QFile file(notAnImage);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("not a picture");
    }
    useDetector("guitar");
    struct Case {
        const char* name;
        QFuture<void> (TrimViewModel::*launcher)();
        // Three states: no value means that no panel is expected, an empty string is a cancelled
        // panel, and a path is the chosen file.
        std::optional<QString> answer;
        // At 1 s the frame is blue and the detector finds nothing; at 3 s it is red and shows the
        // guitar.
        double playhead;
        QString error;
        bool scans;
    };
    const Case cases[] = {
        {"file, cancelled", &TrimViewModel::findObjectFromFile, QString(), 3, {}, false},
        {"file, not an image", &TrimViewModel::findObjectFromFile, notAnImage, 3,
         "Object detection failed: Could not read image data from the file.", false},
        {"frame without objects", &TrimViewModel::findObjectFromFrame, std::nullopt, 1,
         "Object detection failed: No objects were detected in the reference frame.", false},
        {"frame with one guitar", &TrimViewModel::findObjectFromFrame, std::nullopt, 3, {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writable(vm.presentation.errorMessage).set(std::nullopt);
        // An empty list that is nevertheless present, so that has_value() shows later whether the
        // launcher cleared it.
        writable(vm.objects.objectReferencePickList).set(std::vector<ObjectScanner::DetectedObject>{});
        writable(vm.scan.lastScanKind).set(std::nullopt);
        desktop->openAnswers.clear();
        if (c.answer) desktop->openAnswers.push_back(*c.answer);
        player->now = sec(c.playhead);
        // Collects each change of the busy flag. After the command the flag is down in every case,
        // so only this record shows whether it was ever raised.
        const auto busy = recordValues(vm.objects.isPreparingObjectReference);
        ASSERT_TRUE(finished((vm.*c.launcher)()));
        EXPECT_EQ(vm.presentation.errorMessage().value_or(QString()), c.error);
        EXPECT_FALSE(vm.objects.isPreparingObjectReference());
        // True on the right only for the cancelled panel, since an absent answer does not equal an
        // empty string. Only there must the flag never have moved.
        EXPECT_EQ(busy->empty(), c.answer == QString());
        EXPECT_EQ(vm.scan.lastScanKind().has_value(), c.scans);
        EXPECT_FALSE(vm.objects.isObjectReferencePickerPresented());
        // A launch clears the pick list; a cancelled panel leaves it.
        EXPECT_EQ(vm.objects.objectReferencePickList().has_value(), c.answer == QString());
    }
    // The one guitar is still described after its scan.
    ASSERT_TRUE(vm.objects.objectReferenceCapture());
    // The last case leaves its capture in place, and the selection still points at the guitar in
    // it.
    EXPECT_EQ(vm.objects.selectedObjectDetectionID(), vm.objects.objectReferenceCapture()->detectedObjects[0].id);
}

TEST_F(TrimViewModelObjectCommands, SeveralObjectsInTheFrameOfferThemAll) {
    useDetector("combined");
    const QFuture<void> capture = vm.findObjectFromFrame();
    // The first capture is still being prepared, so a second call is refused with a future that is
    // already finished.
    EXPECT_TRUE(vm.findObjectFromFrame().isFinished());
    ASSERT_TRUE(finished(capture));
    ASSERT_TRUE(vm.objects.objectReferenceCapture());
    const auto detections = vm.objects.objectReferenceCapture()->detectedObjects;
    EXPECT_EQ(classes(detections), (std::vector<int>{kPerson, kCup}));
    // Without a prompt there is nothing to filter by, so the pick list stays unset and the picker
    // offers the capture's own detections.
    EXPECT_FALSE(vm.objects.objectReferencePickList());
    EXPECT_EQ(vm.objects.selectedObjectDetectionID(), detections[0].id);
    EXPECT_TRUE(vm.objects.isObjectReferencePickerPresented());
    EXPECT_EQ(vm.presentation.statusMessage(), "Choose which object to search for");

    // While a scan runs the file launcher does nothing.
    writable(vm.scan.activeScanKind).set(TrimViewModel::ScanKind::speech);
    // An answer lies ready, so the empty openPanels below shows that the panel was never opened,
    // not that it was cancelled.
    desktop->openAnswers.push_back("/nowhere.png");
    EXPECT_TRUE(vm.findObjectFromFile().isFinished());
    EXPECT_TRUE(desktop->openPanels.empty());
    writable(vm.scan.activeScanKind).set(std::nullopt);

    // Picks the cup in place of the preselected person. With no pick list set, the selection is
    // valid because it is in the capture.
    writable(vm.objects.selectedObjectDetectionID).set(detections[1].id);
    ASSERT_TRUE(finished(vm.confirmObjectReferencePick()));
    EXPECT_EQ(vm.scan.lastScanKind(), TrimViewModel::ScanKind::object);
    EXPECT_TRUE(vm.objects.objectReferenceCapture());
    // Confirming kept the capture for the scan; this dismissal is what lets it go.
    vm.dismissObjectReferencePicker(false);
    EXPECT_FALSE(vm.objects.objectReferenceCapture());
}

}  // namespace
