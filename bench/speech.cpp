// Transcription of speech as users' files carry it against the engine's own
// tools with the same model, each after ffmpeg's 16 kHz mono extraction:
// pocketsphinx_batch (the speed and accuracy to meet) and
// pocketsphinx_continuous. The inputs: the five recordings the tests use
// (Debian's pocketsphinx-testdata LibriVox sentences clean, in a room, in a
// crowd, through a narrow band and all three, mostly AAC at 64-128 kb/s under
// a still picture, 31 s each), and a 3-minute movie of an old broadcast
// (the sentences joined with pauses of hiss, band-limited, quiet, stereo AAC)
// that is cut into stretches. Per input, the three run in alternation, round
// after round; each run prints its wall time, its CPU time (user + system:
// the load of other programs on a shared machine stretches wall time far
// more than CPU time) and its word error rate against the known text.
// Medians and ours/peer ratios close each input's output.
//
//   bench_speech [rounds]    (default 5)

#include "BenchUtil.h"
#include "SpeechBenchInputs.h"

#include "../tests/fixtures/SpeechRecordings.h"
#include "../tests/support/WordErrorRate.h"
#include "audio-scan/SpeechTranscription.h"

#include <QFile>
#include <QRegularExpression>
#include <algorithm>
#include <array>
#include <cstdlib>
#include <sys/resource.h>

namespace {

using namespace tessaly;

QStringList referenceWords() {
    QFile file(bench::kSpeechData + "transcription");
    file.open(QIODevice::ReadOnly);
    QStringList sentence;
    for (const QString& line : QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts)) {
        for (const QString& w : line.split(' ', Qt::SkipEmptyParts)) {
            if (w != "<s>" && w != "</s>" && !w.startsWith('(')) sentence << w;
        }
    }
    QStringList all;
    for (int i = 0; i < bench::kSpeechRepeats; ++i) all << sentence;
    return all;
}

