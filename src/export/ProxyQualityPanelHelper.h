#pragma once

#include "export/ProxyQuality.h"

#include <QString>
#include <optional>

namespace tessaly {

// Names the proposed proxy file for the quality picked in the save panel's
// pop-up.
class ProxyQualityPanelHelper {
public:
    ProxyQualityPanelHelper(QString baseName, QString fileExtension, std::optional<QString> aspectLabel,
                            int segmentCount);
    // The name the panel's name field gets when the pop-up selects the
    // quality at `selectedIndex` (the template is read anew each time).
    QString updateNameField(int selectedIndex) const;
    // The quality of the pop-up's entry `index`; `fallback` outside the list.
    static VideoTrimExporter::ProxyQuality qualityAt(int index, VideoTrimExporter::ProxyQuality fallback);

    const QString baseName;
    const QString fileExtension;
    const std::optional<QString> aspectLabel;
    const int segmentCount;
};

}  // namespace tessaly
