// Shows the player preview on a file for screenshots and manual trials:
//   bench_preview_harness FILE [--ratio R] [--zoom S] [--center X,Y]
//                         [--flash X,Y,W,H] [--at SECONDS] [--size WxH] [--play]
// Wheel, pinch and navigator requests are applied as the editing window
// would apply them (scale clamped to 1...4).

#include "editor/PlayerPreviewView.h"
#include "platform/media/Player.h"

#include <QApplication>
#include <QCommandLineParser>
#include <algorithm>

using namespace tessaly;

namespace {

// Text that is not a number becomes 0 and keeps its place, so "3,,5" gives 3, 0, 5, and an empty
// text gives a single 0.
QList<double> numbers(const QString& text) {
    QList<double> values;
    for (const QString& part : text.split(',')) values << part.toDouble();
    return values;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addPositionalArgument("file", "movie to show");
    parser.addOptions({{"ratio", "display aspect ratio", "r"}, {"zoom", "zoom scale", "s", "1"},
                       {"center", "zoom centre x,y", "c", "0.5,0.5"}, {"flash", "face box x,y,w,h", "box"},
                       {"at", "time to show", "t", "1"}, {"size", "window size", "wxh", "960x540"},
                       {"play", "play instead of pausing"}});
    parser.process(app);
    // showHelp ends the process with exit code 1, so the call to first() below has an entry to
    // return.
    if (parser.positionalArguments().isEmpty()) parser.showHelp(1);

    Player::Options options;
    options.audioOutput = "null";
    // Declared before the view, which is given its address: locals are destroyed in reverse order,
    // so the player outlives the view.
    Player player(options);
    PlayerPreviewView view;
    // "960x540" becomes "960,540" and then 960 and 540. The fallbacks on the next line serve only
    // a missing number: "800" gives 800 by 540.
    const QList<double> size = numbers(parser.value("size").replace('x', ','));
    view.resize(int(size.value(0, 960)), int(size.value(1, 540)));
    view.setPlayer(&player);
    if (parser.isSet("ratio")) view.setDisplayAspectRatio(parser.value("ratio").toDouble());
    const QList<double> center = numbers(parser.value("center"));
    view.setPreviewZoomScale(parser.value("zoom").toDouble());
    view.setPreviewZoomCenter(QPointF(center.value(0), center.value(1)));
    if (parser.isSet("flash")) {
        const QList<double> box = numbers(parser.value("flash"));
        view.setFaceFlashBox(QRectF(box.value(0), box.value(1), box.value(2), box.value(3)));
        view.setFaceFlashOpacity(1, 150);
    }
    double scale = parser.value("zoom").toDouble();
    // The view asks for an absolute scale and the new value is set back on it here: 5.2 becomes 4
    // and 0.7 becomes 1.
    view.onPreviewZoomChange = [&](double s) {
        scale = std::clamp(s, 1.0, 4.0);
        view.setPreviewZoomScale(scale);
        // The exact comparison works because clamp returns the bound itself. Back at 1, the centre
        // returns to the middle of the picture.
        if (scale == 1) view.setPreviewZoomCenter(QPointF(0.5, 0.5));
    };
    view.onPreviewZoomCenterChange = [&](const QPointF& c) { view.setPreviewZoomCenter(c); };
    view.onAutoEnableZoomMode = [&] { view.setZoomModeEnabled(true); };
    view.onPreviewHorizontalScrub = [&](double delta, bool precise) {
        // Seconds per unit of delta: a delta of 5 moves 0.05 s when precise, otherwise 1 s.
        const double step = precise ? 0.01 : 0.2;
        const double target = std::max(0.0, player.currentTime().seconds() + delta * step);
        // Scrubbing accepts 0.1 s of tolerance on both sides, unlike the exact seek to the
        // starting time.
        player.seek(MediaTime::fromSeconds(target), MediaTime::fromSeconds(0.1), MediaTime::fromSeconds(0.1));
    };
    // Connected before load(), so that neither signal can come before its handler.
    QObject::connect(&player, &Player::itemReady, [&] {
        player.seekExact(MediaTime::fromSeconds(parser.value("at").toDouble()));
        if (parser.isSet("play")) player.play();
    });
    QObject::connect(&player, &Player::failed, [](const QString& message) {
        std::fprintf(stderr, "player failed: %s\n", qPrintable(message));
    });
    player.load(parser.positionalArguments().first());
    view.show();
    return app.exec();
}
