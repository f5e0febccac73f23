#pragma once

#include "platform/speech/SpeechWorkerProtocol.h"

#include <QString>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <sys/types.h>
#include <vector>

namespace tessaly {

// The recogniser process of one transcription (tessaly-speech-worker). A stop
// kills it at once, so a blocked exchange ends there and throws
// CancelledError; whatever way the owner ends, the process is killed if it
// still runs and reaped before the destructor returns. A worker that fails,
// dies or answers out of protocol throws TranscriberError.
class SpeechWorker {
public:
    struct Word {
        QString text;  // as the search names it ("word(2)", "<sil>", ...)
        int first = 0, last = 0;
    };

    // Starts `program` (an absolute path) for the model in `modelFolder`.
    SpeechWorker(const QString& program, const QString& modelFolder, std::stop_token stop);
    ~SpeechWorker();
    SpeechWorker(const SpeechWorker&) = delete;
    SpeechWorker& operator=(const SpeechWorker&) = delete;

    // Waits for the model to load; once, before the first stretch.
    void awaitReady();
    // Sends one stretch of 16 kHz samples to be decoded as one utterance;
    // `receive` returns the words of its best path.
    void send(const int16_t* samples, size_t count);
    std::vector<Word> receive();
    // Closes the exchange and waits for the worker's clean end.
    void finish();

    pid_t processID() const { return pid_; }

    // tessaly-speech-worker next to the running program, else the one this
    // build made.
    static QString defaultProgram();

private:
    [[noreturn]] void fail(const QString& message);
    void kill();
    int reap();

    std::stop_token stop_;
    pid_t pid_ = -1;
    int socket_ = -1;
    bool ready_ = false;
    std::mutex mutex_;
    bool reaped_ = false;
    std::optional<std::stop_callback<std::function<void()>>> onStop_;
};

}  // namespace tessaly
