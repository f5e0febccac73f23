// Transcription of a 10-minute movie of the LibriVox sentences (Debian's
// pocketsphinx-testdata) against ffmpeg's 16 kHz mono extraction plus
// pocketsphinx_continuous with the same model, in the same run. Prints both
// times and each one's word error rate against the known text.

#include "BenchUtil.h"

#include "audio-scan/SpeechTranscription.h"

#include <QFile>
#include <QRegularExpression>

namespace {

const QString kData = "/usr/share/pocketsphinx/test/data/librivox/";
constexpr int kRepeats = 20;  // 20 x 30.7 s

QStringList referenceWords() {
    QFile file(kData + "transcription");
    file.open(QIODevice::ReadOnly);
    QStringList sentence;
    for (const QString& line : QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts)) {
        for (const QString& w : line.split(' ', Qt::SkipEmptyParts)) {
            if (w != "<s>" && w != "</s>" && !w.startsWith('(')) sentence << w;
        }
    }
    QStringList all;
    for (int i = 0; i < kRepeats; ++i) all << sentence;
    return all;
}

double wordErrorRate(const QStringList& hypothesis, const QStringList& reference) {
    std::vector<int> row(hypothesis.size() + 1);
    for (int j = 0; j <= hypothesis.size(); ++j) row[j] = j;
    for (int i = 1; i <= reference.size(); ++i) {
        int diagonal = row[0];
        row[0] = i;
        for (int j = 1; j <= hypothesis.size(); ++j) {
            const int above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (reference[i - 1] == hypothesis[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return double(row[hypothesis.size()]) / reference.size();
}

}  // namespace

int main() {
    using namespace tessaly;
    QStringList inputs;
    QString graph;
    const char* ids[] = {"0870", "0880", "0890", "0920", "0930"};
    for (int i = 0; i < 5; ++i) {
        inputs << "-i" << kData + "sense_and_sensibility_01_austen_64kb-" + ids[i] + ".wav";
        graph += QString("[%1:a]apad=pad_dur=1[a%1];").arg(i);
    }
    for (int i = 0; i < 5; ++i) graph += QString("[a%1]").arg(i);
    graph += "concat=n=5:v=0:a=1[speech]";
    const auto sentences = bench::makeInput("speech_sentences.wav", inputs + QStringList{"-filter_complex", graph, "-map", "[speech]"});
    const auto movie = bench::makeInput(
        "speech_10min.mp4", {"-stream_loop", QString::number(kRepeats - 1), "-i", bench::q(sentences), "-f", "lavfi",
                             "-i", "color=c=gray:s=320x240:r=25", "-shortest", "-c:v", "libx264", "-preset", "veryfast",
                             "-pix_fmt", "yuv420p", "-c:a", "aac"});
    const QStringList reference = referenceWords();
    const QString model = PocketsphinxModelCatalog::defaultModelFolder();

    QElapsedTimer timer;
    timer.start();
    PocketsphinxModelCatalog catalog;
    Transcriber recognizer(model);
    const auto words = SpeechScanner::transcribe(catalog, recognizer, bench::q(movie), QLocale("en_US"));
    const double oursMs = timer.nsecsElapsed() / 1e6;
    QStringList ours;
    for (const auto& w : words) ours << w.word;

    const auto wav = bench::workDir() / "speech_10min_16k.wav";
    timer.restart();
    if (bench::timeCommand("/usr/bin/ffmpeg", {"-y", "-loglevel", "error", "-i", bench::q(movie), "-vn", "-ac", "1",
                                               "-ar", "16000", "-c:a", "pcm_s16le", bench::q(wav)}) < 0) {
        std::fprintf(stderr, "ffmpeg failed\n");
        return 1;
    }
    QProcess tool;
    tool.setStandardInputFile(QProcess::nullDevice());
    tool.start("pocketsphinx_continuous", {"-infile", bench::q(wav), "-hmm", model + "/en-us", "-lm",
                                           model + "/en-us.lm.bin", "-dict", model + "/cmudict-en-us.dict", "-logfn",
                                           "/dev/null"});
    if (!tool.waitForFinished(-1) || tool.exitCode() != 0) {
        std::fprintf(stderr, "pocketsphinx_continuous failed (Debian package pocketsphinx)\n");
        return 1;
    }
    const double peerMs = timer.nsecsElapsed() / 1e6;
    const QStringList peer = QString::fromUtf8(tool.readAllStandardOutput()).split(QRegularExpression("\\s+"), Qt::SkipEmptyParts);

    std::printf("transcribe (10 min):                    %8.0f ms  WER %.3f  (%lld words)\n", oursMs,
                wordErrorRate(ours, reference), static_cast<long long>(ours.size()));
    std::printf("ffmpeg + pocketsphinx_continuous:       %8.0f ms  WER %.3f  (%lld words)\n", peerMs,
                wordErrorRate(peer, reference), static_cast<long long>(peer.size()));
    std::printf("ratio ours/peer: %.2f\n", oursMs / peerMs);
    return 0;
}
