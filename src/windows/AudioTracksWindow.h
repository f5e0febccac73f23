#pragma once

#include "core/AudioTrackModel.h"
#include "widgets/AuxiliaryWindow.h"

#include <QString>

class QAction;
class QLabel;
class QMenu;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace tessaly {

class ActiveTrimWindowState;
class ContentUnavailableView;

// The codec and format details of a track in one line, the parts joined by
// two spaces, a middle dot and two spaces: "AAC  ·  2 ch  ·  48000 Hz  ·
// 128 kbps  ·  en". Rates always in whole hertz and in kbps.
QString trackDetailLine(const EditableAudioTrack& track);

// One row of the Audio Tracks window.
class AudioTrackRow : public QWidget {
    Q_OBJECT
public:
    AudioTrackRow(const EditableAudioTrack& track, bool soloed, QWidget* parent = nullptr);

    QLabel* name() const { return name_; }
    QLabel* originBadge() const { return origin_; }
    // Null unless the track is soloed.
    QLabel* soloBadge() const { return solo_; }
    QLabel* sourceName() const { return sourceName_; }
    QLabel* detailLine() const { return detail_; }
    QToolButton* soloButton() const { return soloButton_; }
    QToolButton* removeButton() const { return removeButton_; }

private:
    QLabel* name_ = nullptr;
    QLabel* origin_ = nullptr;
    QLabel* solo_ = nullptr;
    QLabel* sourceName_ = nullptr;
    QLabel* detail_ = nullptr;
    QToolButton* soloButton_ = nullptr;
    QToolButton* removeButton_ = nullptr;
};

// The "audio-tracks-window": the active main window's audio-track list, what
// the preview plays and every export writes. Tracks are put back from the
// open file, added from other files, soloed for the preview and removed,
// each through the view model's undoable commands. No control is ever
// disabled: what cannot be used is not shown.
class AudioTracksWindow : public AuxiliaryWindow {
    Q_OBJECT
public:
    explicit AudioTracksWindow(ActiveTrimWindowState& activeWindow, QWidget* parent = nullptr);

    // The "Add Track" pull-down; its action is hidden without a view model.
    QAction* addTrackAction() const { return addTrackAction_; }
    QMenu* addTrackMenu() const { return addTrackMenu_; }
    // The page shown: an empty state or the list.
    QWidget* currentPage() const;
    ContentUnavailableView* noFileState() const { return noFile_; }
    ContentUnavailableView* noTracksState() const { return noTracks_; }
    QLabel* footer() const { return footer_; }
    const QList<AudioTrackRow*>& rows() const { return rows_; }

protected:
    void showViewModel(TrimViewModel* viewModel) override;

private:
    void showTracks();
    void fillAddTrackMenu();

    QToolButton* addTrackButton_ = nullptr;
    QAction* addTrackAction_ = nullptr;
    QMenu* addTrackMenu_ = nullptr;
    QStackedWidget* pages_ = nullptr;
    ContentUnavailableView* noFile_ = nullptr;
    ContentUnavailableView* noTracks_ = nullptr;
    QWidget* listPage_ = nullptr;
    QVBoxLayout* rowsLayout_ = nullptr;
    QLabel* footer_ = nullptr;
    QList<AudioTrackRow*> rows_;
};

}  // namespace tessaly
