#pragma once

#include "core/ContactSheetConfiguration.h"

#include <QDialog>

class QAbstractButton;
class QCheckBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSlider;
class QSpinBox;

namespace tessaly {

class TrimViewModel;

// The options of a contact sheet of the open video: grid, size limit, image
// format, JPEG quality and the file-information header. Export closes the
// dialog and starts the view model's contact-sheet export; every opening
// starts from the defaults.
class ContactSheetDialog : public QDialog {
    Q_OBJECT
public:
    explicit ContactSheetDialog(TrimViewModel& viewModel, QWidget* parent = nullptr);

    // The configuration Export hands over: the size limit clamped to 640...7680.
    ContactSheetGenerator::Configuration configuration() const;
    bool showsFileInfo() const;

    // Narrowest and widest sheet the dialog allows.
    static constexpr int kMinimumDimension = 640;
    static constexpr int kMaximumDimension = 7680;

private:
    QWidget* makeForm();
    void updateFormat();
    void updateQuality();
    void updateExportButton();
    void exportSheet();

    TrimViewModel& viewModel_;
    QSpinBox* columns_ = nullptr;
    QSpinBox* rows_ = nullptr;
    QLabel* total_ = nullptr;
    QLineEdit* maxDimensionField_ = nullptr;
    int maxDimension_ = 1920;
    QPushButton* jpegButton_ = nullptr;
    QPushButton* pngButton_ = nullptr;
    QFormLayout* outputForm_ = nullptr;
    QWidget* qualityRow_ = nullptr;
    QSlider* quality_ = nullptr;
    QLabel* qualityText_ = nullptr;
    QCheckBox* showFileInfo_ = nullptr;
    QPushButton* exportButton_ = nullptr;
    QProgressBar* exportProgress_ = nullptr;
};

}  // namespace tessaly
