#pragma once

#include <QWidget>

class QFrame;
class QStackedWidget;

namespace tessaly {

class EmptyStatePlaceholder;
class PlayerPreviewView;
class TrimViewModel;

// The content of a main editing window, top to bottom: the player area (the
// preview while the view model has a player, else the empty-state
// placeholder), a divider that is always shown, the timeline (shown only with
// a player) and the bottom area, where the status strip sits above the
// control bar (8 px apart), disabled as a whole while there is no player.
//
// The view puts the timeline, status strip and control bar into their slots
// with the setters; a slot holds one widget.
class TrimView : public QWidget {
    Q_OBJECT
public:
    explicit TrimView(TrimViewModel& viewModel, QWidget* parent = nullptr);

    TrimViewModel& viewModel() const { return viewModel_; }

    void setTimeline(QWidget* timeline);
    void setStatusStrip(QWidget* statusStrip);
    void setControlBar(QWidget* controlBar);

    PlayerPreviewView* preview() const { return preview_; }
    EmptyStatePlaceholder* placeholder() const { return placeholder_; }
    QFrame* divider() const { return divider_; }
    QWidget* timelineSlot() const { return timelineSlot_; }
    QWidget* bottomArea() const { return bottomArea_; }
    QWidget* statusStripSlot() const { return statusStripSlot_; }
    QWidget* controlBarSlot() const { return controlBarSlot_; }

    // A label as the status line shows it before its colon: without the
    // spaces and tabs at its ends and without trailing ellipses ("…" first,
    // then "...").
    static QString trimmedLabel(const QString& label);

    // The preview never gets smaller than this.
    static constexpr QSize kMinimumPlayerSize{640, 360};
    // The least the content takes, however little its parts need.
    static constexpr QSize kMinimumSize{700, 500};

    // The same whatever the view shows, so that nothing it shows resizes
    // the window: kMinimumSize's width (the bars fit into it), and the height
    // of the preview's minimum, the timeline and the bottom area with the
    // control bar in two rows, at least kMinimumSize's.
    QSize minimumSizeHint() const override;

private:
    void showPlayerState();

    TrimViewModel& viewModel_;
    QStackedWidget* playerArea_ = nullptr;
    PlayerPreviewView* preview_ = nullptr;
    EmptyStatePlaceholder* placeholder_ = nullptr;
    QFrame* divider_ = nullptr;
    QWidget* timelineSlot_ = nullptr;
    QWidget* bottomArea_ = nullptr;
    QWidget* statusStripSlot_ = nullptr;
    QWidget* controlBarSlot_ = nullptr;
};

}  // namespace tessaly
