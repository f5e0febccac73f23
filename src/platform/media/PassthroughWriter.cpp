#include "platform/media/PassthroughWriter.h"

#include "platform/media/FFmpeg.h"
#include "platform/media/Mp4Boxes.h"
#include "platform/media/Mp4EditLists.h"
#include "platform/media/OutputSink.h"
#include "platform/media/passthrough/ContainerFit.h"
#include "platform/media/passthrough/EditListPlan.h"
#include "platform/media/passthrough/PacketReader.h"
#include "platform/media/passthrough/TrackPlacer.h"
#include "platform/system/Cancellation.h"
#include "platform/system/FileReplacement.h"
#include "platform/system/SystemLog.h"

extern "C" {
#include <libavutil/timecode.h>
}

#include <QFile>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <map>
#include <set>
#include <system_error>

namespace tessaly::PassthroughWriter {

namespace {

namespace fs = std::filesystem;
using namespace passthrough;

// The failure for a picture or sound track whose codec no reader knows:
// leaving it out would hand the user a movie without its picture or sound.
Failure unknownCodec(const AVCodecParameters* par, const std::string& file) {
    std::string what = par->codec_type == AVMEDIA_TYPE_VIDEO ? "video" : "audio";
    std::string code;
    if (par->codec_tag != 0) {
        char text[AV_FOURCC_MAX_STRING_SIZE] = {};
        code = std::string(" (") + av_fourcc_make_string(text, par->codec_tag) + ")";
    }
    return Failure("Could not read the " + what + " of " + file + ": its codec" + code + " is unknown.");
}

// What an MP4 or QuickTime file states a stream's track holds ('vide',
// 'soun', ...; 0 when unknown), read from its movie box: FFmpeg's demuxer
// lists a track whose header is damaged as a bare data stream, its
// picture or sound gone.
uint32_t statedHandler(const AVFormatContext* in, int index, const std::string& path) {
    if (!std::string_view(in->iformat->name).starts_with("mov")) return 0;
    QFile file(QFile::decodeName(path.c_str()));
    if (!file.open(QIODevice::ReadOnly)) return 0;
    const Mp4Boxes::ByteReader read = [&](int64_t offset, std::span<uint8_t> out) -> size_t {
        if (!file.seek(offset)) return 0;
        const qint64 got = file.read(reinterpret_cast<char*>(out.data()), qint64(out.size()));
        return got > 0 ? size_t(got) : 0;
    };
    constexpr int64_t kMaxMovieBox = 256 << 20;
    const auto movie = Mp4Boxes::moviePayload(read, file.size(), kMaxMovieBox);
    if (!movie) return 0;
    const std::vector<uint32_t> handlers = Mp4Boxes::trackHandlers(*movie);
    // The demuxer makes one stream of each track, in order.
    return handlers.size() == in->nb_streams ? handlers[size_t(index)] : 0;
}

class Writer {
public:
    Writer(const Composition& composition, OutputContainer container, std::stop_token stop,
           const std::function<void()>& afterEachPacket)
        : composition_(composition), container_(container), stop_(stop), pool_(stop),
          afterEachPacket_(afterEachPacket) {}

    void run(const fs::path& file) {
        output_ = createOutput(file);
        plan();
        if (outTracks_.empty()) throw Failure("None of the kept segments holds anything to export.");
        writeHeader(file);
        buildReaders();
        copyPackets();
        requireWrittenTracks();
        int rc = av_write_trailer(output_.get());
        if (rc < 0) throw Failure("Could not finish the file: " + ff::errorText(rc));
        std::string error = sink_->close();
        if (!error.empty()) throw Failure("Could not write the file: " + error);
        writeEditLists(file);
    }

