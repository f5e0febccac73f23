#pragma once

#include "core/ContactSheetConfiguration.h"
#include "platform/system/Observable.h"

#include <QDialog>
#include <functional>

class QLabel;
class QSlider;

namespace tessaly {

class ContactSheetOutputControls;

// The options of a face sheet: the face-scan interval and the output
// choices. Export closes the sheet, remembers the interval in the
// preferences and hands the choices to `onExport`; whoever presents the
// sheet runs the export, and `isExporting` tells the sheet it is running.
class FaceSheetSheet : public QDialog {
    Q_OBJECT
public:
    using OnExport = std::function<void(const ContactSheetGenerator::Configuration&, double scanInterval, bool showFileInfo)>;
    FaceSheetSheet(const Observable<bool>& isExporting, OnExport onExport, QWidget* parent = nullptr);

    // The interval the sheet opens with: the stored one clamped to
    // 0.5...5 s, or 2 s when none (or 0) is stored.
    static double storedScanInterval();

private:
    void showInterval();
    void exportSheet();

    const Observable<bool>& isExporting_;
    OnExport onExport_;
    QSlider* interval_ = nullptr;
    QLabel* intervalText_ = nullptr;
    ContactSheetOutputControls* output_ = nullptr;
};

}  // namespace tessaly
