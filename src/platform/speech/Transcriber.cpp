#include "platform/speech/Transcriber.h"

#include "platform/media/PcmReader.h"
#include "platform/speech/SpeechWorker.h"
#include "platform/system/Cancellation.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace tessaly {

namespace {

using speechworker::kFramesPerSecond;
using speechworker::kSampleRate;
// Each stretch of sound is one utterance whose cepstral mean comes from all
// of it, as when the batch tool decodes a file. The live mean
// of streaming decoding starts from a prior and lags behind a quiet or
// band-limited recording, and cutting at every pause the decoder's own speech
// detection finds clips the first words of each cut. A stretch ends in the
// quietest moment of its last part, so no word is split; its bound keeps
// memory short.
// A stretch whose peak stays below -60 dBFS holds nothing to hear; decoded,
// digital silence comes out as a word.
constexpr int kSilentPeak = 32;
constexpr int64_t kPauseSamples = kSampleRate * 3 / 10;
constexpr int64_t kEnergyFrame = kSampleRate / kFramesPerSecond;

// "word(2)" -> "word"; silences, fillers and sentence marks -> empty.
QString spokenWord(QString word) {
    if (word.startsWith(QLatin1Char('<')) || word.startsWith(QLatin1Char('[')) || word.startsWith(QLatin1String("++"))) {
        return {};
    }
    const int paren = word.indexOf(QLatin1Char('('));
    if (paren > 0 && word.endsWith(QLatin1Char(')'))) word.truncate(paren);
    return word;
}

// The spoken words of a stretch's best path on the file's clock, each from
// its first to its last frame (inclusive); `originSample`, the stretch's
// first sample on the file's clock.
std::vector<SpeechResultRun> spokenRuns(const std::vector<SpeechWorker::Word>& path, int64_t originSample) {
    std::vector<SpeechResultRun> runs;
    const MediaTime origin = MediaTime::make(originSample, kSampleRate);
    for (const SpeechWorker::Word& w : path) {
        const QString word = spokenWord(w.text);
        if (word.isEmpty()) continue;
        const MediaTime start = origin + MediaTime::make(w.first, kFramesPerSecond);
        const MediaTime end = origin + MediaTime::make(w.last + 1, kFramesPerSecond);
        runs.push_back({word, TimeRange::fromStartEnd(start, end)});
    }
    return runs;
}

// As libswresample converts float to 16 bits: scaled by 32768, rounded to
// nearest even, clipped. The decoder then hears the samples an extraction to
// 16-bit PCM would give it.
void appendInt16(const std::vector<float>& in, std::vector<int16_t>& out) {
    const size_t old = out.size();
    out.resize(old + in.size());
    std::transform(in.begin(), in.end(), out.begin() + static_cast<ptrdiff_t>(old), [](float s) {
        return static_cast<int16_t>(std::clamp(std::lrint(s * 32768.0f), -32768L, 32767L));
    });
}

// Ends a step of the exchange with the recogniser; a stop requested by
// then ends the work here.
void endStep(const Transcriber::StepHook& hook, Transcriber::Step step, const SpeechWorker& worker,
             const std::stop_token& stop) {
    if (hook) hook(step, worker.processID());
    throwIfCancelled(stop);
}

}  // namespace

size_t quietestPause(const std::vector<int16_t>& samples, size_t from, size_t to) {
    to = std::min(to, samples.size());
    if (to <= from + kPauseSamples) return std::clamp(to, from, samples.size());
    std::vector<double> energy;
    for (size_t p = from; p + kEnergyFrame <= to; p += kEnergyFrame) {
        double sum = 0;
        for (size_t i = p; i < p + kEnergyFrame; ++i) sum += double(samples[i]) * samples[i];
        energy.push_back(sum);
    }
    const size_t window = kPauseSamples / kEnergyFrame;
    double running = 0;
    double best = std::numeric_limits<double>::max();
    size_t middle = 0;
    for (size_t i = 0; i < energy.size(); ++i) {
        running += energy[i];
        if (i >= window) running -= energy[i - window];
        if (i + 1 >= window && running < best) {
            best = running;
            middle = i + 1 - window / 2;
        }
    }
    return from + middle * kEnergyFrame;
}

Transcriber::Transcriber(QString modelFolder, int shortestSeconds, int longestSeconds)
    : folder_(std::move(modelFolder)),
      program_(SpeechWorker::defaultProgram()),
      shortest_(int64_t(shortestSeconds) * kSampleRate),
      longest_(int64_t(std::max(longestSeconds, shortestSeconds + 1)) * kSampleRate) {}

void Transcriber::setStepHookForTesting(StepHook hook) {
    stepHook_ = std::move(hook);
}

void Transcriber::setWorkerProgramForTesting(QString program) {
    program_ = std::move(program);
}

void Transcriber::recognize(const QString& path, int trackID, const QLocale&, const ResultHandler& onResult,
                            std::stop_token stop) {
    PcmReader::Options options;
    options.trackIDs = {trackID};
    options.sampleRate = kSampleRate;
    options.channels = 1;
    PcmReader reader(path, options, stop);
    SpeechWorker worker(program_, folder_, stop);
    endStep(stepHook_, Step::started, worker, stop);
    bool loaded = false;
    auto load = [&] {
        if (loaded) return;
        worker.awaitReady();
        loaded = true;
        endStep(stepHook_, Step::loaded, worker, stop);
    };

    std::vector<int16_t> pending;
    int64_t origin = 0;  // of pending[0]; the track may start later than the file
    auto decode = [&](size_t count) {
        throwIfCancelled(stop);
        std::vector<SpeechResultRun> runs;
        const auto end = pending.begin() + static_cast<ptrdiff_t>(count);
        if (std::any_of(pending.begin(), end, [](int16_t s) { return std::abs(s) > kSilentPeak; })) {
            load();
            worker.send(pending.data(), count);
            endStep(stepHook_, Step::stretchSent, worker, stop);
            runs = spokenRuns(worker.receive(), origin);
            endStep(stepHook_, Step::stretchDecoded, worker, stop);
        }
        pending.erase(pending.begin(), pending.begin() + static_cast<ptrdiff_t>(count));
        origin += static_cast<int64_t>(count);
        if (!runs.empty()) onResult(std::move(runs));
    };

    PcmReader::Buffer buffer;
    bool first = true;
    while (reader.read(buffer, stop)) {
        if (first) origin = buffer.time.convertScale(kSampleRate).value;
        first = false;
        appendInt16(buffer.samples, pending);
        while (static_cast<int64_t>(pending.size()) > longest_) decode(quietestPause(pending, shortest_, longest_));
    }
    if (reader.decodeErrors() > 0 && reader.framesDecoded() == 0) {
        throw PcmReader::Error("The audio track could not be decoded: " + reader.lastDecodeError());
    }
    if (!pending.empty()) decode(pending.size());
    load();
    worker.finish();
}

}  // namespace tessaly
