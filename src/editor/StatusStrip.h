#pragma once

#include <QWidget>

class QHBoxLayout;
class QLabel;
class QMenu;

namespace tessaly {

class ElidingLabel;
class OpacityFade;
class TrimViewModel;

// The row above the control bar: where the playhead is (with a copy menu on
// right click), how much is kept, the last scan's reference, the keyframe
// hint, a place for the update button, and the green status line. It keeps
// no state; everything follows the view model. The hint and the status line
// fade in and out. Its texts are cut short rather than widen the window.
//
// Parts are found by object name: "timecode", "durationBadge",
// "segmentsBadge", "referenceBadge", "gopHint", "updateButtonPlace",
// "statusLine".
class StatusStrip : public QWidget {
    Q_OBJECT
public:
    explicit StatusStrip(TrimViewModel& model, QWidget* parent = nullptr);

    // The readout's copy menu as it reads now; the caller owns it.
    QMenu* makeTimecodeCopyMenu(QWidget* parent);
    // Where the update button goes; empty until it exists.
    QHBoxLayout* updateButtonPlace() const { return updatePlace_; }

private:
    void refresh();

    TrimViewModel& model_;
    QLabel* timecode_ = nullptr;
    QWidget* durationBadge_ = nullptr;
    QLabel* durationTime_ = nullptr;
    QWidget* segmentsBadge_ = nullptr;
    QLabel* segmentsCount_ = nullptr;
    QWidget* referenceBadge_ = nullptr;
    ElidingLabel* referenceLabel_ = nullptr;
    QLabel* referenceTime_ = nullptr;
    ElidingLabel* gopHint_ = nullptr;
    OpacityFade* gopHintFade_ = nullptr;
    QHBoxLayout* updatePlace_ = nullptr;
    QWidget* statusLine_ = nullptr;
    OpacityFade* statusLineFade_ = nullptr;
    ElidingLabel* statusText_ = nullptr;
    QLabel* statusFound_ = nullptr;
};

}  // namespace tessaly
