#pragma once

#include <QFuture>
#include <QString>
#include <optional>
#include <stop_token>
#include <vector>

// The sync samples (keyframes) of a file's first video track: presentation
// times in seconds from the file's start (time zero, as in MediaAsset),
// ascending, finite only. Partial sync samples do not count. A keyframe that
// an edit list hides before the first shown frame counts as one at zero: a
// copy from there shows exactly the file's first frames.
//
// MP4 and QuickTime files are answered from their own sample tables (stss,
// stts, ctts, elst), which already hold every sync sample and its
// composition offset, without reading media data. Matroska and WebM files
// are answered from their cues where the seek head names them and they list
// every keyframe of the video track (each checked against the block it
// points to), else from their block headers in one pass, skipping every
// large payload. H.264 and HEVC in MPEG-TS are answered from the transport
// packets of the video, read straight from the file: each PES's NAL unit
// headers decide. The file's own tables (PAT, PMT) and first PES headers
// name the video stream and the start time; where they leave FFmpeg's
// answer uncertain (several programs, subtitles or data, a stream starting
// late), FFmpeg's probe names them. These readers need no FFmpeg
// (fromOwnReaders, library tessaly_keyframes). AVI files are answered from
// their index (idx1, or OpenDML's), which lists every frame, keyframes
// flagged, and which FFmpeg's reader loads when it opens the file: a
// keyframe's time is its place in the stream, the frames stored before it
// being those shown before it. Every other container, and
// any file holding something unusual (fragments, several edits, chapter
// tracks, a start other than zero, chunks past the end of the file, clusters
// of unknown size, tracks on their own clock, damaged transport packets), is
// answered by reading the video packets with the other streams discarded;
// for H.264 and HEVC in MPEG-TS each packet's NAL unit headers decide,
// instead of FFmpeg's frame parser, which would scan every byte of the
// picture data.
namespace tessaly::SyncSampleIndex {

// Blocks: call it off the main thread. Empty when the file cannot be read or
// has no video track. Throws CancelledError when `stop` is requested.
std::vector<double> load(const QString& path, std::stop_token stop = {});
// load() on the global thread pool; never fails (a cancelled load gives an
// empty list).
QFuture<std::vector<double>> loadAsync(const QString& path, std::stop_token stop = {});

// The methods, for tests and benchmarks. fromSampleTables,
// fromMatroskaBlocks, fromTransportStream and fromOwnReaders (the three in
// turn) give nullopt for a file they cannot answer for certain.
std::optional<std::vector<double>> fromOwnReaders(const QString& path, std::stop_token stop = {});
std::optional<std::vector<double>> fromSampleTables(const QString& path);
// A stop request ends the walk (nullopt; the caller checks the stop).
std::optional<std::vector<double>> fromMatroskaBlocks(const QString& path, std::stop_token stop = {});
std::optional<std::vector<double>> fromTransportStream(const QString& path, std::stop_token stop = {});
// Nullopt for a file other than an AVI file with an index.
std::optional<std::vector<double>> fromAviIndex(const QString& path, std::stop_token stop = {});
std::vector<double> fromPackets(const QString& path, std::stop_token stop = {});

}  // namespace tessaly::SyncSampleIndex
