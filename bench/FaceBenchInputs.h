#pragma once

// Inputs of the person-scan benchmarks: the tinted photos of the face
// fixtures, a 1080p movie of person stretches made from them, and the
// generated embedder.

#include "BenchUtil.h"

#include <cstdlib>

namespace bench {

// The test photo tinted red (person A) or blue (person B), 320 x 320.
inline std::filesystem::path tintedPhoto(bool red) {
    const QString photo = QStringLiteral(TESSALY_SOURCE_DIR "/tests/fixtures/astronaut.jpg");
    return makeInput(red ? "face_red.png" : "face_blue.png",
                     {"-i", photo, "-vf", red ? "lutrgb=g=val*0.55:b=val*0.55" : "lutrgb=r=val*0.55:g=val*0.55",
                      "-frames:v", "1"});
}

// `seconds` of 1080p at 30 fps, keyframes every 2 s, in 60 s cycles: A for
// 20 s, nobody for 20 s, B for 20 s.
inline std::filesystem::path personStretchesClip(int seconds) {
    const QString red = q(tintedPhoto(true));
    const QString blue = q(tintedPhoto(false));
    const QString same = ",scale=-2:720,pad=1920:1080:(ow-iw)/2:(oh-ih)/2:color=gray,setsar=1,fps=30,format=yuv420p";
    const QString filter = QString("[0]loop=-1:1:0,trim=duration=20%1[a];[1]format=yuv420p,setsar=1,fps=30[b];"
                                   "[2]loop=-1:1:0,trim=duration=20%1[c];[a][b][c]concat=n=3:v=1:a=0,loop=-1:1800:0,"
                                   "trim=duration=%2,setpts=N/30/TB")
                               .arg(same)
                               .arg(seconds);
    return makeInput("persons_" + std::to_string(seconds) + "s_1080p_g60.mp4",
                     {"-i", red, "-f", "lavfi", "-t", "20", "-i", "color=c=gray:s=1920x1080:r=30", "-i", blue,
                      "-filter_complex", filter, "-c:v", "libx264", "-preset", "veryfast", "-g", "60",
                      "-keyint_min", "60", "-sc_threshold", "0", "-pix_fmt", "yuv420p"});
}

// A folder holding the generated embedder as EdgeFace.onnx, or the folder
// TESSALY_BENCH_MODELS names (such as build/share/tessaly/models).
inline std::filesystem::path embedderFolder() {
    if (const char* shipped = std::getenv("TESSALY_BENCH_MODELS"); shipped && *shipped) return shipped;
    const auto folder = workDir() / "face_embedder_150";
    const auto model = folder / "EdgeFace.onnx";
    if (std::filesystem::exists(model)) return folder;
    std::filesystem::create_directories(folder);
    if (timeCommand("/usr/bin/python3", {QStringLiteral(TESSALY_SOURCE_DIR "/tests/fixtures/make_face_embedder.py"),
                                         q(model)}) < 0) {
        std::fprintf(stderr, "could not generate the embedder (python3-onnx)\n");
        std::exit(1);
    }
    return folder;
}

}  // namespace bench
