#pragma once

#include "audio-scan/SpeechScanner.h"
#include "pipeline/PipelineWorkers.h"
#include "pipeline/ScanProgress.h"

namespace tessaly::SpeechScanner {

struct Configuration {
    double similarityThreshold = 0;
    double resumeSearchGap = 0;
    int maxMatches = 0;
    QLocale locale;
    double levenshteinWeight = 0;
    double embeddingWeight = 0;
};

struct TranscriptMatch {
    QString matchedText;
    TimeRange timeRange;
    double score = 0;
    int wordStartIndex = 0;
    int wordEndIndex = 0;
    // The words of the best-scored window merged into this match (the
    // first of equals): what was said, without the neighbours that longer,
    // weaker windows brought in.
    TimeRange bestWindowRange;
};

// Lower-cased words with punctuation, then symbols, trimmed at both ends.
QStringList normalizedTokens(const QString& text);
// Words joined by single spaces; case and punctuation kept.
QString normalizedText(const QString& text);
// The window lengths tried for `queryTokens` tokens over `wordCount` words.
std::vector<int> windowSizes(int queryTokens, int wordCount);
// Edits between two texts counted in user-perceived characters, which
// compare by canonical equivalence.
int levenshteinDistance(const QString& a, const QString& b);
std::vector<TranscriptMatch> mergeOverlappingMatches(std::vector<TranscriptMatch> matches);
// "01:02:03.456"; "--" when not finite.
QString formatTime(double seconds);

// The places where `query` is spoken, by start time, at most maxMatches.
// There are no word or sentence embeddings here, so the score is lexical.
std::vector<TranscriptMatch> search(const QString& query, const std::vector<TranscriptWord>& words,
                                    const Configuration& configuration);

// The scan's progress while matches are queued: the record every
// recognition scan reports, so the scan runner reports every scan alike.
using Progress = ScanProgress;

using ProgressCallback = std::function<void(const Progress&)>;

// Feeds the matches to `coordinator` as candidates at their midpoints and
// runs one pipeline worker that makes their segments. Checks `stop` before
// each match; finishes production on every way out.
ScanShotDetectionStats queueMatches(ScanPipelineCoordinator<>& coordinator, const Configuration& configuration,
                                    const PipelineCallbacks& callbacks, const std::vector<TranscriptMatch>& matches,
                                    const ProgressCallback& onProgress, double durationSeconds,
                                    std::stop_token stop = {});

}  // namespace tessaly::SpeechScanner
