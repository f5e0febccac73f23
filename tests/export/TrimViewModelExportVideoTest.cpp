/*
 * Covers the movie export of the view model, merged into one file or split into one file per
 * segment, from the save or folder panel to the finished files. Tests set segments and source
 * properties on vm, queue the desktop's answers, wait for the export and then probe what was
 * written. A stream copy can begin only at a keyframe, so many expected lengths are longer than
 * the marked ranges. Other tests cover the choice of container and file name, the audio tracks
 * that go in, and what is left on disk after a failure. The later tests run the audio, proxy and
 * joined exports too, to hold them to the same rules.
 */
#include "export/ExportCommandTestSupport.h"
#include "support/TrimViewModelTestAccess.h"
#include "export/ExportSteps.h"
#include "fixtures/ViewFixtures.h"
#include "export/VideoConcatenator.h"
#include "platform/media/SyncSampleIndex.h"
#include "core/PlaylistViewModel.h"

#include <QSignalSpy>
#include <functional>

using namespace tessaly;
using namespace tessaly::testing;

namespace {

using TrimViewModelExportVideo = ExportCommandTest;

}  // namespace

TEST_F(TrimViewModelExportVideo, MergedExportProposesTheNameWritesAndPatchesTheAspect) {
    setSegments({{0, 1}, {3, 4}});
    // The override differs from the clip's own 4:3, so the 16:9 probed later can only come from
    // the step that patches the written file.
    writable(vm.source.selectedDisplayAspect).set(TrimViewModel::DisplayAspect::ratio16x9);
    desktop->saveAnswers.push_back({outPath("merged.mov")});
    waitFor(vm.exportVideo(false));

    ASSERT_EQ(desktop->savePanels.size(), 1u);
    EXPECT_EQ(desktop->savePanels[0].proposedName, "clip_trimmed.mov");
    EXPECT_EQ(desktop->savePanels[0].directory, QDir(dir.filePath("document")).absolutePath());
    EXPECT_EQ(desktop->savePanels[0].allowedExtensions, QStringList{"mov"});
    EXPECT_FALSE(vm.presentation.showError()) << vm.presentation.errorMessage().value_or("").toStdString();
    // The aspect is added to the status only when an override was applied; the next test expects
    // the plain message.
    EXPECT_EQ(vm.presentation.statusMessage(), QString::fromUtf8("Export complete (2 segments) \u00B7 16:9"));
    EXPECT_FALSE(vm.exporting.isExporting());
    EXPECT_EQ(outFiles(), QStringList{"merged.mov"});  // no copy or intermediate left over
    EXPECT_EQ(probedAspect(outPath("merged.mov")), "16:9");
    EXPECT_NEAR(fixtures::probeDuration(outPath("merged.mov").toStdString()), 2.0, 0.1);
}

// With no segments the whole six-second clip is exported and counted as one segment. Without an
// override the file keeps the source's 4:3.
TEST_F(TrimViewModelExportVideo, WholeFileWithoutSegmentsAndNoPatchWithoutOverride) {
    desktop->saveAnswers.push_back({outPath("whole.mov")});
    waitFor(vm.exportVideo(false));
    EXPECT_EQ(vm.presentation.statusMessage(), "Export complete (1 segment)");
    EXPECT_EQ(probedAspect(outPath("whole.mov")), "4:3");
    EXPECT_NEAR(fixtures::probeDuration(outPath("whole.mov").toStdString()), 6.0, 0.1);
}

TEST_F(TrimViewModelExportVideo, OutputKindFollowsTheSourceAndNamesFollowTheDocument) {
    struct Case {
        QString source;
        // The file the user believes to be open, where it differs from the one being played. It
        // decides the proposed name, while the source decides the extension.
        std::optional<QString> document;
        QString proposed;
        QString extension;
    };
    // MOV and M4V sources keep their kind, with the extension in lower case. Another extension, or
    // none, leads to MP4.
    const std::vector<Case> cases{
        {"Clip.MOV", {}, "Clip_trimmed.mov", "mov"},
        {"clip.m4v", {}, "clip_trimmed.m4v", "m4v"},
        {"clip.mkv", {}, "clip_trimmed.mp4", "mp4"},
        {"clip", {}, "clip_trimmed.mp4", "mp4"},
        // A still image: named after the image, written like its still movie.
        {"still-movie.mov", "photo.png", "photo_trimmed.mov", "mov"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source.toStdString());
        open(documentPath(c.source));
        writable(vm.source.projectDisplayURL).set(c.document ? std::optional(QUrl::fromLocalFile(documentPath(*c.document)))
                                            : std::nullopt);
        desktop->savePanels.clear();
        waitFor(vm.exportVideo(false));  // cancelled
        ASSERT_EQ(desktop->savePanels.size(), 1u);
        EXPECT_EQ(desktop->savePanels[0].proposedName, c.proposed);
        EXPECT_EQ(desktop->savePanels[0].allowedExtensions, QStringList{c.extension});
    }
}

