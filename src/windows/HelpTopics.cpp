/*
 * Holds the text of the in-app help as five lists of topics: basics, timeline tips, windows,
 * settings tips and shortcuts. Each list function builds its entries through topic, which turns
 * UTF-8 literals into a HelpTopic, and helpTopics gathers the five lists once and hands out the
 * same object from then on. The entries are plain text: keys, menu paths, defaults and ranges are
 * typed in and not read from the actions or settings they describe. A change to one of those
 * therefore has to be repeated here, often in more than one list.
 */
#include "windows/HelpTopics.h"

namespace tessaly {

namespace {

// The shortcut is the third argument here but the last value given to HelpTopic, so that the short
// texts of an entry stand together ahead of the long one. All four parameters have the same type,
// so the compiler accepts swapped arguments and the texts would just land in the wrong places.
// Only shortcut is tested for null.
HelpTopic topic(const char* id, const char* title, const char* shortcut, const char* howToUse) {
    // The literals hold characters outside ASCII, such as arrows, ellipses and curly quotes, so
    // they are decoded as UTF-8 explicitly. A null shortcut becomes an empty optional, while
    // "Ctrl+O" becomes an optional holding that text. Writing std::optional in one branch lets the
    // conditional settle on optional<QString> for both.
    return HelpTopic{QString::fromUtf8(id), QString::fromUtf8(title), QString::fromUtf8(howToUse),
                     shortcut ? std::optional(QString::fromUtf8(shortcut)) : std::nullopt};
}

// Marks an entry without a shortcut. An empty literal would not do the same: topic tests the
// pointer and not the text, so "" would yield a shortcut that is present but blank.
constexpr const char* none = nullptr;

// Explains the main tasks roughly in the order of the work: opening and playing, marking and
// detecting segments, searching, removing, exporting, then the playlist and audio tracks. Many
// entries name their key twice, as the shortcut argument and again inside the text. "Set an In
// point", for example, passes "I" and its text begins with "Press I", so both must change
// together. The default for Remove Silence, -38 dB, is stated here and not among the settings
// tips.
QList<HelpTopic> basics() {
    // The compiler joins neighbouring literals with nothing between them, so each broken line of a
    // text ends with its own space; without it two words would run together. A comma ends an
    // argument. Dropping the one between a title and a quoted shortcut would merge the two, and
    // the call would then fail to compile for want of a fourth argument.
    return {
        topic("open-video", "Open media", "Ctrl+O",
              "Choose Open Video, press Ctrl+O, or drag a video, image, or audio file into the main window. Images "
              "become static videos after you choose a duration, and audio files open the audio-track workflow so "
              "you can add an image next."),
        topic("playback", "Play or pause", "Space",
              "Press Space, click the Play button, or choose Playback → Play / Pause. Playback → Enable Loop (L) "
              "repeats the trimmed range, and Playback → Mute (M) silences the sound; unmuting brings back the "
              "volume you had."),
        topic("jump", "Jump backward or forward", "← / →",
              "Use the left and right arrow keys to move by the jump amount from Settings."),
        topic("playback-speed", "Playback speed", none,
              "Click the speed menu in the control bar and choose 2x, 1x, 0.5x, or 0.25x. The slider beside it sets "
              "the playback volume in quarter steps. Neither changes what is exported."),
        topic("mark-in", "Set an In point", "I",
              "Press I, click In, or choose Edit → Set In Point to mark where a segment starts. Inside a segment this "
              "moves its start to the playhead; elsewhere it adds a segment from the playhead to the next segment or "
              "the end of the file. The orange band on the timeline shows how far a lossless export widens the "
              "segment to keyframes."),
        topic("mark-out", "Set an Out point", "O",
              "Press O, click Out, or choose Edit → Set Out Point to mark where a segment ends. Inside a segment this "
              "moves its end to the playhead; elsewhere it adds a segment from the end of the previous segment, or "
              "the start of the file, up to the playhead."),
        topic("detect-shot", "Detect the current shot", "S",
              "Press S, click Detect Shot, or choose Edit → Detect Current Shot to find the cuts before and after "
              "the playhead and add that shot as a segment. The search reaches as far as the Search window in "
              "Edit → Settings… → General → Segment Selection, and Sensitivity under Detection decides what counts "
              "as a cut. Click Cancel in the control bar to stop it."),
        topic("detect-all-shots", "Detect all shots", "Shift+S",
              "Edit → Detect All Shots (Shift+S) or the Detect All toolbar button scans the whole file in tiles "
              "(using your search window as tile width) and adds one keep segment per detected shot. This uses the "
              "coarse detection pass for speed; use Detect Shot on the timeline for the most precise boundaries "
              "around the playhead."),
        topic("how-shot-detection-works", "How shot detection works", none,
              "The detector compares downsampled frames, then requires each candidate spike to beat both a global "
              "median-based floor and a local neighborhood test—so simple motion and grain are less likely to "
              "become false cuts than with a single fixed “scene change” threshold. It runs a coarse pass first, "
              "then refines around the strongest candidates. Fade and dip-to-black heuristics add boundaries when a "
              "plain spike filter would miss them. On 4K-class video, coarse spacing and thumbnail size adapt "
              "automatically. Turn on View → Show Detection Curve to see the coarse difference trace for the last "
              "Detect Shot window; in Settings → General → Detection, adjust Sensitivity, and with the curve "
              "visible you can drag vertically on the timeline to nudge it."),
        topic("find-similar", "Find Visually Similar", "F",
              "Press F or choose Edit → Find Visually Similar → From Current Frame to find every shot that looks like "
              "the frame at the playhead; From File… uses an image instead. Each match becomes a segment, bounded by "
              "shot detection or of a fixed length as set in Edit → Settings… → General → Segment Selection."),
        topic("find-similar-face", "Find Person", "G",
              "Press G or choose Edit → Find Person → From Current Frame to search for the person whose face is at "
              "the playhead; From File… uses a photo. When several faces are found, choose the person in the sheet "
              "that opens. Matching shots become segments and their faces appear in Window → Faces; Face match "
              "flexibility in Edit → Settings… → General → AI Scanner sets how closely a face must match."),
        topic("find-object", "Find Object", none,
              "Choose Edit → Find Object → From Current Frame or From File… to detect the objects in a frame or an "
              "image, pick one, and find the shots that show the same kind of object; From Text Prompt… lets you "
              "type what to look for instead. Object match confidence in Edit → Settings… → General → AI Scanner "
              "trades more matches for more reliable ones."),
        topic("find-all-persons", "Find All Persons", none,
              "Edit → Find All Persons scans the whole video and shows each distinct person once in the Faces "
              "window. Right-click a face there and choose Find Shots to add every shot with that person as "
              "segments."),
        topic("find-speech", "Find Speech", none,
              "Edit → Find Speech… searches the audio for a spoken word or phrase. Type the words; the language is "
              "suggested from your text, or pick one yourself. The first search transcribes the audio on this "
              "computer, which takes a while on long files; later searches in the same file reuse the transcript. "
              "Each place the phrase is spoken becomes a segment."),
        topic("remove-silence", "Remove Silence", none,
              "Edit → Remove → Remove Silence, or the Remove menu in the control bar, scans the audio and replaces "
              "the segments with the audible parts of the video; one undo brings the old segments back. What counts "
              "as silence in Edit → Settings… → General → Remove Silence sets how quiet a gap must be (default "
              "-38 dB)."),
        topic("remove-black-screens", "Remove Black Screens", none,
              "Edit → Remove → Remove Black Screens, or the Remove menu in the control bar, scans the picture and "
              "replaces the segments with the parts that are not black; one undo brings the old segments back. In "
              "Edit → Settings… → General → Remove Black Screens, What counts as black sets how dark a frame must "
              "be, and Minimum black length the shortest stretch that is removed."),
        topic("export", "Export the result", "Ctrl+E",
              "File → Export Merged... (Ctrl+E) or the Export button writes the kept segments back to back into one "
              "file without re-encoding, so each cut lands on a keyframe; with no segments it exports the whole "
              "file. With two or more segments the arrow of the button also offers Export as Separate Files. The "
              "name gets the Suffix from Edit → Settings… → General → Export Filename, and the save dialog opens "
              "beside the original when Save next to original file is on."),
        topic("export-audio", "Export Audio", none,
              "File → Export Audio... writes the sound of the kept segments into one M4A file without re-encoding, "
              "cut at the exact in and out points. It writes the tracks listed in Window → Audio Tracks."),
        topic("export-contact-sheet", "Export Contact Sheet", "Ctrl+Shift+E",
              "File → Export Contact Sheet... (Ctrl+Shift+E) makes one image of frames taken at even intervals "
              "across the video, each marked with its time. Set the columns and rows, the largest dimension in "
              "pixels, JPEG or PNG, and whether a file-info header is drawn, then choose where to save it."),
        topic("export-face-sheet", "Export Face Sheet", none,
              "File → Export Face Sheet... scans the video for every visible person and saves one image showing "
              "each person once, with the time the face was seen. Choose the scan interval (shorter finds more "
              "faces but takes longer), the largest dimension, JPEG or PNG, and whether a file-info header is "
              "drawn."),
        topic("screenshot-frame", "Save or copy the current frame", none,
              "Edit → Screenshot → Save As… saves the frame at the playhead as a full-resolution PNG; Copy to "
              "Clipboard copies it instead. The camera menu in the control bar and File → Export Screenshot... do "
              "the same."),
        topic("display-aspect", "Display aspect ratio", none,
              "Choose Edit → Set Aspect Ratio → 16:9 or 4:3, or click 16:9 or 4:3 in the control bar, to show the "
              "video in that shape; choose it again to go back to the file’s own aspect. Exports write the chosen "
              "aspect into the file without re-encoding, and the {aspect} token of the export suffix adds it to "
              "the name."),
        topic("playlist", "Playlist", "Ctrl+Shift+P",
              "Window → Playlist opens the playlist panel. Queue videos by dragging files in. From the playlist "
              "toolbar: batch Export Merged, Export Combined Video (concatenates items in order — uses each item’s "
              "segments when set, otherwise the whole file), batch Find (visually similar, person, or object across "
              "every item), and batch Export Contact Sheet or Face Sheet."),
        topic("audio-tracks", "Audio Tracks Window", none,
              "Window → Audio Tracks lists the audio tracks that the preview plays and every export writes. Add "
              "back a track of the open file, add the tracks of another audio or video file, remove a track, or "
              "solo one to hear it alone; solo changes only the preview."),
    };
}

// Covers work done with the mouse or touchpad on the timeline, the preview and the status bar,
// along with the menu commands that do the same job. The text on segment edges describes a whole
// drag as a single undo step and mentions the snap to keyframes on release, so it depends on how
// the timeline finishes a drag, not just on how it looks.
QList<HelpTopic> timelineTips() {
    // No entry in this list has a shortcut of its own. The text for deleting a segment does
    // mention Ctrl+Backspace, but that key clears all segments, so the entry passes none; setting
    // the key there would promise the wrong action for a single segment.
    return {
        topic("timeline-scrub", "Scrub the timeline", none,
              "Drag anywhere on the timeline to move the playhead; the preview follows while you drag and lands on "
              "the exact frame when you let go. A horizontal scroll over the timeline or the preview also scrubs."),
        topic("segment-edges", "Adjust segment edges", none,
              "Drag the bracket at either end of a segment on the timeline to move its in or out point. The preview "
              "shows the frame at the edge while you drag; when you let go the segment snaps to keyframes, the "
              "playhead returns, and the whole drag is one undo step."),
        topic("invert-selection", "Invert selection", none,
              "Edit → Invert Selection or the Invert button swaps kept and removed parts: the gaps between the "
              "segments become the new segments. Undo brings the old ones back."),
        topic("delete-segment", "Delete a segment", none,
              "Right-click a segment on the timeline and choose Delete Segment, or choose Edit → Delete Current "
              "Segment to remove the segment under the playhead. Edit → Clear All Segments (Ctrl+Backspace) or the "
              "trash button in the control bar removes them all; both can be undone."),
        topic("zoom-mode", "Zoom the preview", none,
              "Scroll vertically over the preview, or pinch on a touchpad, to magnify it up to 4×; this turns on "
              "View → Zoom Mode. While zoomed in, drag the rectangle in the navigator at the top right to pan, and "
              "double-click it to recenter. View → Actual Size returns to 100%, and turning Zoom Mode off resets "
              "the view."),
        topic("copy-timecode", "Copy timecode or frame number", none,
              "Right-click the current time in the status bar to copy the frame number, continuous timecode, or "
              "frame-aligned timecode to the clipboard."),
    };
}

// Describes the separate windows that the Window menu opens. The wording follows their behaviour
// closely: the Faces entry names the click that jumps to a face, "Find Shots" in the context menu
// and "Clear All", and the File Info entry names "Copy All" and its Markdown output. Renaming one
// of those actions means changing the text here as well.
QList<HelpTopic> windowsTopics() {
    // The "win-" prefix keeps these ids apart from the other lists. The logs window, for instance,
    // has "win-logs" here and "logs" among the shortcuts, both with Ctrl+Alt+L, so a new key for
    // it has to be entered in two lists.
    return {
        topic("win-segments", "Segments window", none,
              "Window → Segments lists the kept segments of the active main window with their in and out points and "
              "durations. Double-click a row to move the playhead there; select rows and click Delete Selected to "
              "remove them in one undo step. Current marks the segment under the playhead, and an orange arrow "
              "shows where a lossless export moves a bound to a keyframe."),
        topic("win-faces", "Faces window", none,
              "Window → Faces shows the faces found by the last Find Person or Find All Persons. Click a face to "
              "jump to that moment, right-click it and choose Find Shots to search for that person, or click Clear "
              "All to empty the list."),
        topic("win-file-info", "File Info window", "Ctrl+Alt+I",
              "Window → File Info (shortcut Ctrl+Alt+I when the trim window is focused) lists container format, "
              "duration, and per-track codec details for the open file. Use Copy All to grab a Markdown summary."),
        topic("win-logs", "Logs window", "Ctrl+Alt+L",
              "Window → Show Logs (Ctrl+Alt+L) lists the messages of shot detection, the scanners, and file "
              "inspection, newest first. Copy All puts the whole log on the clipboard, and Clear empties it."),
    };
}

// Explains the settings that shape scans, detection, playback and export names, with the path to
// each in the Settings window. The texts state limits and defaults as fixed words, such as a scan
// interval from 0.25 to 3 seconds, a Fixed Segment of 1 to 30 seconds and a search window of 5 to
// 30 minutes. If a control gets another range or default, nothing here follows by itself.
QList<HelpTopic> settingsTips() {
    // Some settings come up in several entries and need to stay in step. The scan interval is in
    // "settings-presets" and "settings-ai-scanner", and Sensitivity is in the presets, tuning and
    // detection entries. The {aspect} token of the export suffix is also explained under
    // "display-aspect" in basics.
    return {
        topic("settings-presets", "AI Scanner interval", none,
              "Edit → Settings… → General → AI Scanner → Scan interval sets the time between the frames that Find "
              "Person and Find Object look at, from 0.25 seconds (the default) to 3 seconds; shorter catches brief "
              "appearances, longer scans faster. For videos over 10 minutes, a 10 min search window, a 2 sec scan "
              "interval, and a sensitivity of about 35% work well."),
        topic("settings-segment-mode", "Segment Selection Mode", none,
              "Edit → Settings… → General → Segment Selection → Mode decides how a match found by a scan becomes a "
              "segment. Shot Detection uses the boundaries of the shot around the match; Fixed Segment makes a clip "
              "of the set Duration (1 to 30 seconds) centered on the match, which is faster but less precise."),
        topic("settings-shot-tuning", "Shot detection tuning", none,
              "Turn on View → Show Detection Curve and press S to see the difference curve of the detection on the "
              "timeline; drag vertically on the timeline to move the threshold line and change Sensitivity, then "
              "detect again. Search window in Edit → Settings… → General → Segment Selection sets how far the "
              "detector looks on each side of the playhead, from 5 to 30 minutes."),
        topic("settings-export-filename", "Export Filename", none,
              "Edit → Settings… → General → Export Filename → Suffix is added to the original name of every export "
              "(default _trimmed). The {aspect} token inserts the chosen aspect ratio and {segments} the number of "
              "segments; Preview shows the result. Turn on Save next to original file to open the save dialog in "
              "the folder of the video."),
        topic("settings-detection", "Detection settings", none,
              "Edit → Settings… → General → Detection → Sensitivity (default 50%) sets how readily a change between "
              "frames counts as a cut: higher catches more cuts, lower avoids false positives from motion and "
              "grain. Exact threshold sets the same value as a decimal from 0.10 to 0.90. Both apply to the next "
              "detection."),
        topic("settings-ai-scanner", "AI Scanner Settings", none,
              "Edit → Settings… → General → AI Scanner holds the settings of the recognition scans. Face match "
              "flexibility (default 60%) sets how loosely Find Person matches faces, Object match confidence "
              "(default 40%) how sure Find Object must be, and Scan interval how often frames are sampled."),
        topic("settings-playback", "Playback Jump Length", none,
              "Settings → General → Playback → Arrow key jump changes how far the left and right arrow keys move "
              "the playhead each time you press them."),
    };
}

// A quick reference with one or two sentences per command, next to the longer instructions in
// basics. The commands without a default key are listed too, and the text of each tells where to
// assign one. If such a command gains a default, that sentence has to go as none is replaced by
// the key. The jump length of 5 seconds appears in the entries for both directions.
QList<HelpTopic> shortcuts() {
    // Ids here must differ from those in the other lists, even where the command is the same.
    // Hence "export-shortcut" beside "export" in basics and "delete-segment-shortcut" beside
    // "delete-segment" in the timeline tips. Titles are no substitute as a key, because some occur
    // twice: "Find Person" and "Playlist" stand both here and in basics. Basics has one "jump"
    // entry for both arrow keys, while this list splits it into "back" and "forward".
    return {
        topic("open", "Open Media", "Ctrl+O",
              "File → Open Media... opens a video, image, or audio file in the current window."),
        topic("export-shortcut", "Export Merged", "Ctrl+E",
              "File → Export Merged... writes the kept segments into one file without re-encoding."),
        topic("export-audio-shortcut", "Export Audio", none,
              "File → Export Audio... writes the audio of the kept segments as M4A without re-encoding. Assign a "
              "shortcut in Edit → Settings… → Keyboard Shortcuts if you want one."),
        topic("export-proxy-shortcut", "Export Proxy", none,
              "File → Export as re-encoded MP4 re-encodes the kept segments at their exact in and out points, at "
              "the Low, Medium, or High quality you pick when saving. Assign a shortcut in Edit → Settings… → "
              "Keyboard Shortcuts if you want one."),
        topic("export-separate-shortcut", "Export as Separate Files", none,
              "File → Export as Separate Files... writes each kept segment as its own file into a folder you "
              "choose. Assign a shortcut in Edit → Settings… → Keyboard Shortcuts if you want one."),
        topic("export-contact-shortcut", "Export Contact Sheet", "Ctrl+Shift+E",
              "File → Export Contact Sheet... sets up and saves a grid of frames from the video."),
        topic("play", "Play / Pause", "Space", "Playback → Play / Pause starts or pauses playback."),
        topic("back", "Jump Back", "←",
              "Playback → Jump Back moves the playhead back by the jump length from Settings (5 seconds by "
              "default)."),
        topic("forward", "Jump Forward", "→",
              "Playback → Jump Forward moves the playhead forward by the jump length from Settings (5 seconds by "
              "default)."),
        topic("loop", "Toggle Loop", "L",
              "Playback → Enable Loop repeats the trimmed range and Disable Loop stops it; new windows start with "
              "your last choice."),
        topic("mute", "Mute / Unmute", "M",
              "Playback → Mute silences the preview, and Unmute brings back the previous volume."),
        topic("in", "Set In Point", "I", "Edit → Set In Point marks the start of a segment at the playhead."),
        topic("out", "Set Out Point", "O", "Edit → Set Out Point marks the end of a segment at the playhead."),
        topic("detect", "Detect Current Shot", "S",
              "Edit → Detect Current Shot adds the shot around the playhead as a segment."),
        topic("detect-all", "Detect All Shots", "Shift+S",
              "Edit → Detect All Shots adds one segment for each shot of the whole file."),
        topic("similar", "Find Visually Similar", "F",
              "Edit → Find Visually Similar → From Current Frame finds the shots that look like the current frame."),
        topic("similar-face", "Find Person", "G",
              "Edit → Find Person → From Current Frame finds the shots with the person whose face is at the "
              "playhead."),
        topic("goto-in", "Go to In Point", "Ctrl+[",
              "Edit → Go to In Point moves the playhead to the pending in point, or else to the start of the first "
              "segment."),
        topic("goto-out", "Go to Out Point", "Ctrl+]",
              "Edit → Go to Out Point moves the playhead to the pending out point, or else to the end of the last "
              "segment."),
        topic("clear", "Clear All", "Ctrl+Backspace",
              "Edit → Clear All Segments removes every segment; Edit → Undo brings them back."),
        topic("cancel-scan", "Cancel Scan", none,
              "Edit → Cancel Scan stops the active find or remove scan. Assign a shortcut in Settings → Keyboard "
              "Shortcuts if you want one."),
        topic("delete-segment-shortcut", "Delete Current Segment", none,
              "Edit → Delete Current Segment removes the segment under the playhead. Assign a shortcut in Edit → "
              "Settings… → Keyboard Shortcuts if you want one."),
        topic("playlist-shortcut", "Playlist", "Ctrl+Shift+P", "Window → Playlist opens the playlist window."),
        topic("logs", "Show Logs", "Ctrl+Alt+L", "Window → Show Logs opens the logs window."),
        topic("help", "Tessaly Help", "Ctrl+Shift+/", "Open this help window."),
    };
}

}  // namespace

// Returns a reference to one object that lives until the program ends, so callers may keep the
// reference and need not copy the lists. Repeated calls cost no more than the check that the
// object exists.
const HelpTopicLists& helpTopics() {
    // Built on the first call and not at program start; C++ guarantees that this happens once even
    // if several threads arrive together. The five lists are passed by position and share one
    // type, so a changed order would still compile but file the topics under the wrong list. A new
    // list function has no effect until its result is added here.
    static const HelpTopicLists lists{basics(), timelineTips(), windowsTopics(), settingsTips(), shortcuts()};
    return lists;
}

}  // namespace tessaly
