#include "platform/media/FileLoad.h"

#include "platform/media/FFmpeg.h"
#include "platform/media/FileTail.h"
#include "platform/media/InputFile.h"
#include "platform/media/PresentationStamps.h"
#include "platform/media/SyncSampleIndex.h"
#include "platform/media/SyncSampleIndexParts.h"
#include "platform/system/Cancellation.h"
#include "platform/system/RegularFile.h"

#include <QFile>
#include <QMetaObject>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <unistd.h>
#include <utility>

namespace tessaly {

namespace {

// Unindexed files seek the demuxer this far before an exact seek's target
// while their keyframes are unknown; most groups of pictures are shorter.
constexpr double kUnindexedLayoutSeekLead = 2.0;

// How far before an exact seek's target mpv must seek the demuxer to land on
// the keyframe at or before the target. Index entries count by decode time,
// which runs ahead of presentation by the frames held for reordering
// (B-frames): a target among the frames shown just before a keyframe would
// land on that keyframe and show it.
double demuxerSeekLeadOf(const AVFormatContext* format, const AVStream* video) {
    if (ff::hasNoIndex(format)) return kUnindexedLayoutSeekLead;
    const AVRational rate = av_guess_frame_rate(const_cast<AVFormatContext*>(format), const_cast<AVStream*>(video), nullptr);
    const int delay = video->codecpar->video_delay;
    if (delay <= 0 || rate.num <= 0 || rate.den <= 0) return 0;
    // Half a frame short of the delay, so a target on a keyframe lands on it.
    return (delay - 0.5) * av_q2d(av_inv_q(rate));
}

// How far before the end of the file the times of the last frames are read
// at most; the reach doubles from two seconds until a keyframe lies within.
constexpr int64_t kLongestLastFramesReach = 32 * AV_TIME_BASE;

// The presentation times of the video's last frames (stream seconds,
// ascending): every frame from the first keyframe read within the file's
// last seconds; and where the last of them and the sound end. Empty when a
// packet there has no presentation time or nothing can be read.
//
// With its video ended, mpv tells the time of the sound, not of the last
// frame it shows: a seek or the readout near the end must go by these.
struct LastVideoFrames {
    std::vector<double> times;
    double end = 0;
    double soundEnd = 0;
};

LastVideoFrames lastVideoFrames(AVFormatContext* input, int index, const std::stop_token& stop) {
    const auto isSound = [input](int stream) { return input->streams[stream]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO; };
    const auto isKeyframe = [index](const TailPacket& p) { return p.stream == index && (p.flags & AV_PKT_FLAG_KEY); };
    const auto hasKeyframe = [&](const std::vector<TailPacket>& tail) { return std::any_of(tail.begin(), tail.end(), isKeyframe); };
    const int64_t start = input->start_time == AV_NOPTS_VALUE ? 0 : input->start_time;
    // A file that states no length (written to a pipe, or live) is read whole.
    const int64_t end = input->duration > 0 ? start + input->duration : AV_NOPTS_VALUE;
    const std::vector<TailPacket> tail = readFileTail(input, end, kLongestLastFramesReach, hasKeyframe, stop);
    throwIfCancelled(stop);
    const AVStream* stream = input->streams[index];
    const double tick = av_q2d(stream->time_base);
    // AVI video with B-frames has decode times only: its frames show at
    // those same ticks, in another order.
    const bool decodeTimesOnly = lacksPresentationTimes(input, stream);
    std::vector<int64_t> times;
    std::optional<int64_t> firstKey;
    int64_t latest = AV_NOPTS_VALUE, lastDuration = 0;
    double soundEnd = 0;
    for (const TailPacket& p : tail) {
        const bool ours = p.stream == index;
        if (!ours && isSound(p.stream) && p.pts != AV_NOPTS_VALUE && !(p.flags & AV_PKT_FLAG_DISCARD)) {
            const double end = (p.pts + std::max<int64_t>(p.duration, 0)) * av_q2d(input->streams[p.stream]->time_base);
            soundEnd = std::max(soundEnd, end);
        }
        if (!ours || (!firstKey && !isKeyframe(p))) continue;
        const int64_t pts = p.pts == AV_NOPTS_VALUE && decodeTimesOnly ? p.dts : p.pts;
        if (pts == AV_NOPTS_VALUE) return {};
        if (!firstKey) firstKey = pts;
        // A keyframe an edit list hides still starts the frames after it.
        if (p.flags & AV_PKT_FLAG_DISCARD) continue;
        if (latest == AV_NOPTS_VALUE || pts > latest) {
            latest = pts;
            lastDuration = p.duration;
        }
        times.push_back(pts);
    }
    if (!firstKey) return {};
    std::sort(times.begin(), times.end());
    times.erase(std::unique(times.begin(), times.end()), times.end());
    LastVideoFrames last;
    for (int64_t t : times)
        if (t >= *firstKey) last.times.push_back(t * tick);
    if (last.times.empty()) return {};
    // The last frame lasts as its packet says, else as the one before it.
    const size_t n = last.times.size();
    const double length = lastDuration > 0 ? lastDuration * tick : n > 1 ? last.times[n - 1] - last.times[n - 2] : 0;
    last.end = last.times.back() + length;
    // An edit list may show the last frame for longer.
    if (stream->start_time != AV_NOPTS_VALUE && stream->duration > 0)
        last.end = std::max(last.end, (stream->start_time + stream->duration) * tick);
    last.soundEnd = soundEnd;
    return last;
}

// How many 64 KiB blocks of its file a load keeps (16 MiB).
std::atomic<size_t> gKeptBlocks{256};

// The file a load reads through FFmpeg, each stretch of it from the disk
// once: the probe's passes over the file's tail, the cut-off end's and the
// player's last frames each read again what the one before just read. The
// blocks read latest are kept, up to a budget; a stop request ends every
// read at once. The cut-off check reads its few bytes through it too,
// from the blocks kept or else only what it asks for.
class OnceReadFile final : public InputFile {
public:
    OnceReadFile(int fd, std::stop_token stop) : fd_(fd), stop_(std::move(stop)) {
        size_ = std::max<int64_t>(::lseek(fd_, 0, SEEK_END), 0);
        fetched_.assign(size_t((size_ + kBlock - 1) / kBlock), false);
        makeIo(&OnceReadFile::readSome, &OnceReadFile::seekTo);
    }
    ~OnceReadFile() override { ::close(fd_); }
    int64_t size() const override { return size_; }
    // Whether every byte of the file has been read.
    bool readWhole() const { return std::find(fetched_.begin(), fetched_.end(), false) == fetched_.end(); }

