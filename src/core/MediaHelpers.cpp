/*
 * Edits segment lists, writes and reads still images, matches aspect ratios, tidies titles and
 * steps a stored preference. The helpers do not call one another and keep no state of their own;
 * stepSensitivityPercent works on the shared Preferences, the image functions on the disk. Image
 * failures detected here leave as one of two error types, whose text follows from the Kind alone.
 */
#include "core/MediaHelpers.h"

#include "core/ShotDetectionSettings.h"
#include "platform/media/ImageReading.h"
#include "platform/system/FileReplacement.h"
#include "platform/system/PreferenceKeys.h"
#include "platform/system/Preferences.h"

#include <QFile>
#include <QImageWriter>
#include <QStringList>
#include <algorithm>
#include <cmath>

namespace tessaly {

ScreenshotError::ScreenshotError(Kind kind) : Error(ErrorKind::failed, message(kind)), m_kind(kind) {}

QString ScreenshotError::message(Kind kind) {
    switch (kind) {
    case Kind::couldNotCreateDestination: return QStringLiteral("Could not create the screenshot file.");
    case Kind::couldNotFinalizeDestination: return QStringLiteral("Could not write the screenshot image.");
    case Kind::couldNotWriteToPasteboard: return QStringLiteral("Could not copy the screenshot to the clipboard.");
    }
    // Reached only by a value outside the enumeration; without a default label, compilers can warn
    // when a new Kind is not handled.
    return {};
}

ReferenceImageFileError::ReferenceImageFileError(Kind kind)
    : Error(ErrorKind::failed, message(kind)), m_kind(kind) {}

QString ReferenceImageFileError::message(Kind kind) {
    switch (kind) {
    case Kind::couldNotOpen: return QStringLiteral("Could not open the image file.");
    case Kind::couldNotDecode: return QStringLiteral("Could not read image data from the file.");
    }
    return {};
}

namespace MediaHelpers {

namespace {

bool before(const MediaTime& a, const MediaTime& b) { return MediaTime::compare(a, b) < 0; }

}  // namespace

void removeSegmentsWithIDs(std::vector<TrimSegment>& segments, const QSet<QUuid>& ids) {
    if (ids.isEmpty()) return;
    std::erase_if(segments, [&](const TrimSegment& s) { return ids.contains(s.id); });
}

std::vector<TrimSegment> invertedSegments(const TrimSelection& selection, const MediaTime& duration) {
    const MediaTime zero = MediaTime::zero();
    std::vector<TimeRange> clipped;
    for (const TimeRange& r : selection.timeRanges()) {
        // Ranges are cut to 0...duration first. One that is empty or lies wholly outside ends up
        // with its start not before its end and is dropped.
        MediaTime start = maxTime(r.start, zero);
        MediaTime end = minTime(r.end(), duration);
        if (before(start, end)) clipped.push_back(TimeRange::fromStartEnd(start, end));
    }
    // The merge below looks only at the last merged range, so the input must ascend by start.
    TrimSelection::sortTimeRangesByStart(clipped);

    std::vector<std::pair<MediaTime, MediaTime>> merged;
    for (const TimeRange& r : clipped) {
        // Touching ranges join as well: 2-4 and 4-6 become 2-6, so no empty gap arises between
        // them. maxTime keeps the longer end when one range lies inside another.
        if (!merged.empty() && !before(merged.back().second, r.start))
            merged.back().second = maxTime(merged.back().second, r.end());
        else
            merged.emplace_back(r.start, r.end());
    }

    std::vector<TrimSegment> gaps;
    // The cursor marks the end of what is covered so far. With a duration of 10 and 2-6 merged,
    // the loop gives 0-2 and the test after it 6-10; with nothing merged, the one gap is the whole
    // duration.
    MediaTime cursor = zero;
    for (const auto& [start, end] : merged) {
        if (before(cursor, start)) gaps.push_back(TrimSegment{.inPoint = cursor, .outPoint = start});
        cursor = maxTime(cursor, end);
    }
    if (before(cursor, duration)) gaps.push_back(TrimSegment{.inPoint = cursor, .outPoint = duration});
    return gaps;
}

// The PNG is written beside the destination and takes its place only when
// complete, so a failed write never leaves a truncated file behind.
void writePNG(const QImage& image, const QString& path) {
    try {
        FileReplacement::replace(path, [&](const QString& temporary) {
            // The format is named so that it does not depend on the suffix of the temporary file.
            if (!QImageWriter(temporary, "png").write(image))
                throw ScreenshotError(ScreenshotError::Kind::couldNotFinalizeDestination);
        });
    } catch (const FileReplacement::Error& e) {
        // Only the create step maps to the "could not create" text; a failure in another step
        // counts as a failed write.
        throw ScreenshotError(e.step == FileReplacement::Error::Step::create
                                  ? ScreenshotError::Kind::couldNotCreateDestination
                                  : ScreenshotError::Kind::couldNotFinalizeDestination);
    }
}

QImage loadReferenceImage(const QString& path) {
    // Opened only to tell a file that cannot be read from one that cannot be decoded; the reader
    // below gets the path, not this handle.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) throw ReferenceImageFileError(ReferenceImageFileError::Kind::couldNotOpen);
    file.close();
    // The shared reader also takes HEIC and HEIF and turns photos upright.
    QImage image = readImageFile(path);
    if (image.isNull()) throw ReferenceImageFileError(ReferenceImageFileError::Kind::couldNotDecode);
    return image;
}

std::optional<size_t> displayAspectIndexForRatio(std::optional<double> ratio, std::span<const double> declaredRatios) {
    // The negated comparison turns away NaN too, which "<= 0" would let through.
    if (!ratio || !(*ratio > 0)) return std::nullopt;
    for (size_t i = 0; i < declaredRatios.size(); ++i)
        if (std::fabs(declaredRatios[i] - *ratio) <= 0.02) return i;
    return std::nullopt;
}

QString joinTitleParts(const QString& text) {
    QStringList parts;
    for (const QString& piece : text.split(u'-', Qt::SkipEmptyParts)) {
        QString trimmed = piece.trimmed();
        if (!trimmed.isEmpty()) parts << trimmed;
    }
    // Text of hyphens and spaces alone, such as "--", has no parts and comes back trimmed rather
    // than empty.
    if (parts.isEmpty()) return text.trimmed();
    return parts.join(QStringLiteral(" - "));
}

void stepSensitivityPercent(double change) {
    using namespace ShotDetectionSettings;
    // Comes before the read, so that a value it changes under this key is the one stepped.
    migrateLegacySensitivity();
    Preferences& store = Preferences::shared();
    double stored = store.doubleValue(PreferenceKeys::ShotDetection::sensitivityPercent);
    // A stored 0 is taken as 0.5, so a change of 0.1 then stores 0.6. A stored 0.85 stepped by 0.1
    // reaches 0.95 and is held at 0.9.
    double current = stored == 0 ? 0.5 : std::clamp(stored, 0.1, 0.9);
    store.setValue(PreferenceKeys::ShotDetection::sensitivityPercent, std::clamp(current + change, 0.1, 0.9));
}

}  // namespace MediaHelpers

}  // namespace tessaly