    int leftOutSubtitles() const { return leftOutSubtitles_; }
    MediaTime writtenLength() const { return writtenLength_; }

private:
    ff::OutputPtr createOutput(const fs::path& file) {
        const char* name = container_ == OutputContainer::quickTime ? "mov" : "mp4";
        AVFormatContext* raw = nullptr;
        int rc = avformat_alloc_output_context2(&raw, nullptr, name, file.c_str());
        if (rc < 0 || !raw) throw Failure("Could not create the output: " + ff::errorText(rc));
        return ff::OutputPtr(raw);
    }

    // Adds the output streams and widens the video segments to keyframes.
    // A frame decoded from a later segment's keyframe but shown before its
    // start could only be hidden by an edit of its own, which mpv ignores,
    // so a later segment that starts off a keyframe shows from that keyframe
    // and the rest of the timeline moves along with it. The first segment
    // starts exactly: its leading frames are hidden by the muxer's edit list.
    void plan() {
        const auto& tracks = composition_.tracks();
        std::map<MediaTime, MediaTime> boundaries;  // output start -> widening
        std::vector<PlannedSegment> planned;
        for (size_t t = 0; t < tracks.size(); ++t) {
            if (tracks[t].segments.empty()) continue;
            int outIndex = addStream(tracks[t]);
            if (outIndex < 0) continue;
            std::set<std::string> soundChecked;
            for (const auto& seg : tracks[t].segments) {
                PlannedSegment p{outIndex, seg, std::nullopt};
                if (outTracks_[outIndex].kind == Kind::audio && soundChecked.insert(seg.path).second)
                    requireSoundTimes(seg);
                if (outTracks_[outIndex].kind == Kind::video) {
                    const SegmentKeyframe found = keyframeOf(pool_, seg, stop_);
                    p.keyPts = found.key;
                    p.keyDecodedAhead = found.decodedAhead;
                    if (seg.outputStart > MediaTime::zero() && found.widening) {
                        auto [it, added] = boundaries.emplace(seg.outputStart, *found.widening);
                        if (!added) it->second = maxTime(it->second, *found.widening);
                    }
                }
                planned.push_back(std::move(p));
            }
        }
        widen(planned, boundaries);
        planned_ = std::move(planned);
        plannedEnds_.assign(outTracks_.size(), MediaTime::zero());
        for (const auto& p : planned_)
            plannedEnds_[size_t(p.track)] = maxTime(plannedEnds_[size_t(p.track)], p.segment.outputRange().end());
    }

    // A sound track may hold nothing in the kept segments (a stretch it
    // leaves empty): the muxer leaves it out, and the movie is its
    // picture. Its length is that of the tracks written; a sound track
    // whose last segments hold nothing, or that ends in its last segment
    // before the length its file states, ends where its sound does.
    void requireWrittenTracks() {
        for (size_t i = 0; i < outTracks_.size(); ++i) {
            const OutTrack& track = outTracks_[i];
            if (!track.firstDts) continue;
            MediaTime end = plannedEnds_[i];
            const Tap& last = taps_[track.taps.back()];
            if (track.kind == Kind::audio && (!last.placed || last.endsEarly))
                end = minTime(end, timeOf(track.shownEnd, track.out->time_base));
            writtenLength_ = maxTime(writtenLength_, end);
        }
        const bool any = std::any_of(outTracks_.begin(), outTracks_.end(), [](const OutTrack& t) { return t.firstDts; });
        if (!any) throw Failure("None of the kept segments holds anything to export.");
    }

    // Sound whose samples all have one time would be dropped or piled up
    // at one instant: the movie would come out silent, never a success.
    // Sound whose first packets share one stamp is noted (takeAudio).
    void requireSoundTimes(const CompositionSegment& seg) {
        ff::InputPtr in = pool_.acquire(seg.path);
        const int index = streamIndexOf(in.get(), seg);
        const bool timeless = ff::allSamplesAtOneTime(in->streams[index]);
        if (!timeless) {
            if (auto pile = findSoundPile(in.get(), index, stop_)) soundPiles_[{seg.path, index}] = *pile;
        }
        pool_.release(seg.path, std::move(in));
        if (timeless) {
            throw Failure("The sound of " + fileName(seg.path) +
                          " has no usable times (all its samples are stamped at one time): the file is damaged.");
        }
    }

