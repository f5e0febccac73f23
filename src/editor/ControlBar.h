#pragma once

#include <QWidget>

class QHBoxLayout;
class QMenu;
class QProgressBar;
class QPushButton;
class QSlider;
class QToolButton;

namespace tessaly {

class LabelButton;
class OpacityFade;
class TrimViewModel;

// The rows of buttons, menus and the volume slider under the timeline. Every
// control shows state of the view model and calls one of its operations; no
// control takes keyboard focus, so the window's shortcuts keep working.
//
// All controls stand in one row when that row's natural width fits; else the
// scan group gets a row of its own above the others. Controls are found by
// object name ("playPause", "loop", "detectShot", "findMenu", ...).
class ControlBar : public QWidget {
    Q_OBJECT
public:
    explicit ControlBar(TrimViewModel& model, QWidget* parent = nullptr);

    // The natural width of the one-row arrangement.
    int wideRowWidth() const;
    bool isWide() const { return wide_; }
    // The controls of each row, by object name, left to right.
    QStringList rowContents(int row) const;

    // The height of the two-row arrangement, the taller one.
    int twoRowHeight() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void build();
    QWidget* buildPlaybackGroup();
    QWidget* buildScanGroup();
    QWidget* buildEditGroup();
    QWidget* buildAspectGroup();
    QWidget* buildSpeedAndVolume();
    QWidget* buildExportSlot();
    void refresh();
    void refreshScanGroup();
    void refreshExportSlot();
    void arrange(bool wide);
    void chooseArrangement();
    void chooseExport(bool separateFiles);
    int rowHeight() const;

    TrimViewModel& model_;
    bool wide_ = true;
    QHBoxLayout* topRow_ = nullptr;
    QHBoxLayout* bottomRow_ = nullptr;

    QWidget* playbackGroup_ = nullptr;
    QWidget* scanGroup_ = nullptr;
    QWidget* editGroup_ = nullptr;
    QWidget* aspectGroup_ = nullptr;
    QWidget* speedAndVolume_ = nullptr;
    QWidget* exportSlot_ = nullptr;
    OpacityFade* exportSlotFade_ = nullptr;
    QWidget* separatorAfterPlayback_ = nullptr;
    QWidget* separatorAfterScan_ = nullptr;
    QWidget* separatorBeforeAspect_ = nullptr;
    QWidget* separatorBeforeSpeed_ = nullptr;

    QPushButton* playPause_ = nullptr;
    QPushButton* loop_ = nullptr;
    QPushButton* invert_ = nullptr;
    QPushButton* clear_ = nullptr;
    QPushButton* aspect16x9_ = nullptr;
    QPushButton* aspect4x3_ = nullptr;
    QToolButton* speedMenu_ = nullptr;
    QToolButton* mute_ = nullptr;
    QSlider* volume_ = nullptr;
    LabelButton* detectShot_ = nullptr;
    LabelButton* detectAll_ = nullptr;
    QToolButton* findMenu_ = nullptr;
    LabelButton* findCancel_ = nullptr;
    QToolButton* removeMenu_ = nullptr;
    LabelButton* removeCancel_ = nullptr;
    QProgressBar* exportBusy_ = nullptr;
    QToolButton* exportSplit_ = nullptr;
    QPushButton* exportPlain_ = nullptr;
    // What the export slot shows, to tell a swap of its content.
    bool exportSlotBusy_ = false;
    QString exportSlotTitle_;
};

}  // namespace tessaly