    int64_t readAt(int64_t offset, uint8_t* to, int64_t count) override {
        int64_t done = 0;
        while (done < count && offset + done < size_) {
            if (stop_.stop_requested()) return AVERROR_EXIT;
            const int64_t at = offset + done, index = at / kBlock, within = at - index * kBlock;
            const int64_t want = std::min(count - done, kBlock - within);
            const auto kept = blocks_.find(index);
            int64_t n = 0;
            if (kept != blocks_.end()) {
                n = std::min<int64_t>(want, int64_t(kept->second.bytes.size()) - within);
                if (n > 0) std::memcpy(to + done, kept->second.bytes.data() + within, size_t(n));
            } else {
                n = readFully(to + done, want, at);
                if (n < 0) return done > 0 ? done : n;
            }
            if (n <= 0) break;
            done += n;
        }
        return done;
    }

private:
    static constexpr int64_t kBlock = 64 << 10;

    struct Block {
        std::vector<uint8_t> bytes;
        uint64_t lastUse = 0;
    };

    static int readSome(void* opaque, uint8_t* to, int size) {
        auto* self = static_cast<OnceReadFile*>(opaque);
        if (self->stop_.stop_requested()) return AVERROR_EXIT;
        if (self->at_ >= self->size_) return AVERROR_EOF;
        const int64_t index = self->at_ / kBlock;
        const Block* block = self->block(index);
        if (!block) return self->readError() ? self->readError() : AVERROR_EOF;
        const int64_t within = self->at_ - index * kBlock;
        if (within >= int64_t(block->bytes.size())) return AVERROR_EOF;
        const int n = int(std::min<int64_t>(size, int64_t(block->bytes.size()) - within));
        std::memcpy(to, block->bytes.data() + within, size_t(n));
        self->at_ += n;
        return n;
    }

    static int64_t seekTo(void* opaque, int64_t offset, int whence) {
        auto* self = static_cast<OnceReadFile*>(opaque);
        switch (whence & ~AVSEEK_FORCE) {
        case AVSEEK_SIZE: return self->size_;
        case SEEK_SET: self->at_ = offset; break;
        case SEEK_CUR: self->at_ += offset; break;
        case SEEK_END: self->at_ = self->size_ + offset; break;
        default: return -1;
        }
        return self->at_;
    }

    // Up to `count` bytes at `offset`, fewer only at the end of the file;
    // negative (AVERROR) when a read fails.
    int64_t readFully(uint8_t* to, int64_t count, int64_t offset) {
        int64_t filled = 0;
        while (filled < count) {
            const ssize_t n = ::pread(fd_, to + filled, size_t(count - filled), off_t(offset + filled));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return failed(AVERROR(errno));
            if (n == 0) break;
            filled += n;
        }
        return filled;
    }

