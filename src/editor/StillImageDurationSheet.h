#pragma once

#include <QDialog>
#include <functional>

class QLabel;
class QSlider;
class QSpinBox;

namespace tessaly {

// Asks how long an image should stay on screen in the still movie made from
// it. The value starts at the suggestion (never below 1 s) and is held as
// a double, so a suggestion such as an audio file's 754.4 s is confirmed as
// it is until the user moves the slider or the stepper, which step by whole
// seconds over 1 to max(600, the rounded suggestion).
class StillImageDurationSheet : public QDialog {
    Q_OBJECT
public:
    StillImageDurationSheet(const QString& imageName, double suggestedDurationSeconds, QWidget* parent = nullptr);

    // Called once, by "Cancel" or "Create Video" (or any other way the sheet
    // closes, which counts as Cancel), before the sheet closes.
    std::function<void()> onCancel;
    std::function<void(double seconds)> onConfirm;

    double durationSeconds() const { return durationSeconds_; }
    int upperBound() const { return upperBound_; }
    QSlider* slider() const { return slider_; }
    QSpinBox* stepper() const { return stepper_; }

    // "10 sec" below a minute, else "m:ss" (minutes are not split into hours).
    static QString durationText(double seconds);

private:
    void setDuration(double seconds);
    void done(int result) override;

    double durationSeconds_;
    int upperBound_;
    bool answered_ = false;
    QLabel* durationLabel_ = nullptr;
    QSlider* slider_ = nullptr;
    QSpinBox* stepper_ = nullptr;
};

}  // namespace tessaly