    // Creates the output stream of a composition track; -1 when the track
    // has no stream of its own (a timecode track or cover art) or is a kind
    // the container cannot hold that the movie can go without.
    int addStream(const CompositionTrack& track) {
        const CompositionSegment& first = track.segments.front();
        ff::InputPtr in = pool_.acquire(first.path);
        int si = streamIndexOf(in.get(), first);
        AVStream* src = in->streams[si];
        const AVCodecParameters* par = src->codecpar;
        int result = -1;
        QString file = QString::fromStdString(fs::path(first.path).filename().string());
        bool picture = par->codec_type == AVMEDIA_TYPE_VIDEO || par->codec_type == AVMEDIA_TYPE_AUDIO;
        // A track FFmpeg read nothing of, not even its description.
        const bool unread = !picture && par->codec_id == AV_CODEC_ID_NONE && par->codec_tag == 0;
        const uint32_t stated = unread ? statedHandler(in.get(), si, first.path) : 0;
        if (src->disposition & AV_DISPOSITION_ATTACHED_PIC) {
            // cover art is not a track of the movie
        } else if (par->codec_id == AV_CODEC_ID_NONE && par->codec_tag == MKTAG('t', 'm', 'c', 'd')) {
            timecodeSource_ = {first, src->avg_frame_rate};
        } else if (picture && par->codec_id == AV_CODEC_ID_NONE) {
            throw unknownCodec(par, file.toStdString());
        } else if (stated == Mp4Boxes::fourCC("vide") || stated == Mp4Boxes::fourCC("soun")) {
            throw Failure("Could not read the " + std::string(stated == Mp4Boxes::fourCC("vide") ? "video" : "sound") +
                          " of " + file.toStdString() + " (track " + std::to_string(first.trackID) +
                          "): the file is damaged.");
        } else if (!picture && !canHold(src)) {
            // Subtitles in formats MP4 has no place for, attached fonts and
            // private data: the movie goes without them.
            if (par->codec_type == AVMEDIA_TYPE_SUBTITLE || par->codec_type == AVMEDIA_TYPE_ATTACHMENT)
                ++leftOutSubtitles_;
            SystemLog::info("Export", QStringLiteral("Leaving out the %1 track %2 (%3) of %4, which the container "
                                                     "cannot hold")
                                          .arg(QString::fromUtf8(av_get_media_type_string(par->codec_type)
                                                                     ? av_get_media_type_string(par->codec_type)
                                                                     : "data"))
                                          .arg(first.trackID)
                                          .arg(QString::fromUtf8(avcodec_get_name(par->codec_id)))
                                          .arg(file));
        } else {
            result = copyStream(src, first.trackID);
        }
        pool_.release(first.path, std::move(in));
        return result;
    }

    bool canHold(const AVStream* src) const { return fitOf(output_->oformat, src) != Fit::no; }

    // "an MP4 file": what the container is called in a refusal.
    const char* containerText() const {
        switch (container_) {
        case OutputContainer::quickTime: return "a QuickTime movie";
        case OutputContainer::m4v: return "an M4V file";
        case OutputContainer::m4a: return "an M4A file";
        case OutputContainer::mpeg4: break;
        }
        return "an MP4 file";
    }