    // The block, read when it is not kept; null at the end of the file or
    // when the read failed (readError).
    const Block* block(int64_t index) {
        const auto found = blocks_.find(index);
        if (found != blocks_.end()) {
            found->second.lastUse = ++uses_;
            return &found->second;
        }
        Block read{std::vector<uint8_t>(size_t(kBlock)), ++uses_};
        const int64_t filled = readFully(read.bytes.data(), kBlock, index * kBlock);
        if (filled <= 0) return nullptr;
        read.bytes.resize(size_t(filled));
        if (size_t(index) < fetched_.size()) fetched_[size_t(index)] = true;
        if (blocks_.size() >= std::max<size_t>(gKeptBlocks.load(), 1)) {
            const auto oldest = std::min_element(blocks_.begin(), blocks_.end(), [](const auto& a, const auto& b) {
                return a.second.lastUse < b.second.lastUse;
            });
            blocks_.erase(oldest);
        }
        return &(blocks_[index] = std::move(read));
    }

    int fd_;
    std::stop_token stop_;
    int64_t size_ = 0;
    int64_t at_ = 0;
    uint64_t uses_ = 0;
    std::map<int64_t, Block> blocks_;
    std::vector<bool> fetched_;
};

// The player's layout, from the input the asset was probed through.
PlaybackLayout readPlaybackLayout(AVFormatContext* input, const MediaAsset& asset, const std::stop_token& stop) {
    PlaybackLayout layout;
    layout.startOffset = asset.startOffsetSeconds();
    const MediaTrack* video = asset.firstTrack(MediaType::video);
    if (video) {
        const AVStream* stream = input->streams[video->streamIndex];
        layout.rotation = video->rotation;
        layout.demuxerSeekLead = demuxerSeekLeadOf(input, stream);
        layout.unindexed = ff::hasNoIndex(input);
        ff::readMissingPresentationTimes(input);
        const LastVideoFrames last = lastVideoFrames(input, video->streamIndex, stop);
        for (double t : last.times) layout.lastFrames.push_back(t - layout.startOffset);
        layout.mediaEnd = std::max(last.end, last.soundEnd) - layout.startOffset;
    }
    if (!asset.isCutOffRecording()) return layout;
    // mpv would play on into the frames cut short at the end.
    layout.playableEnd = asset.duration();
    // Frames that start at or past the video's last whole frame's end are
    // cut short: never a seek target.
    if (video && video->timeRange.isValid() && video->timeRange.end().isNumeric())
        std::erase_if(layout.lastFrames, [end = video->timeRange.end().seconds()](double t) { return t >= end - 1e-6; });
    layout.mediaEnd = std::min(layout.mediaEnd, layout.playableEnd.seconds());
    layout.soundApart = video && asset.firstTrack(MediaType::audio) && ff::samplesPastTheEnd(input) > 0;
    return layout;
}

// FFmpeg's Matroska reader notes every video keyframe it passes in the
// stream's index; this budget keeps it from thinning the index out.
constexpr unsigned kIndexBudget = 64u << 20;

// The keyframe times of a Matroska file's first video stream, from the
// index FFmpeg built while the description read every one of its clusters
// (as a file without cues is read, to find its end): the same times the
// keyframe index would read again from the whole file. Absent where the
// index may have been thinned out.
std::optional<std::vector<double>> keyframesFromIndex(AVFormatContext* input) {
    if (!std::strstr(input->iformat->name, "matroska")) return std::nullopt;
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        AVStream* st = input->streams[i];
        if (st->codecpar->codec_type != AVMEDIA_TYPE_VIDEO || (st->disposition & AV_DISPOSITION_ATTACHED_PIC)) continue;
        const int count = avformat_index_get_entries_count(st);
        if (2 * size_t(count) >= input->max_index_size / sizeof(AVIndexEntry)) return std::nullopt;
        const double tick = av_q2d(st->time_base);
        const double offset = input->start_time != AV_NOPTS_VALUE ? double(input->start_time) / AV_TIME_BASE : 0.0;
        std::vector<double> times;
        for (int k = 0; k < count; ++k) {
            const AVIndexEntry* entry = avformat_index_get_entry(st, k);
            if (entry && (entry->flags & AVINDEX_KEYFRAME) && entry->timestamp != AV_NOPTS_VALUE)
                times.push_back(double(entry->timestamp) * tick - offset);
        }
        return SyncSampleIndex::sortedUnique(std::move(times));
    }
    return std::nullopt;
}

}  // namespace

