#pragma once

#include "core/ContactSheetConfiguration.h"
#include "platform/system/Observable.h"

#include <QObject>
#include <QPushButton>
#include <functional>

class QBoxLayout;
class QCheckBox;
class QDialog;
class QFormLayout;
class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QSlider;
class QWidget;

namespace tessaly {

// The output choices the contact-sheet and face-sheet dialogs share: the
// "Output" section (size limit, image format, JPEG quality) and the
// file-information header toggle. Each dialog places the two parts; every
// opening starts from 1920 px, JPEG, 80 % and the header on.
class ContactSheetOutputControls : public QObject {
    Q_OBJECT
public:
    explicit ContactSheetOutputControls(QWidget* parent);

    QGroupBox* outputSection() const { return output_; }
    QCheckBox* showFileInfoToggle() const { return showFileInfo_; }

    // The configuration with these choices, the size limit clamped to
    // 640...7680; the grid is the caller's.
    ContactSheetGenerator::Configuration configuration(int columns, int rows) const;
    bool showsFileInfo() const;

    // Narrowest and widest sheet the dialogs allow.
    static constexpr int kMinimumDimension = 640;
    static constexpr int kMaximumDimension = 7680;

private:
    void updateFormat();
    void updateQuality();

    QGroupBox* output_ = nullptr;
    QFormLayout* outputForm_ = nullptr;
    QLineEdit* maxDimensionField_ = nullptr;
    int maxDimension_ = 1920;
    QPushButton* jpegButton_ = nullptr;
    QPushButton* pngButton_ = nullptr;
    QWidget* qualityRow_ = nullptr;
    QSlider* quality_ = nullptr;
    QLabel* qualityText_ = nullptr;
    QCheckBox* showFileInfo_ = nullptr;
};

// The Export button of these dialogs: the default button, showing a small
// busy bar in place of its title while an export runs.
class ExportProgressButton : public QPushButton {
    Q_OBJECT
public:
    explicit ExportProgressButton(const QString& toolTip, QWidget* parent = nullptr);
    void setRunning(bool running);

private:
    QProgressBar* progress_ = nullptr;
};

// The dialogs' last row, under a divider: "Cancel" ("cancelButton"), which
// closes the dialog without exporting, and the Export button, which follows
// `exporting` and runs `onExport` when pressed.
ExportProgressButton* addExportButtonRow(QDialog& dialog, QBoxLayout& layout, const QString& exportToolTip,
                                         const Observable<bool>& exporting, std::function<void()> onExport);

}  // namespace tessaly
