/*
 * Builds the proposed proxy file name from a list index: the index picks a level, the level's tag
 * extends the suffix template, and the expanded suffix goes between base name and extension.
 */
#include "export/ProxyQualityPanelHelper.h"

#include "export/ExportNaming.h"

namespace tessaly {

using VideoTrimExporter::ProxyQuality;

ProxyQualityPanelHelper::ProxyQualityPanelHelper(QString baseName, QString fileExtension,
                                                 std::optional<QString> aspectLabel, int segmentCount)
    : baseName(std::move(baseName)),
      fileExtension(std::move(fileExtension)),
      aspectLabel(std::move(aspectLabel)),
      segmentCount(segmentCount) {}

QString ProxyQualityPanelHelper::updateNameField(int selectedIndex) const {
    const ProxyQuality quality = qualityAt(selectedIndex, ProxyQuality::medium);
    // The tag joins the raw template before the tokens are replaced, so it
    // always ends the suffix.
    const QString suffix = ExportNaming::expandSuffix(
        ExportNaming::suffixTemplate() + QLatin1Char('_') + quality.nameTag(), aspectLabel, segmentCount);
    // With base name "clip", an expanded suffix of "_cut_proxy_med" and no extension, the result
    // is "clip_cut_proxy_med.mp4".
    return baseName + suffix + QLatin1Char('.') + (fileExtension.isEmpty() ? QStringLiteral("mp4") : fileExtension);
}

ProxyQuality ProxyQualityPanelHelper::qualityAt(int index, ProxyQuality fallback) {
    const auto all = ProxyQuality::allCases();
    // With three levels, 0 to 2 pass; -1 and 3 give the fallback instead of an access outside the
    // array.
    if (index < 0 || index >= static_cast<int>(all.size())) return fallback;
    return all[index];
}

}  // namespace tessaly