FileDescription describeFile(const QString& path, std::stop_token stop) {
    FileDescription description;
    std::string error;
    // A file that cannot be opened is left to openInput, which says why.
    const int fd = openRegularFile(path);
    const std::unique_ptr<OnceReadFile> file = fd >= 0 ? std::make_unique<OnceReadFile>(fd, stop) : nullptr;
    const ff::InputPtr input = ff::openInput(QFile::encodeName(path).toStdString(), stop, &error, file.get());
    throwIfCancelled(stop);
    const auto failed = [&](const std::string& why) {
        description = {};
        description.asset = MediaAsset::unreadable(path, QString::fromStdString(why));
        return description;
    };
    if (!input) return failed(error);
    input->max_index_size = std::max(input->max_index_size, kIndexBudget);
    description.asset = MediaAsset::probe(input.get(), path, stop);
    description.layout = readPlaybackLayout(input.get(), description.asset, stop);
    // A read the stop cut short describes nothing.
    throwIfCancelled(stop);
    // A file that could not be read is no shorter file.
    if (const int error = ff::readError(input.get())) return failed(ff::errorText(error));
    if (file && file->readWhole()) description.keyframes = keyframesFromIndex(input.get());
    return description;
}

std::vector<double> loadKeyframeTimes(const MediaAsset& asset, std::stop_token stop) {
    if (!asset.isReadable() || !asset.firstTrack(MediaType::video)) return {};
    try {
        return SyncSampleIndex::load(asset.path(), stop);
    } catch (const CancelledError&) {
        throw;
    } catch (const std::exception&) {
        return {};
    }
}

std::shared_ptr<FileLoad> FileLoad::start(const QString& path) {
    std::shared_ptr<FileLoad> load(new FileLoad(path));
    FileLoad* self = load.get();
    startJob(
        load->job_, self,
        [path, self](const JobControl& job) {
            // The load opens its file once: the description and the keyframe
            // readers after it read through that opening.
            const int fd = openRegularFile(path);
            std::optional<SharedOpening> opening;
            if (fd >= 0) opening.emplace(path, fd);
            FileDescription read;
            try {
                read = describeFile(path, job.stop());
            } catch (const CancelledError&) {
                throw;
            } catch (...) {
                read.asset = MediaAsset::unreadable(path, describeError(std::current_exception()).message);
            }
            auto description = std::make_shared<const FileDescription>(std::move(read));
            // Delivered while the job is current and the load exists.
            job.post([self, description] { self->describe(description); });
            if (description->keyframes) return std::make_shared<const std::vector<double>>(*description->keyframes);
            return std::make_shared<const std::vector<double>>(loadKeyframeTimes(description->asset, job.stop()));
        },
        [self](JobOutcome<std::shared_ptr<const std::vector<double>>> read) {
            self->readKeyframes(read.succeeded() ? std::move(read.value()) : std::make_shared<const std::vector<double>>());
        });
    return load;
}

void FileLoad::setKeptBlocksForTests(size_t blocks) { gKeptBlocks = blocks; }

std::shared_ptr<FileLoad> FileLoad::ofDescription(const QString& path, FileDescription description,
                                                  std::vector<double> keyframes) {
    std::shared_ptr<FileLoad> load(new FileLoad(path));
    load->description_ = std::make_shared<const FileDescription>(std::move(description));
    load->keyframes_ = std::make_shared<const std::vector<double>>(std::move(keyframes));
    return load;
}

FileLoad::~FileLoad() { drop(); }

void FileLoad::drop() {
    dropped_ = true;
    job_.drop();
    // The waiters' captures (a view model's load ticket) end with them.
    describedWaiters_.clear();
    keyframeWaiters_.clear();
}

// What was read before the load was dropped is still handed out.
void FileLoad::whenDescribed(QObject* context, Described fn) {
    if (description_)
        QMetaObject::invokeMethod(context, [fn = std::move(fn), read = description_] { fn(read); }, Qt::QueuedConnection);
    else if (!dropped_)
        describedWaiters_.push_back({context, std::move(fn)});
}

void FileLoad::whenKeyframesRead(QObject* context, KeyframesRead fn) {
    if (keyframes_)
        QMetaObject::invokeMethod(context, [fn = std::move(fn), read = keyframes_] { fn(read); }, Qt::QueuedConnection);
    else if (!dropped_)
        keyframeWaiters_.push_back({context, std::move(fn)});
}

// A waiter may let go of the load: it lives until the last waiter returns.
void FileLoad::describe(std::shared_ptr<const FileDescription> description) {
    const auto keep = weak_from_this().lock();
    description_ = std::move(description);
    auto waiters = std::exchange(describedWaiters_, {});
    for (auto& waiter : waiters)
        if (waiter.context && !dropped_) waiter.fn(description_);
}

void FileLoad::readKeyframes(std::shared_ptr<const std::vector<double>> keyframes) {
    const auto keep = weak_from_this().lock();
    keyframes_ = std::move(keyframes);
    auto waiters = std::exchange(keyframeWaiters_, {});
    for (auto& waiter : waiters)
        if (waiter.context && !dropped_) waiter.fn(keyframes_);
}

}  // namespace tessaly