    int copyStream(AVStream* src, int trackID) {
        const AVCodecParameters* par = src->codecpar;
        const Fit fit = fitOf(output_->oformat, src);
        if (fit == Fit::no) {
            throw UnsupportedStream(std::string(par->codec_type == AVMEDIA_TYPE_VIDEO ? "The video" : "The sound") +
                                    " (track " + std::to_string(trackID) + ", " + ff::codecText(par) +
                                    ") cannot be stored in " + containerText() + ".");
        }
        if (fit == Fit::experimental) output_->strict_std_compliance = FF_COMPLIANCE_EXPERIMENTAL;
        AVStream* out = avformat_new_stream(output_.get(), nullptr);
        if (!out || avcodec_parameters_copy(out->codecpar, par) < 0) throw Failure("Could not add a track.");
        out->codecpar->codec_tag = tagFor(output_->oformat, par);
        out->time_base = src->time_base;
        out->disposition = src->disposition;
        out->avg_frame_rate = src->avg_frame_rate;
        out->r_frame_rate = src->r_frame_rate;
        out->sample_aspect_ratio = src->sample_aspect_ratio;
        av_dict_copy(&out->metadata, src->metadata, 0);
        for (int i = 0; i < src->nb_side_data; ++i) {
            const AVPacketSideData& sd = src->side_data[i];
            uint8_t* data = av_stream_new_side_data(out, sd.type, sd.size);
            if (!data) throw Failure("Could not copy track properties.");
            std::copy(sd.data, sd.data + sd.size, data);
        }
        OutTrack track;
        track.kind = par->codec_type == AVMEDIA_TYPE_VIDEO   ? Kind::video
                     : par->codec_type == AVMEDIA_TYPE_AUDIO ? Kind::audio
                                                             : Kind::other;
        track.out = out;
        outTracks_.push_back(std::move(track));
        return static_cast<int>(outTracks_.size()) - 1;
    }

    void writeHeader(const fs::path& file) {
        applyTimecode();
        AVDictionary* options = nullptr;
        if (container_ == OutputContainer::m4v) av_dict_set(&options, "brand", "M4V ", 0);
        if (container_ == OutputContainer::m4a) av_dict_set(&options, "brand", "M4A ", 0);
        if (timecodeSource_ && container_ != OutputContainer::quickTime) av_dict_set(&options, "write_tmcd", "1", 0);
        std::string error;
        sink_ = OutputSink::create(file, error);
        if (!sink_) throw Failure("Could not create " + file.filename().string() + ": " + error);
        sink_->attach(output_.get());
        int rc = avformat_write_header(output_.get(), &options);
        av_dict_free(&options);
        if (rc < 0) throw Failure("Could not start the file: " + ff::errorText(rc));
    }

    // The muxer writes the timecode track from the video track's "timecode"
    // tag; it must name the first frame shown, not the source's first.
    void applyTimecode() {
        AVStream* video = nullptr;
        for (auto& t : outTracks_) {
            if (t.kind == Kind::video) {
                video = t.out;
                break;
            }
        }
        if (!video) return;
        const AVDictionaryEntry* tag = av_dict_get(video->metadata, "timecode", nullptr, 0);
        if (!timecodeSource_) {
            if (tag) av_dict_set(&video->metadata, "timecode", nullptr, 0);
            return;
        }
        std::string source = tag ? tag->value : "";
        if (source.empty()) return;
        AVTimecode tc;
        AVRational rate = timecodeSource_->rate;
        if (rate.num <= 0 || rate.den <= 0) rate = video->avg_frame_rate;
        if (rate.num <= 0 || rate.den <= 0 || av_timecode_init_from_string(&tc, rate, source.c_str(), nullptr) < 0) return;
        MediaTime start = timecodeSource_->segment.source.start;
        for (const auto& p : planned_) {
            if (outTracks_[p.track].out == video) {
                start = p.segment.source.start;
                break;
            }
        }
        int frames = static_cast<int>(std::llround(start.seconds() * av_q2d(rate)));
        char buf[AV_TIMECODE_STR_SIZE];
        av_dict_set(&video->metadata, "timecode", av_timecode_make_string(&tc, buf, frames), 0);
    }

