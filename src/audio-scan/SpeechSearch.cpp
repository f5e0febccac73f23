/*
 * Finds where a phrase is spoken in a timed transcript and turns those places into work for the
 * scan pipeline. search slides windows of several lengths over the words, scores each window by
 * edit distance token by token, and hands those that reach the threshold to
 * mergeOverlappingMatches, which joins windows that meet in time. Query and transcript words pass
 * through the same token step, so case and outer punctuation do not count as edits. queueMatches
 * takes the resulting matches later: the calling thread enqueues them while one worker on a second
 * thread consumes them, and it returns only after that worker has ended.
 */
#include "audio-scan/SpeechSearch.h"

#include "platform/system/Cancellation.h"

#include <QRegularExpression>
#include <QTextBoundaryFinder>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <future>
#include <numeric>

namespace tessaly::SpeechScanner {

namespace {

bool isPunctuation(char32_t c) {
    switch (QChar::category(c)) {
    case QChar::Punctuation_Connector:
    case QChar::Punctuation_Dash:
    case QChar::Punctuation_Open:
    case QChar::Punctuation_Close:
    case QChar::Punctuation_InitialQuote:
    case QChar::Punctuation_FinalQuote:
    case QChar::Punctuation_Other: return true;
    default: return false;
    }
}

bool isSymbol(char32_t c) {
    switch (QChar::category(c)) {
    case QChar::Symbol_Math:
    case QChar::Symbol_Currency:
    case QChar::Symbol_Modifier:
    case QChar::Symbol_Other: return true;
    default: return false;
    }
}

// Works on whole code points, so a character stored as two UTF-16 units is classified as one. Only
// the ends are touched: the apostrophe in "don't" stays. Text made up entirely of dropped
// characters leaves begin equal to end and gives an empty string.
QString trimEnds(const QString& text, bool (*drop)(char32_t)) {
    const std::u32string chars = text.toStdU32String();
    size_t begin = 0;
    size_t end = chars.size();
    while (begin < end && drop(chars[begin])) ++begin;
    while (end > begin && drop(chars[end - 1])) --end;
    return QString::fromStdU32String(chars.substr(begin, end - begin));
}

// The inner trim runs first, and each trim runs once: "(+5)" becomes "+5" and then "5".
QString token(const QString& word) { return trimEnds(trimEnds(word.toLower(), isPunctuation), isSymbol); }

const QRegularExpression& whitespace() {
    static const QRegularExpression pattern(QStringLiteral("\\s+"));
    return pattern;
}

// User-perceived characters, each in canonical composed form.
QStringList graphemes(const QString& text) {
    // Composing first makes an "e" followed by a combining accent equal to the single accented
    // letter when the pieces are compared as strings.
    const QString composed = text.normalized(QString::NormalizationForm_C);
    QStringList out;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, composed);
    qsizetype start = 0;
    // toNextBoundary gives -1 once the end is passed, which ends the loop; empty text yields no
    // pieces.
    for (qsizetype next = finder.toNextBoundary(); next > 0; next = finder.toNextBoundary()) {
        out << composed.mid(start, next - start);
        start = next;
    }
    return out;
}

// One minus the edits per character of the longer text: "cat" and "cut" differ by 1 edit in 3,
// giving about 0.67. The distance is at most the longer length, so the result stays within 0 to 1.
// Two empty texts count as equal, which also avoids a division by zero.
double lexicalSimilarity(const QString& q, const QString& w) {
    const qsizetype longest = std::max(graphemes(q).size(), graphemes(w).size());
    if (longest == 0) return 1.0;
    return 1.0 - static_cast<double>(levenshteinDistance(q, w)) / static_cast<double>(longest);
}

}  // namespace

QStringList normalizedTokens(const QString& text) {
    QStringList tokens;
    for (const QString& piece : text.split(whitespace(), Qt::SkipEmptyParts)) {
        const QString t = token(piece);
        // A piece of nothing but punctuation or symbols is dropped, so there can be fewer tokens
        // than words.
        if (!t.isEmpty()) tokens << t;
    }
    return tokens;
}

QString normalizedText(const QString& text) { return text.split(whitespace(), Qt::SkipEmptyParts).join(QLatin1Char(' ')); }

