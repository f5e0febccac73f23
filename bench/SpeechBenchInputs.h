#pragma once

// The speech movie of the transcription and stop-latency programs.

#include "BenchUtil.h"

#include <array>

namespace bench {

inline const QString kSpeechData = "/usr/share/pocketsphinx/test/data/librivox/";
constexpr int kSpeechRepeats = 6;  // 3.3 minutes

// Debian's pocketsphinx-testdata LibriVox sentences as an old broadcast
// carries them: joined with 1-2 s pauses of hiss, band-limited to 300-3400 Hz
// and 20 dB quieter, as 16 kHz mono; then repeated, in stereo AAC, under a
// still picture.
inline std::filesystem::path broadcastSpeechMovie() {
    const std::array<const char*, 5> ids = {"0870", "0880", "0890", "0920", "0930"};
    const std::array<const char*, 5> pauses = {"1.5", "1.0", "2.0", "1.2", "1.8"};
    QStringList inputs;
    QString graph = "anullsrc=r=16000:cl=mono:d=1[lead];";
    for (int i = 0; i < 5; ++i) {
        inputs << "-i" << kSpeechData + "sense_and_sensibility_01_austen_64kb-" + ids[i] + ".wav";
        graph += QString("[%1:a]apad=pad_dur=%2[s%1];").arg(i).arg(pauses[i]);
    }
    graph += "[lead][s0][s1][s2][s3][s4]concat=n=6:v=0:a=1[voice];"
             "anoisesrc=r=16000:color=white:seed=7:amplitude=0.0194[hiss];"
             "[voice][hiss]amix=inputs=2:duration=first:normalize=0,"
             "highpass=f=300:poles=2,highpass=f=300:poles=2,lowpass=f=3400:poles=2,lowpass=f=3400:poles=2,"
             "volume=-20dB[out]";
    const auto sentences =
        makeInput("speech_broadcast_sentences.wav", inputs + QStringList{"-filter_complex", graph, "-map", "[out]"});
    return makeInput("speech_broadcast_3min.mp4",
                     {"-stream_loop", QString::number(kSpeechRepeats - 1), "-i", q(sentences), "-f", "lavfi", "-i",
                      "color=c=0x336699:s=320x240:r=1", "-shortest", "-af", "pan=stereo|c0=c0|c1=c0,aresample=44100",
                      "-c:v", "libx264", "-tune", "stillimage", "-pix_fmt", "yuv420p", "-c:a", "aac"});
}

}  // namespace bench