    // Piled sound is placed by counting from its first packet on, so a
    // window that starts among the pile is read from the file's start.
    void notePile(Tap& tap, AVFormatContext* in, int64_t& seekUs) const {
        const auto pile = soundPiles_.find({tap.path, tap.stream});
        if (tap.kind != Kind::audio || pile == soundPiles_.end()) return;
        tap.pileFirstPos = pile->second.firstPos;
        const AVStream* st = in->streams[tap.stream];
        if (tap.srcStart - av_rescale_q(2 * AV_TIME_BASE, AVRational{1, AV_TIME_BASE}, st->time_base) < pile->second.end)
            seekUs = std::min(seekUs, (in->start_time == AV_NOPTS_VALUE ? 0 : in->start_time) - AV_TIME_BASE);
    }

    // Every file is read in windows, each a pass over the segments it holds.
    void buildReaders() {
        for (const Window& window : windowsOf(planned_)) {
            readers_.emplace_back();
            Reader& reader = readers_.back();
            reader.path = window.path;
            for (const PlannedSegment* p : window.segments) {
                ff::InputPtr in = pool_.acquire(p->segment.path);
                const int si = streamIndexOf(in.get(), p->segment);
                OutTrack& track = outTracks_[p->track];
                reader.taps.push_back(taps_.size());
                track.taps.push_back(taps_.size());
                taps_.push_back(tapOf(*p, in.get(), si, track.kind, track.out->time_base, reader.seekUs));
                taps_.back().reader = readers_.size() - 1;
                notePile(taps_.back(), in.get(), reader.seekUs);
                pool_.release(p->segment.path, std::move(in));
            }
        }
        // Every track takes its segments in output order.
        for (auto& track : outTracks_) {
            std::stable_sort(track.taps.begin(), track.taps.end(),
                             [this](size_t a, size_t b) { return taps_[a].outStart < taps_[b].outStart; });
        }
    }

    // Tracks are merged by decode time, so the muxer receives them
    // interleaved and nothing piles up in memory.
    void copyPackets() {
        while (true) {
            throwIfCancelled(stop_);
            OutTrack* next = nullptr;
            for (auto& track : outTracks_) {
                if (!placer_.prepare(track)) continue;
                if (!next || earlier(*track.ready.front(), *next->ready.front())) next = &track;
            }
            if (!next) break;
            ff::PacketPtr pkt = std::move(next->ready.front());
            next->ready.pop_front();
            int rc = av_interleaved_write_frame(output_.get(), pkt.get());
            if (rc < 0) throw Failure("Could not write a packet: " + ff::errorText(rc));
            if (afterEachPacket_) afterEachPacket_();
        }
    }

    // The file holds the tracks written, in order.
    void writeEditLists(const fs::path& file) {
        std::vector<EditListPlan::Track> tracks;
        for (const OutTrack& track : outTracks_) {
            if (track.firstDts) tracks.push_back(shown(track));
        }
        if (!EditListPlan::needed(tracks)) return;
        auto movie = Mp4EditLists::read(file);
        if (!movie || movie->tracks.size() < tracks.size()) throw Failure("Could not read back the file's tracks.");
        EditListPlan::apply(*movie, tracks);
        if (!Mp4EditLists::write(file, *movie)) throw Failure("Could not write the file's edit lists.");
    }

    // The track as placed, for its edit lists.
    EditListPlan::Track shown(const OutTrack& track) const {
        EditListPlan::Track placed{track.out->time_base, track.firstDts.value_or(0), track.shift, track.shownEnd, {}};
        for (size_t t : track.taps) {
            const Tap& tap = taps_[t];
            std::optional<int64_t> hiddenAt;
            if (tap.hiddenFrom) hiddenAt = tap.outStart + tap.toOutput(*tap.hiddenFrom - tap.key);
            const int64_t upTo = EditListPlan::shownUpTo(tap.outEnd, hiddenAt, tap.toOutput(tap.tolerance / 2));
            placed.segments.push_back({tap.placed, tap.shownStart, upTo, tap.shift});
        }
        return placed;
    }

