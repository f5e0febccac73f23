/*
 * Runs the audio export and the proxy export from the view model. Both follow the same path:
 * collect the ranges, ask for a destination, raise the exporting flag, then start a background job
 * whose closure holds its own copies of the inputs. The completion handler ends the export first
 * and shows a status text only on success. They share one job slot, and the proxy export also
 * remembers the chosen quality for the next time.
 */
#include "core/TrimViewModel.h"
#include "export/ProxyQualityPanelHelper.h"
#include "export/ExportNaming.h"
#include "export/ExportSteps.h"
#include "export/ProxyQuality.h"
#include "export/VideoTrimExporter.h"
#include "platform/system/PreferenceKeys.h"
#include "platform/system/Preferences.h"

#include <chrono>

namespace tessaly {

using namespace std::chrono_literals;
using VideoTrimExporter::ProxyQuality;

namespace {

// A missing preference and a text that matches no level both lead to medium.
ProxyQuality lastProxyQuality() {
    const auto stored = Preferences::shared().stringValue(PreferenceKeys::Proxy::lastQuality);
    return ProxyQuality::fromRawValue(stored.value_or(QString())).value_or(ProxyQuality::medium);
}

}  // namespace

QFuture<void> TrimViewModel::exportAudio() {
    const auto ranges = exportTimeRanges(&TrimSelection::timeRanges);
    // The ranges are empty only when nothing is selected and the movie's duration is not numeric
    // either.
    if (!source.asset() || !source.sourceURL() || !desktopServices || ranges.empty()) return QtFuture::makeReadyFuture();
    const QUrl baseURL = source.projectDisplayURL().value_or(*source.sourceURL());
    DesktopServices::SavePanel panel;
    panel.allowedExtensions = {QStringLiteral("m4a")};
    panel.proposedName = ExportSteps::baseName(baseURL) + QStringLiteral("_audio.m4a");
    ExportNaming::configureSavePanel(panel.directory, baseURL);
    const auto answer = ExportNaming::chooseDestination(*desktopServices, panel, QStringLiteral("m4a"));
    // Leaving here needs no cleanup, as the exporting flag is raised only after a destination is
    // chosen.
    if (!answer) return QtFuture::makeReadyFuture();
    exporting.isExporting.set(true);
    auto write = [asset = source.asset(), ranges, audioTracks = ExportSteps::audioTrackList(*this),
                  destination = answer->path](const JobControl& job) {
        return VideoTrimExporter::exportAudio(*asset, ranges, audioTracks, destination, job.stop());
    };
    // The count and the marked length are taken from the same ranges the job writes, so the final
    // text fits this export even if the selection has changed since.
    return startJob(exportJob_, this, write,
                    [this, count = static_cast<int>(ranges.size()),
                     marked = totalSeconds(ranges)](JobOutcome<VideoTrimExporter::WrittenOutput> done) {
        if (!endExport(done)) return;
        showStatus(QStringLiteral("Audio export complete (") + ExportSteps::segmentCountText(count) + ')' +
                       ExportSteps::writtenStatusSuffix(done.value(), marked),
                   3s);
    }, longJobPool());
}

QFuture<void> TrimViewModel::exportProxy() {
    const auto ranges = exportTimeRanges(&TrimSelection::timeRanges);
    if (!source.asset() || !source.sourceURL() || !desktopServices || ranges.empty()) return QtFuture::makeReadyFuture();
    const QUrl baseURL = source.projectDisplayURL().value_or(*source.sourceURL());
    const ProxyQuality initial = lastProxyQuality();
    const int count = static_cast<int>(ranges.size());
    // Shared because the panel's callback keeps its own reference. The first proposed name and the
    // later ones come from the same helper and so follow the same rules.
    auto helper = std::make_shared<ProxyQualityPanelHelper>(ExportSteps::baseName(baseURL), QStringLiteral("mp4"),
                                                            exportAspectLabel(), count);

    DesktopServices::Choice choice;
    choice.label = QStringLiteral("Quality:");
    for (ProxyQuality quality : ProxyQuality::allCases()) choice.items << quality.title();
    // Works as a list index because allCases lists the levels in enum order, the same order in
    // which the titles were added.
    choice.selectedIndex = static_cast<int>(initial);
    choice.nameForIndex = [helper](int index) { return helper->updateNameField(index); };
    DesktopServices::SavePanel panel;
    panel.allowedExtensions = {QStringLiteral("mp4")};
    // Has to read the index before the next line moves the choice away.
    panel.proposedName = helper->updateNameField(choice.selectedIndex);
    panel.choice = std::move(choice);
    ExportNaming::configureSavePanel(panel.directory, baseURL);
    const auto answer = ExportNaming::chooseDestination(*desktopServices, panel, QStringLiteral("mp4"));
    if (!answer) return QtFuture::makeReadyFuture();
    // An index outside the list falls back to the quality that was preselected, not to medium.
    const ProxyQuality quality = ProxyQualityPanelHelper::qualityAt(answer->choiceIndex, initial);
    // Stored once the panel is confirmed and before the job starts, so the choice is kept even if
    // the export then fails or is cancelled.
    Preferences::shared().setValue(PreferenceKeys::Proxy::lastQuality, quality.rawValue());

    exporting.isExporting.set(true);
    // Only an explicitly selected aspect is written into the file. The label in the proposed name
    // may also come from the effective ratio.
    const auto aspect = source.selectedDisplayAspect();
    auto write = [source = source.asset()->path(), ranges, audioTracks = ExportSteps::audioTrackList(*this),
                  destination = answer->path, quality, aspect](const JobControl& job) {
        // The aspect step patches the finished file at the destination, so it must come second.
        // Both steps run in the same job and obey the same stop request.
        VideoTrimExporter::exportProxy(source, ranges, destination, quality, audioTracks, job.stop());
        ExportSteps::applyDisplayAspect(aspect, destination, QStringLiteral("mp4"), job.stop());
    };
    // Quality and aspect are captured by value, so the message names what was exported and not the
    // current settings.
    return startJob(exportJob_, this, write, [this, count, quality, aspect](JobOutcome<std::monostate> done) {
        if (!endExport(done)) return;
        showStatus(QStringLiteral("Proxy export complete \u2013 ") + quality.title() + QStringLiteral(" (") +
                       ExportSteps::segmentCountText(count) + ')' + ExportSteps::aspectStatusSuffix(aspect),
                   3s);
    }, longJobPool());
}

}  // namespace tessaly
