#include "platform/media/MediaAsset.h"
#include "platform/media/CutOffRecording.h"

#include "platform/media/FFmpeg.h"
#include "platform/media/FileTail.h"
#include "platform/system/Cancellation.h"
#include "platform/system/SystemLog.h"

#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QStringList>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <cmath>
#include <string_view>

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace tessaly {

namespace {

bool isPcm(AVCodecID id) {
    return id >= AV_CODEC_ID_FIRST_AUDIO && id < AV_CODEC_ID_ADPCM_IMA_QT;
}

uint32_t bigEndian(uint32_t littleEndianTag) {
    return ((littleEndianTag & 0xff) << 24) | ((littleEndianTag & 0xff00) << 8) |
           ((littleEndianTag >> 8) & 0xff00) | (littleEndianTag >> 24);
}

uint32_t proResSubType(int profile) {
    switch (profile) {
    case FF_PROFILE_PRORES_PROXY: return fourCC("apco");
    case FF_PROFILE_PRORES_LT: return fourCC("apcs");
    case FF_PROFILE_PRORES_HQ: return fourCC("apch");
    case FF_PROFILE_PRORES_4444: return fourCC("ap4h");
    case FF_PROFILE_PRORES_XQ: return fourCC("ap4x");
    default: return fourCC("apcn");
    }
}

uint32_t mappedSubType(AVCodecID id, int profile) {
    if (isPcm(id)) return fourCC("lpcm");
    switch (id) {
    case AV_CODEC_ID_H264: return fourCC("avc1");
    case AV_CODEC_ID_HEVC: return fourCC("hvc1");
    case AV_CODEC_ID_MPEG4: return fourCC("mp4v");
    case AV_CODEC_ID_MJPEG: return fourCC("jpeg");
    case AV_CODEC_ID_PRORES: return proResSubType(profile);
    case AV_CODEC_ID_VP9: return fourCC("vp09");
    case AV_CODEC_ID_AV1: return fourCC("av01");
    case AV_CODEC_ID_AAC: return fourCC("mp4a");
    case AV_CODEC_ID_AC3: return fourCC("ac-3");
    case AV_CODEC_ID_EAC3: return fourCC("ec-3");
    case AV_CODEC_ID_ALAC: return fourCC("alac");
    case AV_CODEC_ID_OPUS: return fourCC("Opus");
    case AV_CODEC_ID_FLAC: return fourCC("fLaC");
    case AV_CODEC_ID_MP3: return fourCC(".mp3");
    default: break;
    }
    // Anything else: the code a QuickTime file would carry for it.
    const AVCodecTag* tables[] = {avformat_get_mov_video_tags(), avformat_get_mov_audio_tags(), nullptr};
    return bigEndian(av_codec_get_tag(tables, id));
}

std::optional<std::string> nonEmpty(const char* text) {
    if (!text || !*text) return std::nullopt;
    return std::string(text);
}

std::optional<std::string> tag(const AVDictionary* metadata, const char* key) {
    const AVDictionaryEntry* entry = av_dict_get(metadata, key, nullptr, 0);
    return entry ? nonEmpty(entry->value) : std::nullopt;
}

std::optional<std::string> profileLevelText(const AVCodecParameters* par) {
    const char* profile = avcodec_profile_name(par->codec_id, par->profile);
    if (!profile) return std::nullopt;
    std::string text = profile;
    int level = par->level;
    if (level > 0 && par->codec_type == AVMEDIA_TYPE_VIDEO) {
        // H.264 writes level 4.1 as 41, HEVC as 123 (30 x 4.1).
        double value = par->codec_id == AV_CODEC_ID_HEVC ? level / 30.0 : level / 10.0;
        char buf[32];
        std::snprintf(buf, sizeof buf, "@L%.1f", value);
        text += buf;
    }
    return text;
}

std::optional<std::string> colourName(const char* name, bool specified) {
    return specified ? nonEmpty(name) : std::nullopt;
}

MediaTime rebasedTime(int64_t ts, AVRational base, double offsetSeconds) {
    AVRational microseconds{1, AV_TIME_BASE};
    int64_t us = av_rescale_q(ts, base, microseconds) - std::llround(offsetSeconds * AV_TIME_BASE);
    return MediaTime::make(us, AV_TIME_BASE);
}

MediaType mediaTypeOf(const AVStream* st) {
    if (st->disposition & AV_DISPOSITION_ATTACHED_PIC) return MediaType::other;
    switch (st->codecpar->codec_type) {
    case AVMEDIA_TYPE_VIDEO: return MediaType::video;
    case AVMEDIA_TYPE_AUDIO: return MediaType::audio;
    case AVMEDIA_TYPE_SUBTITLE: return MediaType::subtitle;
    case AVMEDIA_TYPE_DATA: return MediaType::data;
    default: return MediaType::other;
    }
}

void fillVideo(MediaTrack& t, const AVStream* st) {
    const AVCodecParameters* par = st->codecpar;
    t.codedWidth = std::max(par->width, 0);
    t.codedHeight = std::max(par->height, 0);
    AVRational sar = st->sample_aspect_ratio.num > 0 ? st->sample_aspect_ratio : par->sample_aspect_ratio;
    if (sar.num > 0 && sar.den > 0) t.pixelAspect = std::make_pair(sar.num, sar.den);
    double aspect = t.pixelAspect ? double(sar.num) / sar.den : 1.0;
    t.presentationWidth = t.codedWidth * aspect;
    t.presentationHeight = t.codedHeight;
    t.rotation = ff::rotationDegrees(st);
    if (st->avg_frame_rate.num > 0 && st->avg_frame_rate.den > 0) t.nominalFrameRate = av_q2d(st->avg_frame_rate);
    else if (st->r_frame_rate.num > 0 && st->r_frame_rate.den > 0) t.nominalFrameRate = av_q2d(st->r_frame_rate);
    // A track that records no rate still has one to report: 0.
    else t.nominalFrameRate = 0.0;
    if (st->r_frame_rate.num > 0 && st->r_frame_rate.den > 0)
        t.minFrameDuration = MediaTime::make(st->r_frame_rate.den, st->r_frame_rate.num);
    t.colorPrimaries = colourName(av_color_primaries_name(par->color_primaries),
                                  par->color_primaries != AVCOL_PRI_UNSPECIFIED);
    t.transferFunction = colourName(av_color_transfer_name(par->color_trc), par->color_trc != AVCOL_TRC_UNSPECIFIED);
    t.yCbCrMatrix = colourName(av_color_space_name(par->color_space), par->color_space != AVCOL_SPC_UNSPECIFIED);
}

std::optional<double> dataRate(const AVStream* st) {
    if (st->codecpar->bit_rate > 0) return double(st->codecpar->bit_rate);
    // Matroska writers often leave the rate in a statistics tag.
    if (auto bps = tag(st->metadata, "BPS")) {
        bool ok = false;
        double value = QString::fromStdString(*bps).toDouble(&ok);
        if (ok && value > 0) return value;
    }
    return std::nullopt;
}

// An AVI file's lengths are the frame counts its header states for each
// stream, which need not be what the file holds: ffmpeg's muxer counts an
// MP3 track's length past its last packet (8.124 s stated, 8.046 s held),
// and a file read without its index is counted by FFmpeg from the bytes.
// Its tracks last as long as their packets, and the file as its longest.
bool isAvi(const AVFormatContext* fmt) { return std::string_view(fmt->iformat->name) == "avi"; }

// Whether every picture and sound track states its own length. MPEG-TS
// lengths are FFmpeg's estimates from the last timestamps, which leave out
// the last packet's duration; Matroska gives only the file's length, which
// a track may run past.
bool statesTrackLengths(const AVFormatContext* fmt) {
    if (fmt->duration_estimation_method != AVFMT_DURATION_FROM_STREAM || isAvi(fmt)) return false;
    for (unsigned i = 0; i < fmt->nb_streams; ++i)
        if (ff::isPictureOrSound(fmt->streams[i]) && fmt->streams[i]->duration <= 0) return false;
    return true;
}

// Whether a file states no length of its own: a Matroska file written
// where its writer could not go back (to a pipe, or live) has none,
// FFmpeg's estimate from the bit rate is a guess, and an AVI file's frame
// counts (above) are not the length of what it holds.
bool statesNoLength(const AVFormatContext* fmt) {
    return fmt->duration <= 0 || fmt->duration_estimation_method == AVFMT_DURATION_FROM_BITRATE || isAvi(fmt);
}

// Where each stream's last packet ends (stream ticks; AV_NOPTS_VALUE when
// none was read), from the packets near the end of the file, read from
// further back until every picture and sound track has one. A file without
// even an estimate of its length is read whole.
std::vector<int64_t> lastPacketEnds(AVFormatContext* fmt, std::stop_token stop) {
    const auto endsOf = [fmt](const std::vector<TailPacket>& tail) {
        std::vector<int64_t> ends(fmt->nb_streams, AV_NOPTS_VALUE);
        for (const TailPacket& p : tail) {
            const int64_t pts = p.pts != AV_NOPTS_VALUE ? p.pts : p.dts;
            if (pts == AV_NOPTS_VALUE || unsigned(p.stream) >= ends.size()) continue;
            int64_t& known = ends[p.stream];
            known = std::max(known == AV_NOPTS_VALUE ? pts : known, pts + std::max<int64_t>(p.duration, 0));
        }
        return ends;
    };
    const auto everyTrack = [&](const std::vector<TailPacket>& tail) {
        const std::vector<int64_t> ends = endsOf(tail);
        for (unsigned i = 0; i < fmt->nb_streams; ++i)
            if (ff::isPictureOrSound(fmt->streams[i]) && ends[i] == AV_NOPTS_VALUE) return false;
        return true;
    };
    const int64_t start = fmt->start_time != AV_NOPTS_VALUE ? fmt->start_time : 0;
    const int64_t end = fmt->duration > 0 ? start + fmt->duration : AV_NOPTS_VALUE;
    return endsOf(readFileTail(fmt, end, 32 * AV_TIME_BASE, everyTrack, stop));
}

// Where each picture and sound stream's first packet shows (stream ticks),
// where it comes well after the start FFmpeg gives the stream. FFmpeg
// gives a stream none of whose packets it read while probing the file's
// own start: sound a recorder joined late seems to start with the picture,
// and a range before it would ask for sound that is not there. Read from
// the file's start (the probe's packets come first), up to 64 MiB.
std::vector<int64_t> lateFirstPackets(AVFormatContext* fmt, std::stop_token stop) {
    std::vector<int64_t> starts(fmt->nb_streams, AV_NOPTS_VALUE);
    std::vector<bool> seen(fmt->nb_streams, false);
    size_t waiting = 0;
    for (unsigned i = 0; i < fmt->nb_streams; ++i) {
        seen[i] = !ff::isPictureOrSound(fmt->streams[i]);
        if (!seen[i]) ++waiting;
    }
    ff::PacketPtr pkt = ff::makePacket();
    int64_t bytes = 0;
    for (int read = 0; waiting > 0 && bytes < (int64_t(64) << 20) && ff::readFrame(fmt, pkt.get()) >= 0; ++read) {
        if (read % 256 == 255) throwIfCancelled(stop);
        bytes += pkt->size;
        const auto i = unsigned(pkt->stream_index);
        const int64_t pts = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
        if (i < seen.size() && !seen[i] && pts != AV_NOPTS_VALUE) {
            seen[i] = true;
            --waiting;
            const AVStream* st = fmt->streams[i];
            const int64_t slack = av_rescale_q(AV_TIME_BASE / 2, {1, AV_TIME_BASE}, st->time_base);
            if (st->start_time != AV_NOPTS_VALUE && pts > st->start_time + slack) starts[i] = pts;
        }
        av_packet_unref(pkt.get());
    }
    return starts;
}

MediaTrack makeTrack(const AVFormatContext* fmt, int index, double offset, bool quickTime, int64_t lastEnd,
                     int64_t lateStart) {
    const AVStream* st = fmt->streams[index];
    const AVCodecParameters* par = st->codecpar;
    MediaTrack t;
    t.streamIndex = index;
    t.trackID = ff::trackID(fmt, index);
    t.mediaType = mediaTypeOf(st);
    t.isAttachedPicture = (st->disposition & AV_DISPOSITION_ATTACHED_PIC) != 0;
    t.mediaSubType = mediaSubTypeFor(par->codec_tag, par->codec_id, par->profile, quickTime);
    t.codecName = avcodec_get_name(par->codec_id);
    if (quickTime && par->codec_type == AVMEDIA_TYPE_VIDEO) t.formatName = tag(st->metadata, "encoder");
    t.profileLevel = profileLevelText(par);
    t.estimatedDataRate = dataRate(st);
    if (auto lang = tag(st->metadata, "language")) t.languageTag = languageTagFrom(*lang);

    // A stream without a start time of its own starts with the file.
    const int64_t firstPts = lateStart != AV_NOPTS_VALUE ? lateStart : st->start_time;
    MediaTime start = firstPts != AV_NOPTS_VALUE ? rebasedTime(firstPts, st->time_base, offset)
                                                 : MediaTime::make(0, AV_TIME_BASE);
    MediaTime length = MediaTime::invalid();
    if (lastEnd != AV_NOPTS_VALUE && (t.mediaType == MediaType::video || t.mediaType == MediaType::audio))
        length = rebasedTime(lastEnd, st->time_base, offset) - start;
    else if (st->duration > 0 && lateStart != AV_NOPTS_VALUE)  // the stated length counts from FFmpeg's start
        length = rebasedTime(st->start_time + st->duration, st->time_base, offset) - start;
    else if (st->duration > 0)
        length = MediaTime::make(av_rescale_q(st->duration, st->time_base, {1, AV_TIME_BASE}), AV_TIME_BASE);
    else if (fmt->duration > 0)
        length = MediaTime::make(fmt->duration, AV_TIME_BASE) - start;
    if (length.isValid()) t.timeRange = {start, length};
    if (t.mediaType == MediaType::video) fillVideo(t, st);
    if (t.mediaType == MediaType::audio) {
        int channels = par->ch_layout.nb_channels;
        if (channels > 0 || par->sample_rate > 0) {
            t.channelCount = channels;
            t.sampleRate = par->sample_rate;
        }
    }
    return t;
}

// Where the longest picture or sound track ends; invalid when no such
// track's end is known.
MediaTime longestTrackEnd(const std::vector<MediaTrack>& tracks) {
    MediaTime end = MediaTime::invalid();
    for (const auto& t : tracks) {
        if (!(t.isVideo() || t.isAudio()) || !t.timeRange.isValid() || !t.timeRange.end().isNumeric()) continue;
        if (!end.isNumeric() || t.timeRange.end() > end) end = t.timeRange.end();
    }
    return end;
}

// MP4 movie headers and Matroska segments state a file's length from the
// container's zero, FFmpeg's own estimates from the file's start: for a file
// whose streams all start late (ffmpeg -itsoffset 2) the stated length
// counts the gap before them, and for one that starts before zero (a WebM
// whose Opus sound starts with its pre-skip at -7 ms) it leaves out that
// much of the end, with the last frame. Whichever reading ends nearer the
// tracks' ends is the file's. A file that states no length lasts to its
// longest track's end, as its packets give it.
MediaTime fileDuration(const AVFormatContext* fmt, const std::vector<MediaTrack>& tracks) {
    const MediaTime tracksEnd = longestTrackEnd(tracks);
    if (statesNoLength(fmt) && tracksEnd.isNumeric()) return tracksEnd;
    // A file may well last zero seconds; only a missing value is unknown.
    if (fmt->duration == AV_NOPTS_VALUE || fmt->duration < 0) return MediaTime::invalid();
    const MediaTime stated = MediaTime::make(fmt->duration, AV_TIME_BASE);
    if (fmt->start_time == AV_NOPTS_VALUE || fmt->start_time == 0 || fmt->start_time > fmt->duration ||
        !tracksEnd.isNumeric())
        return stated;
    const MediaTime fromZero = MediaTime::make(fmt->duration - fmt->start_time, AV_TIME_BASE);
    const double end = tracksEnd.seconds();
    return std::abs(fromZero.seconds() - end) < std::abs(stated.seconds() - end) ? fromZero : stated;
}

// Ends the file and each of its tracks at `end` (program time); a file or
// picture and sound track whose length was never written lasts to it.
void endAt(const AVFormatContext* fmt, std::vector<MediaTrack>& tracks, MediaTime& duration, const MediaTime& end,
           double offset) {
    if (!duration.isNumeric() || end < duration) duration = end;
    for (auto& t : tracks) {
        if (t.timeRange.isValid() && t.timeRange.end().isNumeric()) {
            if (t.timeRange.end() > end) t.timeRange = TimeRange::fromStartEnd(minTime(t.timeRange.start, end), end);
        } else if (t.isVideo() || t.isAudio()) {
            const AVStream* st = fmt->streams[t.streamIndex];
            const MediaTime start = st->start_time != AV_NOPTS_VALUE ? rebasedTime(st->start_time, st->time_base, offset)
                                                                     : MediaTime::zero();
            t.timeRange = TimeRange::fromStartEnd(minTime(start, end), end);
        }
    }
}

// The end a Matroska file's statistics tag states for a stream ("DURATION",
// "00:00:02.021000000"), from the container's zero; absent without one.
std::optional<MediaTime> taggedEnd(const AVStream* st) {
    const auto text = tag(st->metadata, "DURATION");
    if (!text) return std::nullopt;
    int hours = 0, minutes = 0;
    double seconds = 0;
    if (std::sscanf(text->c_str(), "%d:%d:%lf", &hours, &minutes, &seconds) != 3 || hours < 0 || minutes < 0 ||
        seconds < 0)
        return std::nullopt;
    return MediaTime::fromSeconds(hours * 3600.0 + minutes * 60.0 + seconds, AV_TIME_BASE);
}

// A Matroska file damaged where its demuxer cannot read on (a zeroed block
// in a file of one cluster) gives tracks whose packets stop before the end
// the file states for them. Such a track keeps its stated end, so that an
// export reaching past where it can be read fails in the writer, which
// names the track, rather than coming out short, or with the sound alone
// where the picture was. A track states its end by its statistics tag;
// without one the file's length stands for it, but only where the file
// states that length (not FFmpeg's guess from the bit rate) and no track
// reaches it (the demuxer stopped for all): a track may well end before
// the others. More than a frame short counts.
void keepStatedEnds(const AVFormatContext* fmt, std::vector<MediaTrack>& tracks, const MediaTime& duration,
                    double offset, const QString& path) {
    const MediaTrack* video = nullptr;
    for (const auto& t : tracks)
        if (t.isVideo() && !video && t.nominalFrameRate.value_or(0) > 0) video = &t;
    const MediaTime frame = MediaTime::fromSeconds(video ? 1.0 / *video->nominalFrameRate : 0.05, AV_TIME_BASE) +
                            MediaTime::make(2, 1000);
    bool anyReachesTheEnd = fmt->duration_estimation_method == AVFMT_DURATION_FROM_BITRATE;
    for (const auto& t : tracks) {
        if ((t.isVideo() || t.isAudio()) && t.timeRange.isValid() && duration.isNumeric())
            anyReachesTheEnd = anyReachesTheEnd || t.timeRange.end() + frame >= duration;
    }
    for (auto& t : tracks) {
        if (!(t.isVideo() || t.isAudio()) || t.isAttachedPicture || !t.timeRange.isValid()) continue;
        const auto tagged = taggedEnd(fmt->streams[t.streamIndex]);
        MediaTime stated = MediaTime::invalid();
        if (tagged) stated = *tagged - MediaTime::fromSeconds(offset, AV_TIME_BASE);
        else if (!anyReachesTheEnd) stated = duration;
        if (!stated.isNumeric() || !(t.timeRange.end() + frame < stated)) continue;
        SystemLog::info("Media", QStringLiteral("%1 is damaged: its %2 (track %3) can be read only up to %4 s, though "
                                                "the file states %5 s.")
                                     .arg(QFileInfo(path).fileName(), t.isVideo() ? QStringLiteral("video") : QStringLiteral("sound"))
                                     .arg(t.trackID)
                                     .arg(t.timeRange.end().seconds(), 0, 'f', 3)
                                     .arg(stated.seconds(), 0, 'f', 3));
        t.timeRange = TimeRange::fromStartEnd(t.timeRange.start, stated);
    }
}

// Says once that a file is a cut-off recording, and where each of its
// picture and sound tracks ends.
void logCutOff(const QString& path, const std::vector<MediaTrack>& tracks, const MediaTime& stated,
               const MediaTime& usable) {
    QStringList trackEnds;
    for (const auto& t : tracks) {
        if (!(t.isVideo() || t.isAudio()) || t.isAttachedPicture || !t.timeRange.isValid()) continue;
        trackEnds << QStringLiteral("%1 (track %2)%3 at %4 s")
                         .arg(t.isVideo() ? QStringLiteral("its video") : QStringLiteral("its sound"))
                         .arg(t.trackID)
                         .arg(trackEnds.isEmpty() ? QStringLiteral(" ends") : QString())
                         .arg(t.timeRange.end().seconds(), 0, 'f', 3);
    }
    const QString though = stated.isNumeric() && stated > usable
                               ? QStringLiteral(", though it states %1 s").arg(stated.seconds(), 0, 'f', 3)
                               : QString();
    SystemLog::info("Media", QStringLiteral("%1 is incomplete (its recording stopped without finishing the file): "
                                            "%2%3.")
                                 .arg(QFileInfo(path).fileName(), trackEnds.join(QStringLiteral(", ")), though));
}

}  // namespace

uint32_t mediaSubTypeFor(uint32_t containerTag, int codecID, int profile, bool quickTimeFamily) {
    auto id = static_cast<AVCodecID>(codecID);
    if (quickTimeFamily && containerTag != 0 && !isPcm(id)) return bigEndian(containerTag);
    return mappedSubType(id, profile);
}

std::optional<std::string> languageTagFrom(const std::string& isoCode) {
    if (isoCode.empty() || isoCode == "und") return std::nullopt;
    QString code = QString::fromStdString(isoCode);
    QLocale::Language language = QLocale::codeToLanguage(code, QLocale::AnyLanguageCode);
    if (language == QLocale::AnyLanguage) return isoCode;
    QString bcp = QLocale::languageToCode(language, QLocale::ISO639Part1);
    if (bcp.isEmpty()) bcp = QLocale::languageToCode(language, QLocale::ISO639Part2);
    return bcp.isEmpty() ? isoCode : bcp.toStdString();
}

bool MediaAsset::isQuickTimeFamily() const {
    return container_.find("mov") != std::string::npos;
}

MediaAsset MediaAsset::probe(const QString& path, std::stop_token stop) {
    std::string error;
    ff::InputPtr input = ff::openInput(QFile::encodeName(path).toStdString(), stop, &error);
    throwIfCancelled(stop);
    if (!input) return unreadable(path, QString::fromStdString(error));
    MediaAsset asset = probe(input.get(), path, stop);
    throwIfCancelled(stop);
    // A file that could not be read is no shorter file.
    if (const int failed = ff::readError(input.get())) return unreadable(path, QString::fromStdString(ff::errorText(failed)));
    return asset;
}

MediaAsset MediaAsset::unreadable(const QString& path, const QString& error) {
    MediaAsset asset;
    asset.path_ = path;
    asset.error_ = error;
    return asset;
}

MediaAsset MediaAsset::probe(AVFormatContext* fmt, const QString& path, std::stop_token stop) {
    MediaAsset asset;
    asset.path_ = path;
    asset.readable_ = true;
    asset.container_ = fmt->iformat->name;
    if (fmt->start_time != AV_NOPTS_VALUE) asset.startOffset_ = double(fmt->start_time) / AV_TIME_BASE;
    bool quickTime = asset.isQuickTimeFamily();
    // MPEG-4's sample tables give each track's start exactly.
    std::vector<int64_t> lateStarts(fmt->nb_streams, AV_NOPTS_VALUE);
    if (!quickTime) lateStarts = lateFirstPackets(fmt, stop);
    // A recording cut off while it was written ends each of its tracks at
    // that track's last whole frame.
    const auto cutOffEnds = cutOffTrackEnds(fmt, stop);
    const bool cutOff = cutOffEnds && !cutOffEnds->empty();
    std::vector<int64_t> ends(fmt->nb_streams, AV_NOPTS_VALUE);
    if (cutOff) ends = *cutOffEnds;
    else if (!statesTrackLengths(fmt)) ends = lastPacketEnds(fmt, stop);
    for (unsigned i = 0; i < fmt->nb_streams; ++i)
        asset.tracks_.push_back(makeTrack(fmt, int(i), asset.startOffset_, quickTime, ends[i], lateStarts[i]));
    asset.duration_ = fileDuration(fmt, asset.tracks_);
    if (!cutOffEnds) {
        if (asset.container_.find("matroska") != std::string::npos)
            keepStatedEnds(fmt, asset.tracks_, asset.duration_, asset.startOffset_, path);
        return asset;
    }
    if (!cutOff) return asset;
    const MediaTime usable = longestTrackEnd(asset.tracks_);
    logCutOff(path, asset.tracks_, asset.duration_, usable);
    asset.duration_ = usable;
    endAt(fmt, asset.tracks_, asset.duration_, usable, asset.startOffset_);
    asset.cutOff_ = true;
    return asset;
}

QFuture<MediaAsset> MediaAsset::probeAsync(const QString& path, std::stop_token stop) {
    return QtConcurrent::run([path, stop] { return probe(path, stop); });
}

MediaTime MediaAsset::mediaEnd() const {
    const MediaTime tracksEnd = longestTrackEnd(tracks_);
    if (!duration_.isNumeric()) return tracksEnd.isNumeric() ? tracksEnd : duration_;
    return tracksEnd.isNumeric() && tracksEnd > duration_ ? tracksEnd : duration_;
}

std::vector<MediaTrack> MediaAsset::tracks(MediaType type) const {
    std::vector<MediaTrack> result;
    for (const auto& t : tracks_)
        if (t.mediaType == type) result.push_back(t);
    return result;
}

const MediaTrack* MediaAsset::firstTrack(MediaType type) const {
    for (const auto& t : tracks_)
        if (t.mediaType == type) return &t;
    return nullptr;
}

const MediaTrack* MediaAsset::track(int trackID) const {
    for (const auto& t : tracks_)
        if (t.trackID == trackID) return &t;
    return nullptr;
}

}  // namespace tessaly
