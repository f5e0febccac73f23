#pragma once

namespace tessaly {

class TimelineBar;
class TrimViewModel;

// Whether the timeline shows the pulse sweep: while a similar-face scan, a
// face-reference capture, a transcription, a contact or face sheet, a Find
// All Persons run or the playlist's batch sheets are under way.
bool pulsesSegmentBars(const TrimViewModel& model);

// Shows the view model's playhead, length, segments, progress, pulse and
// last detection curve in the timeline (the curve while the
// "ui.showDetectionCurve" preference is on, following it at once), and sends
// the timeline's scrubs, edge moves, deletions, swipes and threshold drags to
// the view model's commands. The connections end with either object.
void bindTimelineBar(TimelineBar& bar, TrimViewModel& model);

}  // namespace tessaly