TEST_F(TrimViewModelExportVideo, SeparateFilesArePaddedByCountAndNeverOverwrite) {
    struct Case {
        int count;
        QString first;
        QString last;
    };
    // Numbers have at least two digits and grow with the count: 12 segments end at 12, 100
    // segments start at 001. Names therefore sort in segment order, which the checks of the first
    // and last file rely on.
    const std::vector<Case> cases{
        {1, "clip_trimmed_segment01.mov", "clip_trimmed_segment01.mov"},
        {12, "clip_trimmed_segment01.mov", "clip_trimmed_segment12.mov"},
        {100, "clip_trimmed_segment001.mov", "clip_trimmed_segment100.mov"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        std::vector<std::pair<double, double>> spans;
        // Spreads the segments over 5.9 s of the six-second clip. Each takes up 80 percent of its
        // step, so they do not touch; with 100 segments the step is 0.059 s and a segment lasts
        // about 0.047 s.
        const double step = 5.9 / c.count;
        for (int i = 0; i < c.count; ++i) spans.emplace_back(i * step, (i + 0.8) * step);
        setSegments(spans);
        const QString folder = dir.filePath(QString("separate%1").arg(c.count));
        QDir().mkpath(folder);
        desktop->folderAnswers.push_back(folder);
        waitFor(vm.exportVideo(true));
        EXPECT_FALSE(vm.presentation.showError()) << vm.presentation.errorMessage().value_or("").toStdString();
        const QStringList files = QDir(folder).entryList(QDir::Files, QDir::Name);
        // Stops here on a wrong count, as first() and last() need a list that is not empty.
        ASSERT_EQ(files.size(), c.count);
        EXPECT_EQ(files.first(), c.first);
        EXPECT_EQ(files.last(), c.last);
        EXPECT_EQ(vm.presentation.statusMessage(), QString("Exported %1 separate files").arg(c.count));
    }
    const auto& panel = desktop->folderPanels.back();
    EXPECT_EQ(panel.message, "Choose a folder for the exported segments");
    EXPECT_EQ(panel.prompt, "Choose Folder");
    EXPECT_EQ(panel.directory, QDir(dir.filePath("document")).absolutePath());

    // An existing file keeps its content; the new one takes the next free name.
    setSegments({{0, 1}, {2, 3}});
    writable(vm.source.selectedDisplayAspect).set(TrimViewModel::DisplayAspect::ratio4x3);
    {
        QFile existing(outPath("clip_trimmed_segment01.mov"));
        ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
        existing.write("keep me");
    }
    desktop->folderAnswers.push_back(outPath());
    waitFor(vm.exportVideo(true));
    EXPECT_EQ(outFiles(), (QStringList{"clip_trimmed_segment01.mov", "clip_trimmed_segment01_2.mov",
                                       "clip_trimmed_segment02.mov"}));
    // Seven bytes is the length of "keep me". Only the first name was taken, so the second segment
    // keeps its plain name without a _2.
    EXPECT_EQ(QFileInfo(outPath("clip_trimmed_segment01.mov")).size(), 7);
    EXPECT_EQ(vm.presentation.statusMessage(), QString::fromUtf8("Exported 2 separate files \u00B7 4:3"));
}

TEST_F(TrimViewModelExportVideo, CancelledPanelsAndMissingInputsChangeNothing) {
    setSegments({{0, 1}, {3, 4}});
    // Watches the running flag across all three attempts, so even a short change would be counted.
    QSignalSpy exporting(&vm.exporting.isExporting, &ObservableBase::changed);
    waitFor(vm.exportVideo(false));
    // An empty path from the folder panel means cancel. The save panel before it had no answer
    // queued, which means the same.
    desktop->folderAnswers.push_back(QString());
    waitFor(vm.exportVideo(true));
    EXPECT_EQ(desktop->savePanels.size(), 1u);
    EXPECT_EQ(desktop->folderPanels.size(), 1u);

    // With no asset there is nothing to export, so not even the panel may open.
    writable(vm.source.asset).set(nullptr);
    waitFor(vm.exportVideo(false));
    EXPECT_EQ(desktop->savePanels.size(), 1u);
    EXPECT_EQ(exporting.count(), 0);
    EXPECT_FALSE(vm.presentation.statusMessage());
    EXPECT_FALSE(vm.presentation.showError());
    EXPECT_TRUE(outFiles().isEmpty());
}

TEST_F(TrimViewModelExportVideo, ErrorsClearTheRunningFlagAndShowTheAlert) {
    // Writing onto the source itself is refused; the source stays as it was.
    const qint64 sourceSize = QFileInfo(documentPath("clip.mov")).size();
    desktop->saveAnswers.push_back({documentPath("clip.mov")});
    waitFor(vm.exportVideo(false));
    EXPECT_FALSE(vm.exporting.isExporting());
    EXPECT_TRUE(vm.presentation.showError());
    EXPECT_EQ(vm.presentation.errorMessage(), "Export failed: The destination clip.mov is one of the files being exported. "
                                 "Choose another name or folder.");
    EXPECT_FALSE(vm.presentation.statusMessage());
    EXPECT_EQ(QFileInfo(documentPath("clip.mov")).size(), sourceSize);
    EXPECT_EQ(QDir(dir.filePath("document")).entryList(QDir::Files), QStringList{"clip.mov"});
}

TEST_F(TrimViewModelExportVideo, FailureAtTheThirdOfFiveKeepsTheFirstTwo) {
    setSegments({{0, 0.5}, {1, 1.5}, {2, 2.5}, {3, 3.5}, {4, 4.5}});
    // The marked points stay valid and only the resolved ones are turned round, so the fault shows
    // when the third file is written and not earlier.
    TrimSelection s = vm.editing.selection();
    // A keyframe-aligned range that ends before it starts cannot be written.
    s.segments[2].resolvedInPoint = MediaTime::fromSeconds(2.5);
    s.segments[2].resolvedOutPoint = MediaTime::fromSeconds(2.0);
    writable(vm.editing.selection).set(s);
    desktop->folderAnswers.push_back(outPath());
    waitFor(vm.exportVideo(true));
    // Files finished before the failure stay, the failed one leaves nothing behind, and the fourth
    // and fifth are not attempted.
    EXPECT_EQ(outFiles(), (QStringList{"clip_trimmed_segment01.mov", "clip_trimmed_segment02.mov"}));
    EXPECT_FALSE(vm.exporting.isExporting());
    EXPECT_TRUE(vm.presentation.showError());
    EXPECT_TRUE(vm.presentation.errorMessage().value_or("").startsWith("Export failed: ")) << vm.presentation.errorMessage()->toStdString();
    EXPECT_FALSE(vm.presentation.statusMessage());
}

TEST_F(TrimViewModelExportVideo, RangesAndTheSeparateFilesRule) {
    // Without segments there is a single range that covers the whole duration.
    EXPECT_EQ(vm.exportTimeRanges(&TrimSelection::timeRanges).size(), 1u);
    EXPECT_EQ(vm.exportTimeRanges(&TrimSelection::timeRanges)[0].duration, vm.source.duration());
    // Separate files need at least two segments; with none or one there is nothing to split.
    EXPECT_FALSE(vm.canExportSeparateFiles());
    setSegments({{1, 2}});
    EXPECT_FALSE(vm.canExportSeparateFiles());
    setSegments({{3, 4}, {1, 2}});
    EXPECT_TRUE(vm.canExportSeparateFiles());
    // The segment starting at 1 s was given second but comes out first, so ranges follow time and
    // not the order of entry.
    EXPECT_EQ(vm.exportTimeRanges(&TrimSelection::resolvedTimeRanges)[0].start, MediaTime::fromSeconds(1));

    setSegments({});
    // A whole-file range needs a real length. With an invalid or indefinite duration the list is
    // empty, and the export then ends before it shows a panel.
    for (MediaTime bad : {MediaTime::invalid(), MediaTime::indefinite()}) {
        writable(vm.source.duration).set(bad);
        EXPECT_TRUE(vm.exportTimeRanges(&TrimSelection::timeRanges).empty());
    }
    waitFor(vm.exportVideo(false));
    EXPECT_TRUE(desktop->savePanels.empty());
}

// Streams that all start at 2 s: the whole file and a range to its end
// export every frame from their start, and nothing past them.
TEST_F(TrimViewModelExportVideo, LateStreamsExportWholeAndToTheEnd) {
    open(documentPath("late.mp4"), fixtures::offsetViewClip());
    const double duration = vm.source.duration().seconds();
    EXPECT_NEAR(duration, 3.02, 0.03);
    // Counts video packets, one for each frame in this clip, which shows what the file really
    // holds. The duration alone can hide frames that are stored but not played.
    const auto videoFrames = [](const QString& path) {
        const auto packets = fixtures::probePackets(path.toStdString());
        return std::count_if(packets.begin(), packets.end(), [](const auto& p) { return p.type == "video"; });
    };
    desktop->saveAnswers.push_back({outPath("whole.mp4")});
    waitFor(vm.exportVideo(false));
    ASSERT_FALSE(vm.presentation.showError()) << vm.presentation.errorMessage().value_or("").toStdString();
    EXPECT_NEAR(fixtures::probeDuration(outPath("whole.mp4").toStdString()), 3.0, 0.05);
    EXPECT_EQ(videoFrames(outPath("whole.mp4")), 90);

    // From inside the second group of pictures, which starts 22 ms after
    // 1 s (the sound starts first).
    setSegments({{1.5, duration}});
    desktop->saveAnswers.push_back({outPath("end.mp4")});
    waitFor(vm.exportVideo(false));
    ASSERT_FALSE(vm.presentation.showError()) << vm.presentation.errorMessage().value_or("").toStdString();
    EXPECT_NEAR(fixtures::probeDuration(outPath("end.mp4").toStdString()), duration - 1.5, 0.05);
    // The range starts at 1.5 s, but the copy has to begin at the keyframe near 1 s. So 60 of the
    // 90 frames are stored, two seconds of video, while the duration of about 1.52 s covers the
    // marked part alone.
    EXPECT_EQ(videoFrames(outPath("end.mp4")), 60);
}

TEST_F(TrimViewModelExportVideo, AspectLabelPrefersTheOverrideThenTheSourceRatio) {
    struct Case {
        std::optional<TrimViewModel::DisplayAspect> override;
        std::optional<double> sourceRatio;
        std::optional<QString> label;
    };
    // An override wins even when the source ratio is known. A source ratio gets a label if it lies
    // close to a known one: 1.79 passes for 16:9, which is 1.778, while 2.39 has no label. The
    // label uses an x because it also goes into file names.
    const std::vector<Case> cases{
        {TrimViewModel::DisplayAspect::ratio16x9, 4.0 / 3, "16x9"},
        {std::nullopt, 4.0 / 3, "4x3"},
        {std::nullopt, 1.79, "16x9"},
        {std::nullopt, 2.39, std::nullopt},
        {std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        writable(vm.source.selectedDisplayAspect).set(c.override);
        writable(vm.source.sourceDisplayAspectRatio).set(c.sourceRatio);
        EXPECT_EQ(vm.exportAspectLabel(), c.label);
    }
}

TEST_F(TrimViewModelExportVideo, FailedAspectStepRemovesItsCopyAndKeepsTheMovie) {
    const QString movie = outPath("broken.mp4");
    {
        QFile f(movie);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("not a movie");
    }
    // Calls the step on its own, outside an export. The eleven bytes are no movie, so it has to
    // throw, remove its working copy and leave the input as it was.
    EXPECT_ANY_THROW(ExportSteps::applyDisplayAspect(TrimViewModel::DisplayAspect::ratio16x9, movie, "mp4", {}));
    EXPECT_EQ(outFiles(), QStringList{"broken.mp4"});
    EXPECT_EQ(QFileInfo(movie).size(), 11);
}

TEST_F(TrimViewModelExportVideo, CustomAudioListDecidesTheExportedTracks) {
    const QString source = documentPath("two.mov");
    ASSERT_TRUE(QFile::copy(q(fixtures::exportClip(fixtures::ExportClip::twoAudio)), source));
    // The same probed asset supplies the track IDs below and becomes the model's source, so the
    // IDs in the list refer to tracks the export can find.
    auto probed = std::make_shared<MediaAsset>(MediaAsset::probe(source));
    writable(vm.source.asset).set(probed);
    writable(vm.source.sourceURL).set(QUrl::fromLocalFile(source));
    const auto audio = probed->tracks(MediaType::audio);
    ASSERT_EQ(audio.size(), 2u);
    std::vector<EditableAudioTrack> defaults(2);
    for (size_t i = 0; i < 2; ++i) defaults[i].origin = AudioTrackOrigin::sourceAsset(audio[i].trackID);
    // What the editor would hold right after loading: both source tracks in their order. A list is
    // judged by how it departs from this.
    writable(vm.audio.sessionDefaultAudioTracks).set(defaults);

    struct Case {
        const char* name;
        std::vector<EditableAudioTrack> list;
        bool solo;
        bool stillImage;
        bool custom;
    };
    auto renamed = defaults;
    renamed[0].name = "Dialogue";
    // A list counts as custom when its tracks or their order differ from the defaults, or when a
    // track is soloed. A changed name alone does not count. A still image has no sound of its own,
    // so any listed track makes it custom and an empty list does not.
    const std::vector<Case> cases{
        {"as loaded", defaults, false, false, false},
        {"names do not count", renamed, false, false, false},
        {"reordered", {defaults[1], defaults[0]}, false, false, true},
        {"shorter", {defaults[1]}, false, false, true},
        {"soloed", defaults, true, false, true},
        {"still image with tracks", defaults, false, true, true},
        {"still image without tracks", {}, false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writable(vm.audio.audioTracks).set(c.list);
        // A random ID that belongs to no track. For this question it matters only that a solo is
        // set.
        writable(vm.audio.soloAudioTrackID).set(c.solo ? std::optional(QUuid::createUuid()) : std::nullopt);
        writable(vm.source.loadedMediaKind).set(c.stillImage ? TrimViewModel::LoadedMediaKind::stillImage
                                            : TrimViewModel::LoadedMediaKind::video);
        EXPECT_EQ(vm.usesCustomAudioTracks(), c.custom);
    }

    // Only the second language goes into the file.
    writable(vm.source.loadedMediaKind).set(TrimViewModel::LoadedMediaKind::video);
    // The rows above leave the model as a still image, so the media kind and the solo are set back
    // before the real export.
    writable(vm.audio.soloAudioTrackID).set(std::nullopt);
    writable(vm.audio.audioTracks).set({defaults[1]});
    desktop->saveAnswers.push_back({outPath("french.mov")});
    waitFor(vm.exportVideo(false));
    EXPECT_FALSE(vm.presentation.showError()) << vm.presentation.errorMessage().value_or("").toStdString();
    std::vector<std::string> languages;
    for (const auto& s : fixtures::probeStreams(outPath("french.mov").toStdString())) {
        if (s.type == "audio") languages.push_back(s.language);
    }
    // Languages tell the two tracks apart in the finished file, where the track IDs may have been
    // given out anew.
    EXPECT_EQ(languages, std::vector<std::string>{"fra"});
}

namespace {

// Segments aligned to the open file's keyframes, as the editor keeps them.
void setAlignedSegments(TrimViewModel& vm, const std::vector<std::pair<double, double>>& spans) {
    // Read from the file itself, so the ranges match what a stream copy of this very movie can do.
    // The asset must therefore be open before the call.
    const std::vector<double> keyframes = SyncSampleIndex::load(vm.source.asset()->path());
    TrimSelection s = vm.editing.selection();
    s.segments.clear();
    for (auto [in, out] : spans) {
        TrimSegment segment{.inPoint = MediaTime::fromSeconds(in, 600), .outPoint = MediaTime::fromSeconds(out, 600)};
        // Keeps the marked points and works out the widened ones from the keyframes. The duration
        // closes the last group of pictures, which has no keyframe after it.
        segment.snapToKeyframes(keyframes, vm.source.duration().seconds());
        s.segments.push_back(segment);
    }
    // Stores the finished selection in one go, so observers do not see it half filled.
    writable(vm.editing.selection).set(s);
}

}  // namespace

// Segments that keyframe widening makes overlap are written once; the
// status line says when widening wrote much more than was marked. Segments
// the user made overlap still repeat.
TEST_F(TrimViewModelExportVideo, WideningNeverWritesFootageTwiceAndTheStatusSaysWhatItAdded) {
    struct Case {
        const char* name;
        std::vector<std::pair<double, double>> segments;  // keyframe every second
        double written;
        QString status;
    };
    // In the first row both early shots widen to 0 to 1 s and both late ones to 2 to 3 s, so 2.0 s
    // are written for 4 * 0.2 = 0.8 s marked. The contiguous shots widen to 0 to 2 s in total for
    // 1.1 s marked, which is not enough extra for a note. In the last row the marked ranges
    // themselves overlap, so the first second is written twice.
    const Case cases[] = {
        {"two shots in each of two GOPs", {{0.1, 0.3}, {0.5, 0.7}, {2.1, 2.3}, {2.6, 2.8}}, 2.0,
         QString::fromUtf8("Export complete (4 segments) \u00B7 2.0 s written for 0.8 s marked")},
        {"contiguous shots", {{0.2, 0.5}, {0.5, 0.8}, {0.8, 1.3}}, 2.0, "Export complete (3 segments)"},
        {"user overlap", {{0.2, 0.6}, {0.4, 0.8}}, 2.0,
         QString::fromUtf8("Export complete (2 segments) \u00B7 2.0 s written for 0.8 s marked")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        setAlignedSegments(vm, c.segments);
        // Gives each row its own file, named after the row with underscores for spaces.
        const QString out = outPath(QString(c.name).replace(' ', '_') + ".mov");
        desktop->saveAnswers.push_back({out});
        waitFor(vm.exportVideo(false));
        EXPECT_FALSE(vm.presentation.showError()) << vm.presentation.errorMessage().value_or("").toStdString();
        EXPECT_EQ(vm.presentation.statusMessage(), c.status);
        EXPECT_NEAR(fixtures::probeDuration(out.toStdString()), c.written, 0.1);
    }
}

// A segment before the first keyframe is pushed to it and its group of
// pictures is written whole; the status line says so. The video of this
// file starts 0.8 s after its audio, with no edit list to hide anything.
TEST_F(TrimViewModelExportVideo, ASegmentBeforeTheFirstKeyframeSaysWhatWasWritten) {
    open(documentPath("late.mkv"), fixtures::ExportClip::lateVideoMkv);
    // The marked half second ends before the first picture at 0.8 s, so none of it can be copied
    // as marked.
    setAlignedSegments(vm, {{0, 0.5}});
    const QString out = outPath("late.mp4");
    desktop->saveAnswers.push_back({out});
    waitFor(vm.exportVideo(false));
    EXPECT_FALSE(vm.presentation.showError()) << vm.presentation.errorMessage().value_or("").toStdString();
    EXPECT_EQ(vm.presentation.statusMessage(),
              QString::fromUtf8("Export complete (1 segment) \u00B7 2.0 s written for 0.5 s marked"));
}

// Subtitles and fonts a Matroska file carries are left out of an MP4, and
// the status line says so.
TEST_F(TrimViewModelExportVideo, LeftOutSubtitlesAreNamedInTheStatusLine) {
    open(documentPath("subtitled.mkv"), fixtures::ExportClip::mkvAssFont);
    // Starts just after a keyframe, so widening adds very little and the status holds only the
    // remark on subtitles.
    setAlignedSegments(vm, {{1.05, 2}});
    desktop->saveAnswers.push_back({outPath("subtitled.mp4")});
    waitFor(vm.exportVideo(false));
    EXPECT_EQ(vm.presentation.statusMessage(),
              QString::fromUtf8("Export complete (1 segment) \u00B7 subtitles not copied"));
}

// An AVI numbers its streams from 0. Every export of two segments of it
// keeps its picture and its sound, the sound as long as the ranges written:
// a stream copy writes the groups of pictures the segments lie in, the
// audio-only and proxy exports the segments as marked.
TEST_F(TrimViewModelExportVideo, EveryExportOfAnAviKeepsItsSound) {
    open(documentPath("camera.avi"), fixtures::ExportClip::aviMp3);  // keyframes about every second
    setAlignedSegments(vm, {{0.2, 0.8}, {2.2, 2.8}});
    // Lengths of the widened ranges, taken from the model because the AVI's keyframes are only
    // roughly a second apart. The merged and separate copies are measured against them.
    std::vector<double> groups;
    for (const TimeRange& r : vm.exportTimeRanges(&TrimSelection::resolvedTimeRanges))
        groups.push_back(r.duration.seconds());
    ASSERT_EQ(groups.size(), 2u);
    // Makes sure that widening really happened. Each segment is marked with 0.6 s, so a group of
    // more than 0.9 s tells a copy of whole groups from an exact cut.
    ASSERT_GT(groups[0], 0.9);
    struct Case {
        const char* name;
        // Queues the answer for its own kind of panel and then starts the export. Doing both
        // inside the callback keeps one row's answer from being used up by another.
        std::function<QFuture<void>()> run;
        std::vector<std::pair<QString, double>> files;  // each written file and the length of its ranges
        int videoTracks;
    };
    // The two stream copies are expected to last as long as the groups. The audio-only and proxy
    // exports last 0.6 + 0.6 = 1.2 s, and the audio-only file has no video track.
    const Case cases[] = {
        {"merged", [&] { desktop->saveAnswers.push_back({outPath("merged.mp4")}); return vm.exportVideo(false); },
         {{"merged.mp4", groups[0] + groups[1]}}, 1},
        {"separate", [&] { desktop->folderAnswers.push_back(outPath()); return vm.exportVideo(true); },
         {{"camera_trimmed_segment01.mp4", groups[0]}, {"camera_trimmed_segment02.mp4", groups[1]}}, 1},
        {"audio only", [&] { desktop->saveAnswers.push_back({outPath("sound.m4a")}); return vm.exportAudio(); },
         {{"sound.m4a", 1.2}}, 0},
        {"proxy", [&] { desktop->saveAnswers.push_back({outPath("proxy.mp4"), 0}); return vm.exportProxy(); },
         {{"proxy.mp4", 1.2}}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        waitFor(c.run());
        ASSERT_FALSE(vm.presentation.showError()) << vm.presentation.errorMessage().value_or("").toStdString();
        for (const auto& [name, length] : c.files) {
            SCOPED_TRACE(name.toStdString());
            std::vector<std::string> types;
            for (const auto& s : fixtures::probeStreams(outPath(name).toStdString())) {
                types.push_back(s.type);
                if (s.type == "audio") {
                    EXPECT_NEAR(s.duration, length, 0.05);
                }
            }
            // One entry per expected video track, followed by the sound. The comparison is exact,
            // so a missing, additional or reordered stream fails.
            std::vector<std::string> expected(c.videoTracks, "video");
            expected.push_back("audio");
            EXPECT_EQ(types, expected);
        }
    }
}

// The content decides the extension, and the typed name gives way to it. Each row types a name,
// runs one command and then checks the question about replacing, the files left in the folder, the
// container and its brand.
TEST_F(TrimViewModelExportVideo, SavePanelNamesAreWrittenAsTheOutputTheyHold) {
    enum class Command { merged, audio, proxy, joined };
    struct Row {
        const char* what;
        Command command;
        QString source;  // the open document: decides the movie kind
        QString typed;   // relative to out/
        QString written;  // relative to out/; empty: nothing is written
        std::string brand;  // the written file's major brand
        QStringList existing;  // files in out/ before the export
        QString error;  // the alert's text; empty: none
        bool unreadableSpace = false;  // the disk cannot tell its free space
    };
    const QString missingFolder = outPath("missing/deeper");
    // A known media extension of the wrong kind is replaced, so cut.ts becomes cut.mp4. One that
    // already fits is kept with its capitals. Text after a dot that is no such extension belongs
    // to the name, so take.2 becomes take.2.mp4.
    const std::vector<Row> rows{
        {"a .ts name holds MP4", Command::merged, "clip.mp4", "cut.ts", "cut.mp4", "isom", {"cut.ts", "cut.mp4"}, {}},
        {"a .mkv name", Command::merged, "clip.mp4", "cut.mkv", "cut.mp4", "isom", {}, {}},
        {"an .avi name", Command::merged, "clip.mkv", "cut.avi", "cut.mp4", "isom", {}, {}},
        {"an MP4 name of a QuickTime movie", Command::merged, "clip.mov", "cut.mp4", "cut.mov", "qt  ", {}, {}},
        {"the right extension in capitals", Command::merged, "clip.m4v", "CUT.M4V", "CUT.M4V", "M4V ", {}, {}},
        {"a dot inside the name", Command::merged, "clip.mp4", "take.2", "take.2.mp4", "isom", {}, {}},
        {"no extension", Command::merged, "clip.mp4", "cut", "cut.mp4", "isom", {}, {}},
        {"a proxy", Command::proxy, "clip.mov", "small.mkv", "small.mp4", "isom", {}, {}},
        {"audio only", Command::audio, "clip.mov", "sound.mp3", "sound.m4a", "M4A ", {}, {}},
        {"audio only without extension", Command::audio, "clip.mov", "sound", "sound.m4a", "M4A ", {}, {}},
        // The free space is read where the folders begin to be missing; the
        // writer then says what is wrong.
        {"a missing folder", Command::merged, "clip.mp4", "missing/deeper/cut.mp4", {}, {}, {},
         "Export failed: Could not write cut.mp4: the folder " + missingFolder + " does not exist."},
        {"a missing folder whose disk cannot tell its room", Command::merged, "clip.mp4", "missing/deeper/cut.mp4", {},
         {}, {}, "Export failed: Could not write cut.mp4: the folder " + missingFolder + " does not exist.", true},
        {"a missing folder for a proxy", Command::proxy, "clip.mp4", "missing/deeper/small.mp4", {}, {}, {},
         "Export failed: Could not create small.mp4: No such file or directory"},
        // The playlist's joined movie keeps its own naming: after its first file.
        {"the joined movie", Command::joined, "clip.mp4", {}, "combined.mp4", "isom", {}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Every row starts with an empty folder, so the list of files afterwards shows this row's
        // work alone.
        QDir(outPath()).removeRecursively();
        QDir().mkpath(outPath());
        for (const QString& name : row.existing) {
            QFile file(outPath(name));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("old");
        }
        open(documentPath(row.source));
        desktop->replaceQuestions.clear();
        desktop->saveAnswers.push_back({outPath(row.typed)});
        // An empty result means the free space could not be read. The export must carry on and
        // fail with the message about the folder, not with one about space.
        if (row.unreadableSpace)
            VideoTrimExporter::setFreeSpaceReaderForTesting([](const QString&) { return std::optional<int64_t>(); });
        switch (row.command) {
        case Command::merged: waitFor(vm.exportVideo(false)); break;
        case Command::audio: waitFor(vm.exportAudio()); break;
        case Command::proxy: waitFor(vm.exportProxy()); break;
        case Command::joined: {
            // Joining does not go through the save panel. The answer queued above is dropped, or
            // the next row would take it as its own.
            desktop->saveAnswers.clear();
            const auto item = [&](const QString& path) {
                PlaylistItem result = PlaylistItem::make(QUrl::fromLocalFile(path), vm.source.asset()->duration());
                const auto info = PlaylistViewModel::loadFormatInfo(*vm.source.asset());
                result.pixelSize = info.pixelSize;
                result.videoCodec = info.videoCodec;
                result.audioCodec = info.audioCodec;
                return result;
            };
            // Joins the file with itself, and both items carry the same format details, so nothing
            // about their formats can stand in the way.
            VideoConcatenator::concatenate({item(documentPath(row.source)), item(documentPath(row.source))}, outPath(),
                                           "combined");
            break;
        }
        }
        // Undone for every row, including those that never set it, so the special reader cannot
        // reach the next one.
        VideoTrimExporter::setFreeSpaceReaderForTesting({});
        EXPECT_EQ(vm.presentation.showError(), !row.error.isEmpty());
        // An empty expected text matches any message, so for successful rows the check of
        // showError above is the one that counts.
        EXPECT_TRUE(vm.presentation.errorMessage().value_or("").startsWith(row.error))
            << vm.presentation.errorMessage().value_or("").toStdString();
        // The alert is reset by hand, because the model is shared by all rows and an old error
        // would be read as the next row's.
        writable(vm.presentation.showError).set(false);
        writable(vm.presentation.errorMessage).set(std::nullopt);
        // Only the file written is asked about, and only when it exists.
        EXPECT_EQ(desktop->replaceQuestions,
                  row.existing.contains(row.written) ? QStringList{outPath(row.written)} : QStringList{});
        // The folder must hold the files from before plus the written one, which is added only if
        // it did not replace one of them.
        QStringList expected = row.existing;
        if (!row.written.isEmpty() && !expected.contains(row.written)) expected << row.written;
        expected.sort();
        EXPECT_EQ(outFiles(), expected);
        if (row.written.isEmpty()) continue;
        const QString written = outPath(row.written);
        // ffprobe gives the same format name for MP4, QuickTime, M4V and M4A. This shows only that
        // the file belongs to that family; the brand below tells the kinds apart.
        EXPECT_EQ(fixtures::runTool("/usr/bin/ffprobe", {"-v", "error", "-show_entries", "format=format_name", "-of",
                                                         "default=nw=1:nk=1", written}),
                  "mov,mp4,m4a,3gp,3g2,mj2\n");
        EXPECT_EQ(fixtures::probeMajorBrand(written.toStdString()), row.brand);
        for (const QString& name : row.existing) {
            // Files that merely have a similar name keep their three bytes, the length of "old".
            // In the first row cut.ts is such a file, although it is the name the user typed.
            if (name != row.written) EXPECT_EQ(QFileInfo(outPath(name)).size(), 3) << name.toStdString();
        }
    }
}

TEST_F(TrimViewModelExportVideo, DecliningToReplaceTheWrittenNameAsksForAnother) {
    open(documentPath("clip.mp4"));
    for (const QString name : {"cut.ts", "cut.mp4"}) {
        QFile file(outPath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("old");
    }
    // The typed cut.ts would be written as cut.mp4, which exists. The user declines to replace it,
    // so the panel opens again, and the second answer, other.mkv, ends up as other.mp4.
    desktop->saveAnswers.push_back({outPath("cut.ts")});
    desktop->replaceAnswers.push_back(false);
    desktop->saveAnswers.push_back({outPath("other.mkv")});
    waitFor(vm.exportVideo(false));
    ASSERT_EQ(desktop->savePanels.size(), 2u);
    // The panel must not ask about replacing by itself, as it knows only the typed name. The model
    // asks afterwards about the name it will really write.
    EXPECT_FALSE(desktop->savePanels[0].confirmsReplace);
    // The second panel starts from the corrected name and the folder chosen before, not from the
    // original proposal.
    EXPECT_EQ(desktop->savePanels[1].proposedName, "cut.mp4");
    // The fixture's folder path ends with a slash and the panel's does not, so the last character
    // is cut off.
    EXPECT_EQ(desktop->savePanels[1].directory, outPath().chopped(1));
    EXPECT_EQ(desktop->replaceQuestions, QStringList{outPath("cut.mp4")});
    EXPECT_EQ(outFiles(), (QStringList{"cut.mp4", "cut.ts", "other.mp4"}));
    EXPECT_EQ(QFileInfo(outPath("cut.mp4")).size(), 3);
    EXPECT_EQ(vm.presentation.statusMessage(), "Export complete (1 segment)");
}
