// Transcription of movies of the LibriVox sentences (Debian's
// pocketsphinx-testdata) against ffmpeg's 16 kHz mono extraction plus
// pocketsphinx_continuous with the same model. Both sides are single-threaded
// and CPU-bound, so on a shared machine they run in alternation (ours, peer,
// ours, peer, ...) on a 3-minute movie, and each run reports its CPU time
// (user + system) beside its wall time: the load of other programs stretches
// wall time far more than CPU time. The 10-minute movie then runs once per
// side. Each run prints its word error rate against the known text.
//
//   bench_speech [rounds]    (default 3)

#include "BenchUtil.h"

#include "audio-scan/SpeechTranscription.h"

#include <QFile>
#include <QRegularExpression>
#include <cstdlib>
#include <sys/resource.h>

namespace {

using namespace tessaly;

const QString kData = "/usr/share/pocketsphinx/test/data/librivox/";
constexpr double kSentencesSeconds = 30.7;  // the five sentences with 1 s gaps

QStringList referenceWords(int repeats) {
    QFile file(kData + "transcription");
    file.open(QIODevice::ReadOnly);
    QStringList sentence;
    for (const QString& line : QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts)) {
        for (const QString& w : line.split(' ', Qt::SkipEmptyParts)) {
            if (w != "<s>" && w != "</s>" && !w.startsWith('(')) sentence << w;
        }
    }
    QStringList all;
    for (int i = 0; i < repeats; ++i) all << sentence;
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

double cpuMs(int who) {
    rusage usage{};
    getrusage(who, &usage);
    auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

QString loadAverage() {
    QFile file("/proc/loadavg");
    file.open(QIODevice::ReadOnly);
    return QString::fromLatin1(file.readAll()).section(' ', 0, 2);
}

struct Run {
    double wallMs = 0;
    double cpuMs = 0;
    double extractWallMs = 0;  // the peer's ffmpeg step alone
    QStringList words;
};

std::filesystem::path sentences() {
    QStringList inputs;
    QString graph;
    const char* ids[] = {"0870", "0880", "0890", "0920", "0930"};
    for (int i = 0; i < 5; ++i) {
        inputs << "-i" << kData + "sense_and_sensibility_01_austen_64kb-" + ids[i] + ".wav";
        graph += QString("[%1:a]apad=pad_dur=1[a%1];").arg(i);
    }
    for (int i = 0; i < 5; ++i) graph += QString("[a%1]").arg(i);
    graph += "concat=n=5:v=0:a=1[speech]";
    return bench::makeInput("speech_sentences.wav", inputs + QStringList{"-filter_complex", graph, "-map", "[speech]"});
}

// The sentences repeated under a gray picture, as H.264 and AAC.
std::filesystem::path movie(const std::string& name, int repeats) {
    return bench::makeInput(name, {"-stream_loop", QString::number(repeats - 1), "-i", bench::q(sentences()), "-f",
                                   "lavfi", "-i", "color=c=gray:s=320x240:r=25", "-shortest", "-c:v", "libx264",
                                   "-preset", "veryfast", "-pix_fmt", "yuv420p", "-c:a", "aac"});
}

Run runOurs(const std::filesystem::path& input) {
    Run run;
    const double cpuBefore = cpuMs(RUSAGE_SELF);
    QElapsedTimer timer;
    timer.start();
    PocketsphinxModelCatalog catalog;
    Transcriber recognizer(PocketsphinxModelCatalog::defaultModelFolder());
    const auto words = SpeechScanner::transcribe(catalog, recognizer, bench::q(input), QLocale("en_US"));
    run.wallMs = timer.nsecsElapsed() / 1e6;
    run.cpuMs = cpuMs(RUSAGE_SELF) - cpuBefore;
    for (const auto& w : words) run.words << w.word;
    return run;
}

// CPU time of the children comes from the rusage of reaped children, which
// covers both ffmpeg and the tool.
Run runPeer(const std::filesystem::path& input) {
    Run run;
    const QString model = PocketsphinxModelCatalog::defaultModelFolder();
    // Raw samples: the tool skips a fixed 44-byte header in a .wav, and
    // ffmpeg's .wav carries a metadata chunk past it, which the tool would
    // decode as 17 samples of sound ahead of the speech.
    const auto pcm = bench::workDir() / "speech_peer_16k.raw";
    const double cpuBefore = cpuMs(RUSAGE_CHILDREN);
    QElapsedTimer timer;
    timer.start();
    if (bench::timeCommand("/usr/bin/ffmpeg", {"-y", "-loglevel", "error", "-i", bench::q(input), "-vn", "-ac", "1",
                                               "-ar", "16000", "-f", "s16le", bench::q(pcm)}) < 0) {
        std::fprintf(stderr, "ffmpeg failed\n");
        std::exit(1);
    }
    run.extractWallMs = timer.nsecsElapsed() / 1e6;
    QProcess tool;
    tool.setStandardInputFile(QProcess::nullDevice());
    tool.start("pocketsphinx_continuous", {"-infile", bench::q(pcm), "-hmm", model + "/en-us", "-lm",
                                           model + "/en-us.lm.bin", "-dict", model + "/cmudict-en-us.dict", "-logfn",
                                           "/dev/null"});
    if (!tool.waitForFinished(-1) || tool.exitCode() != 0) {
        std::fprintf(stderr, "pocketsphinx_continuous failed (Debian package pocketsphinx)\n");
        std::exit(1);
    }
    run.wallMs = timer.nsecsElapsed() / 1e6;
    run.cpuMs = cpuMs(RUSAGE_CHILDREN) - cpuBefore;
    run.words = QString::fromUtf8(tool.readAllStandardOutput()).split(QRegularExpression("\\s+"), Qt::SkipEmptyParts);
    return run;
}

void print(const char* label, const Run& run, const QStringList& reference) {
    std::printf("  %-6s wall %8.0f ms  cpu %8.0f ms", label, run.wallMs, run.cpuMs);
    if (run.extractWallMs > 0) std::printf(" (extraction wall %5.0f ms)", run.extractWallMs);
    std::printf("  WER %.3f  %lld words  load %s\n", wordErrorRate(run.words, reference),
                static_cast<long long>(run.words.size()), qPrintable(loadAverage()));
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    constexpr int kShortRepeats = 6;  // 3.1 minutes
    constexpr int kLongRepeats = 20;  // 10.2 minutes
    const auto shortMovie = movie("speech_3min.mp4", kShortRepeats);
    const auto longMovie = movie("speech_10min.mp4", kLongRepeats);
    bench::warmPageCache(shortMovie);
    bench::warmPageCache(longMovie);

    std::printf("%d rounds in alternation, %.1f s of speech (load %s):\n", rounds, kShortRepeats * kSentencesSeconds,
                qPrintable(loadAverage()));
    const QStringList shortReference = referenceWords(kShortRepeats);
    std::vector<double> ratioWall;
    std::vector<double> ratioCpu;
    for (int round = 1; round <= rounds; ++round) {
        std::printf(" round %d\n", round);
        const Run ours = runOurs(shortMovie);
        print("ours", ours, shortReference);
        const Run peer = runPeer(shortMovie);
        print("peer", peer, shortReference);
        std::printf("  words the same as the peer's: %s\n", ours.words == peer.words ? "yes" : "no");
        ratioWall.push_back(ours.wallMs / peer.wallMs);
        ratioCpu.push_back(ours.cpuMs / peer.cpuMs);
    }
    std::printf("median ratio ours/peer: wall %.2f  cpu %.2f\n", bench::median(ratioWall), bench::median(ratioCpu));

    std::printf("once each, %.1f s of speech:\n", kLongRepeats * kSentencesSeconds);
    const QStringList longReference = referenceWords(kLongRepeats);
    const Run ours = runOurs(longMovie);
    print("ours", ours, longReference);
    const Run peer = runPeer(longMovie);
    print("peer", peer, longReference);
    std::printf("words the same as the peer's: %s\n", ours.words == peer.words ? "yes" : "no");
    std::printf("ratio ours/peer: wall %.2f  cpu %.2f\n", ours.wallMs / peer.wallMs, ours.cpuMs / peer.cpuMs);
    return 0;
}