// Short queries get a wider spread relative to their length. With 20 words, 3 tokens try lengths 1
// to 6, 5 tokens try 3 to 10 and 8 tokens try 6 to 11. The upper bound never exceeds n, so each
// window fits the transcript.
std::vector<int> windowSizes(int q, int n) {
    if (n <= 0) return {};
    if (q == 1) return n == 1 ? std::vector<int>{1} : std::vector<int>{1, 2};
    const int lower = q <= 3 ? 1 : q - 2;
    const int upper = q <= 4 ? std::min(n, std::max(q + 3, 2 * q)) : std::min(n, std::max(q + 3, 10));
    std::vector<int> sizes;
    for (int c = lower; c <= upper; ++c) sizes.push_back(c);
    return sizes;
}

// Keeps a single row of the edit table: after round i, row[j] is the distance between the first i
// characters of a and the first j of b. Row 0 is 0, 1, 2 and so on, the cost of inserting j
// characters.
int levenshteinDistance(const QString& a, const QString& b) {
    const QStringList x = graphemes(a);
    const QStringList y = graphemes(b);
    if (x.isEmpty()) return static_cast<int>(y.size());
    if (y.isEmpty()) return static_cast<int>(x.size());
    std::vector<int> row(y.size() + 1);
    std::iota(row.begin(), row.end(), 0);
    for (qsizetype i = 1; i <= x.size(); ++i) {
        int diagonal = row[0];
        row[0] = static_cast<int>(i);
        for (qsizetype j = 1; j <= y.size(); ++j) {
            // The old value must be saved before it is overwritten: it is the diagonal neighbour
            // of the next column.
            const int above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (x[i - 1] == y[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[y.size()];
}

std::vector<TranscriptMatch> mergeOverlappingMatches(std::vector<TranscriptMatch> matches) {
    // With the starts in order, only the last merged match can still meet the next one. Equal
    // starts keep their input order.
    std::stable_sort(matches.begin(), matches.end(),
                     [](const TranscriptMatch& a, const TranscriptMatch& b) { return a.timeRange.start < b.timeRange.start; });
    std::vector<TranscriptMatch> merged;
    for (const TranscriptMatch& m : matches) {
        // The comparison is strict, so ranges that merely touch are merged too: 1 to 2 s and 2 to
        // 3 s become 1 to 3 s. The end compared is that of the grown match, so a chain of windows
        // can join into one.
        if (merged.empty() || merged.back().timeRange.end() < m.timeRange.start) {
            merged.push_back(m);
            continue;
        }
        TranscriptMatch& e = merged.back();
        e.timeRange = TimeRange::fromStartEnd(e.timeRange.start, maxTime(e.timeRange.end(), m.timeRange.end()));
        // Must run before e.score is raised below. A tie changes neither text nor best range, so
        // the first of equally scored windows wins.
        if (m.score > e.score) {
            e.matchedText += QLatin1Char(' ') + m.matchedText;
            e.bestWindowRange = m.bestWindowRange;
        }
        e.score = std::max(e.score, m.score);
        e.wordEndIndex = std::max(e.wordEndIndex, m.wordEndIndex);
    }
    return merged;
}

// Fractions are cut, not rounded, and hours do not wrap into days: 3661.5 gives "01:01:01.500" and
// 90000 gives "25:00:00.000".
QString formatTime(double seconds) {
    if (!std::isfinite(seconds)) return QStringLiteral("--");
    const auto whole = static_cast<long long>(seconds);
    const auto millis = static_cast<long long>((seconds - static_cast<double>(whole)) * 1000);
    return QString::asprintf("%02lld:%02lld:%02lld.%03lld", whole / 3600, whole % 3600 / 60, whole % 60, millis);
}

std::vector<TranscriptMatch> search(const QString& query, const std::vector<TranscriptWord>& words,
                                    const Configuration& configuration) {
    const QStringList q = normalizedTokens(query);
    const int queryCount = static_cast<int>(q.size());
    const int n = static_cast<int>(words.size());
    if (queryCount == 0 || n == 0 || n < queryCount) return {};
    QStringList w;
    // Empty tokens are kept here, unlike in normalizedTokens, so that w[i] always belongs to
    // words[i].
    for (const TranscriptWord& word : words) w << token(word.word);

    std::vector<TranscriptMatch> raw;
    for (const int c : windowSizes(queryCount, n)) {
        const int pairs = std::min(c, queryCount);
        for (int s = 0; s + c <= n; ++s) {
            double lexical = 0;
            for (int i = 0; i < pairs; ++i) {
                const int j = c < queryCount ? i * c / queryCount : i;
                lexical += lexicalSimilarity(q[i], w[s + j]);
            }
            // No word or sentence embeddings exist here: the score stays
            // lexical and the weights do not apply.
            double score = lexical / pairs - 0.05 * std::abs(c - queryCount);
            // Each word of difference in length costs 0.05: two tokens matched exactly score 1.0
            // in a window of two but 0.9 in a window of four, so the tighter window supplies
            // bestWindowRange after merging. Scores below 0 are raised to 0, so a threshold of 0
            // admits every window.
            score = std::max(score, 0.0);
            if (score < configuration.similarityThreshold) continue;
            QStringList text;
            for (int k = s; k < s + c; ++k) text << words[k].word;
            const TimeRange range =
                TimeRange::fromStartEnd(words[s].timeRange.start, words[s + c - 1].timeRange.end());
            raw.push_back({text.join(QLatin1Char(' ')), range, score, s, s + c - 1, range});
        }
    }
    std::vector<TranscriptMatch> merged = mergeOverlappingMatches(raw);
    logInfo(QStringLiteral("Search for '%1': %2 matches found (from %3 raw)").arg(query).arg(merged.size()).arg(raw.size()));
    // The limit applies after merging and keeps the earliest matches, not the best scored. A
    // negative maxMatches means no limit; 0 returns nothing.
    if (configuration.maxMatches >= 0 && merged.size() > static_cast<size_t>(configuration.maxMatches)) {
        merged.resize(configuration.maxMatches);
    }
    return merged;
}

ScanShotDetectionStats queueMatches(ScanPipelineCoordinator<>& coordinator, const Configuration& configuration,
                                    const PipelineCallbacks& callbacks, const std::vector<TranscriptMatch>& matches,
                                    const ProgressCallback& onProgress, double durationSeconds, std::stop_token stop) {
    const auto started = std::chrono::steady_clock::now();
    std::stop_source workerStop;
    // Passes the caller's stop on to the worker's own source; if stop was already requested, this
    // happens at once.
    std::stop_callback forward(stop, [&workerStop] { workerStop.request_stop(); });
    // The worker holds references to this function's locals and parameters, so each way out below
    // must wait for it. The async policy makes it run alongside the loop instead of being deferred
    // until get.
    auto worker = std::async(std::launch::async, [&] {
        return runWorkers(coordinator, 1, callbacks, PipelineLog(logInfo), configuration.resumeSearchGap,
                          workerStop.get_token());
    });
    try {
        for (size_t index = 0; index < matches.size(); ++index) {
            throwIfCancelled(stop);
            const TranscriptMatch& match = matches[index];
            const MediaTime start = match.timeRange.start;
            const MediaTime mid = start + multiplyByRatio(match.timeRange.duration, 1, 2);
            // The candidate carries a distance, where smaller is better: a score of 0.9 becomes
            // 0.1.
            Candidate candidate{mid, static_cast<float>(1.0 - match.score), {start, mid, match.timeRange.end()}, true,
                                std::nullopt, match.bestWindowRange};
            if (coordinator.enqueue(std::move(candidate))) {
                logInfo(QStringLiteral("Queued speech match #%1 '%2' at %3 score=%4")
                            .arg(index + 1)
                            .arg(match.matchedText, formatTime(mid.seconds()), QString::asprintf("%.3f", match.score)));
            }
            // Progress counts matches handled, including those the coordinator did not accept.
            if (onProgress) {
                onProgress({durationSeconds, durationSeconds, 0, static_cast<int>(index + 1),
                            coordinator.detectedSegmentCount()});
            }
        }
    } catch (...) {
        coordinator.finishProducing();
        // wait, unlike get, does not rethrow a failure of the worker, so the exception caught here
        // is the one that goes up.
        worker.wait();
        throw;
    }
    coordinator.finishProducing();
    // get rethrows what the worker threw. The segment count is read only afterwards, when the
    // worker can no longer add to it.
    ScanShotDetectionStats stats = worker.get();
    stats.detectedSegmentCount = coordinator.detectedSegmentCount();
    stats.pipelineWallMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    return stats;
}

}  // namespace tessaly::SpeechScanner