    bool earlier(const AVPacket& a, const AVPacket& b) const {
        return av_compare_ts(a.dts, output_->streams[a.stream_index]->time_base, b.dts,
                             output_->streams[b.stream_index]->time_base) < 0;
    }

    struct TimecodeSource {
        CompositionSegment segment;
        AVRational rate;
    };

    const Composition& composition_;
    OutputContainer container_;
    std::stop_token stop_;
    InputPool pool_;
    const std::function<void()>& afterEachPacket_;
    std::unique_ptr<OutputSink> sink_;
    ff::OutputPtr output_;
    std::vector<OutTrack> outTracks_;
    std::vector<PlannedSegment> planned_;
    std::vector<MediaTime> plannedEnds_;  // by output track
    std::deque<Tap> taps_;
    std::deque<Reader> readers_;
    std::optional<TimecodeSource> timecodeSource_;
    PacketReader reader_{taps_, readers_, pool_, stop_};
    TrackPlacer placer_{taps_, readers_, reader_};
    // Sound whose first packets share one stamp, by file and stream.
    std::map<std::pair<std::string, int>, SoundPile> soundPiles_;
    int leftOutSubtitles_ = 0;
    MediaTime writtenLength_ = MediaTime::zero();
};

void refuseInputs(const Composition& composition, const fs::path& destination) {
    std::error_code ec;
    if (!fs::exists(destination, ec)) return;
    for (const auto& path : composition.inputPaths()) {
        if (fs::equivalent(destination, path, ec)) {
            throw DestinationIsInput("The destination " + destination.filename().string() +
                                     " is one of the files being exported.");
        }
    }
}

}  // namespace

std::vector<std::optional<StartKeyframe>> startKeyframes(const QString& path, int trackID,
                                                         const std::vector<MediaTime>& starts, std::stop_token stop) {
    std::vector<std::optional<StartKeyframe>> found(starts.size());
    const std::string file = QFile::encodeName(path).toStdString();
    ff::InputPtr in = ff::openInput(file, stop);
    throwIfCancelled(stop);
    const int index = in ? ff::streamIndexForTrackID(in.get(), trackID) : -1;
    if (index < 0) return found;
    ff::readMissingPresentationTimes(in.get());
    AVStream* st = in->streams[index];
    for (size_t i = 0; i < starts.size(); ++i) {
        try {
            const KeyframeAt k = startKeyframe(in.get(), index, startReach(in.get(), st, starts[i]), fileName(file), stop);
            found[i] = StartKeyframe{programTimeOf(k.key, in.get(), st), k.onKey, k.at, k.hidden};
        } catch (const Failure&) {
            // No keyframe: the write itself reports that.
        }
    }
    return found;
}

Written write(const Composition& composition, const QString& destinationPath, OutputContainer container,
              std::stop_token stop, const std::function<void()>& afterEachPacket) {
    const fs::path destination(QFile::encodeName(destinationPath).toStdString());
    refuseInputs(composition, destination);
    // Named here, before the hidden temporary file could be named instead.
    fs::path folder = destination.parent_path().empty() ? fs::path(".") : destination.parent_path();
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) {
        throw Failure("Could not write " + destination.filename().string() + ": the folder " + folder.string() +
                      " does not exist.");
    }
    Written written;
    try {
        FileReplacement::replace(destinationPath, [&](const QString& temporary) {
            Writer writer(composition, container, stop, afterEachPacket);
            writer.run(fs::path(QFile::encodeName(temporary).toStdString()));
            throwIfCancelled(stop);
            written.leftOutSubtitles = writer.leftOutSubtitles();
            written.seconds = writer.writtenLength().seconds();
        });
    } catch (const FileReplacement::Error& e) {
        throw Failure(e.what());
    }
    return written;
}

}  // namespace tessaly::PassthroughWriter