double cpuMs(int who) {
    rusage usage{};
    getrusage(who, &usage);
    auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

struct Run {
    double wallMs = 0;
    double cpuMs = 0;
    QStringList words;
};

// Ours counts its recogniser process too, which it reaps before returning.
double ownCpuMs() {
    return cpuMs(RUSAGE_SELF) + cpuMs(RUSAGE_CHILDREN);
}

Run runOurs(const std::filesystem::path& input) {
    Run run;
    const double cpuBefore = ownCpuMs();
    QElapsedTimer timer;
    timer.start();
    PocketsphinxModelCatalog catalog;
    Transcriber recognizer(PocketsphinxModelCatalog::defaultModelFolder());
    const auto words = SpeechScanner::transcribe(catalog, recognizer, bench::q(input), QLocale("en_US"));
    run.wallMs = timer.nsecsElapsed() / 1e6;
    run.cpuMs = ownCpuMs() - cpuBefore;
    for (const auto& w : words) run.words << w.word;
    return run;
}

enum class Tool { batch, continuous };

// ffmpeg's extraction and the tool, as a user would run them. CPU time is
// that of the reaped children, ffmpeg and the tool.
Run runTool(Tool tool, const std::filesystem::path& input) {
    Run run;
    const QString model = PocketsphinxModelCatalog::defaultModelFolder();
    const QStringList modelArgs = {"-hmm", model + "/en-us", "-lm", model + "/en-us.lm.bin", "-dict",
                                   model + "/cmudict-en-us.dict", "-logfn", "/dev/null"};
    // Raw samples: the tools skip a fixed 44-byte header in a .wav, and
    // ffmpeg's .wav carries a metadata chunk past it.
    const auto dir = bench::workDir();
    const auto pcm = dir / "speech_peer.s16";
    const auto hyp = dir / "speech_peer.hyp";
    const double cpuBefore = cpuMs(RUSAGE_CHILDREN);
    QElapsedTimer timer;
    timer.start();
    if (bench::timeCommand("/usr/bin/ffmpeg", {"-y", "-loglevel", "error", "-i", bench::q(input), "-vn", "-ac", "1",
                                               "-ar", "16000", "-f", "s16le", bench::q(pcm)}) < 0) {
        std::fprintf(stderr, "ffmpeg failed\n");
        std::exit(1);
    }
    QProcess process;
    process.setStandardInputFile(QProcess::nullDevice());
    if (tool == Tool::batch) {
        QFile control(bench::q(dir / "speech_peer.ctl"));
        control.open(QIODevice::WriteOnly);
        control.write("speech_peer\n");
        control.close();
        process.start("pocketsphinx_batch", QStringList{"-adcin", "yes", "-cepdir", bench::q(dir), "-cepext", ".s16",
                                                        "-ctl", control.fileName(), "-hyp", bench::q(hyp)} +
                                                modelArgs);
    } else {
        process.start("pocketsphinx_continuous", QStringList{"-infile", bench::q(pcm)} + modelArgs);
    }
    if (!process.waitForFinished(-1) || process.exitCode() != 0) {
        std::fprintf(stderr, "the engine's tool failed (Debian package pocketsphinx)\n");
        std::exit(1);
    }
    run.wallMs = timer.nsecsElapsed() / 1e6;
    run.cpuMs = cpuMs(RUSAGE_CHILDREN) - cpuBefore;
    QString text = QString::fromUtf8(process.readAllStandardOutput());
    if (tool == Tool::batch) {
        QFile file(bench::q(hyp));
        file.open(QIODevice::ReadOnly);
        text = QString::fromUtf8(file.readAll()).remove(QRegularExpression("\\(speech_peer[^)]*\\)"));
    }
    run.words = text.split(QRegularExpression("\\s+"), Qt::SkipEmptyParts);
    return run;
}

struct Series {
    const char* label;
    std::vector<double> wall, cpu, wer;

    void add(const Run& run, const QStringList& reference) {
        wall.push_back(run.wallMs);
        cpu.push_back(run.cpuMs);
        wer.push_back(testing::wordErrorRate(run.words, reference));
        std::printf("  %-10s wall %8.0f ms  cpu %8.0f ms  WER %.3f  %lld words  load %s\n", label, run.wallMs,
                    run.cpuMs, wer.back(), static_cast<long long>(run.words.size()), qPrintable(bench::loadAverage()));
        std::fflush(stdout);
    }
};

QStringList words(const std::vector<std::string>& text) {
    QStringList list;
    for (const auto& w : text) list << QString::fromStdString(w);
    return list;
}

QStringList arguments(const std::vector<std::string>& args) {
    return words(args);
}

struct Input {
    std::string name;
    std::filesystem::path file;
    QStringList reference;
};

std::vector<Input> inputs() {
    namespace r = speechrecordings;
    const auto voice = bench::makeInput("speech_recording_voice.wav", arguments(r::voiceArgs()));
    const auto babble = bench::makeInput("speech_recording_babble.wav", arguments(r::babbleArgs(voice.string())));
    std::vector<Input> list;
    for (const auto& recording : r::kRecordings) {
        std::string file = std::string("speech_recording_") + recording.name + "." + recording.extension;
        std::replace(file.begin(), file.end(), ' ', '_');
        list.push_back({recording.name,
                        bench::makeInput(file, arguments(r::recordingArgs(recording, voice.string(), babble.string()))),
                        words(r::text())});
    }
    list.push_back({"broadcast 3 min", bench::broadcastSpeechMovie(), referenceWords()});
    return list;
}

double ratio(const Series& a, const Series& b, std::vector<double> Series::*field) {
    std::vector<double> r;
    for (size_t i = 0; i < (a.*field).size(); ++i) r.push_back((a.*field)[i] / (b.*field)[i]);
    return bench::median(r);
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    std::vector<std::string> summary;
    for (const Input& input : inputs()) {
        bench::warmPageCache(input.file);
        std::printf("%s: %d rounds in alternation over %s (%lld reference words), page cache warm (read once before)\n",
                    input.name.c_str(), rounds, input.file.filename().c_str(),
                    static_cast<long long>(input.reference.size()));
        Series ours{"ours"}, batch{"batch"}, continuous{"continuous"};
        for (int round = 1; round <= rounds; ++round) {
            std::printf(" round %d\n", round);
            ours.add(runOurs(input.file), input.reference);
            batch.add(runTool(Tool::batch, input.file), input.reference);
            continuous.add(runTool(Tool::continuous, input.file), input.reference);
        }
        std::printf(" medians:\n");
        for (const Series* s : {&ours, &batch, &continuous}) {
            std::printf("  %-10s wall %8.0f ms  cpu %8.0f ms  WER %.3f\n", s->label, bench::median(s->wall),
                        bench::median(s->cpu), bench::median(s->wer));
        }
        char line[256];
        std::snprintf(line, sizeof line,
                      "%-16s WER ours %.3f batch %.3f continuous %.3f | ours/batch wall %.2f cpu %.2f | "
                      "ours/continuous wall %.2f cpu %.2f",
                      input.name.c_str(), bench::median(ours.wer), bench::median(batch.wer),
                      bench::median(continuous.wer), ratio(ours, batch, &Series::wall), ratio(ours, batch, &Series::cpu),
                      ratio(ours, continuous, &Series::wall), ratio(ours, continuous, &Series::cpu));
        summary.push_back(line);
    }
    std::printf("summary (medians; ratios below 1 are faster):\n");
    for (const auto& line : summary) std::printf("  %s\n", line.c_str());
    return 0;
}
