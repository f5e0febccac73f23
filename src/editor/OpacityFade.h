#pragma once

#include <QEasingCurve>
#include <QObject>

class QGraphicsOpacityEffect;
class QPropertyAnimation;
class QWidget;

namespace tessaly {

// Fades one widget in and out. Qt widgets have no implicit animation, so
// the strip's hint, status line and update button and the export slot use
// this to show, hide and swap their content.
//
// The widget's own state (its text, which control it shows, whether it is
// enabled) is set at once; only its opacity follows. A fade that nobody can
// see is skipped: while the widget's parent is not on screen the widget
// takes its end state at once, and hiding a window mid-fade ends the fade.
class OpacityFade : public QObject {
    Q_OBJECT
public:
    // The length and curve of the windows' default animation.
    static constexpr int defaultDurationMs = 350;
    static constexpr QEasingCurve::Type defaultEasing = QEasingCurve::InOutQuad;

    explicit OpacityFade(QWidget& target);

    // Shows the widget fading in, or fades it out and then hides it.
    void setShown(bool shown);
    // Shows new content of a shown widget by fading it in from nothing.
    void fadeInContent();
    bool isFading() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool isOnScreen() const;
    void fadeTo(double opacity);
    void settle();

    QWidget& target_;
    QGraphicsOpacityEffect* effect_;
    QPropertyAnimation* animation_;
    // Where the running fade ends.
    bool shown_ = true;
};

}  // namespace tessaly
