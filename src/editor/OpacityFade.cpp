#include "editor/OpacityFade.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QPropertyAnimation>
#include <QWidget>

#include <cmath>

namespace tessaly {

OpacityFade::OpacityFade(QWidget& target)
    : QObject(&target),
      target_(target),
      effect_(new QGraphicsOpacityEffect(&target)),
      animation_(new QPropertyAnimation(effect_, "opacity", this)) {
    // Painting through the effect costs an off-screen copy: it is on only
    // while a fade runs.
    effect_->setEnabled(false);
    target_.setGraphicsEffect(effect_);
    animation_->setEasingCurve(defaultEasing);
    connect(animation_, &QPropertyAnimation::finished, this, &OpacityFade::settle);
    target_.installEventFilter(this);
}

void OpacityFade::setShown(bool shown) {
    // While no fade runs, the widget itself says whether it is shown.
    const bool goal = isFading() ? shown_ : !target_.isHidden();
    if (shown == goal) return;
    shown_ = shown;
    if (!isOnScreen()) {
        animation_->stop();
        return settle();
    }
    if (shown && target_.isHidden()) {
        // Transparent before the first paint, so the new content never
        // flashes at full strength.
        effect_->setOpacity(0);
        effect_->setEnabled(true);
        target_.show();
    }
    fadeTo(shown ? 1 : 0);
}

void OpacityFade::fadeInContent() {
    // A widget on its way out stays on its way out.
    if (target_.isHidden() || (isFading() && !shown_) || !isOnScreen()) return;
    shown_ = true;
    animation_->stop();
    effect_->setOpacity(0);
    effect_->setEnabled(true);
    fadeTo(1);
}

bool OpacityFade::isFading() const { return animation_->state() == QAbstractAnimation::Running; }

bool OpacityFade::eventFilter(QObject* watched, QEvent* event) {
    // A widget hides with its window too; a fade left running there would
    // tick unseen and show a half-faded widget when the window returns.
    if (watched == &target_ && event->type() == QEvent::Hide && isFading()) {
        animation_->stop();
        settle();
    }
    return QObject::eventFilter(watched, event);
}

bool OpacityFade::isOnScreen() const {
    const QWidget* parent = target_.parentWidget();
    return parent && parent->isVisible();
}

void OpacityFade::fadeTo(double opacity) {
    animation_->stop();
    effect_->setEnabled(true);
    const double from = effect_->opacity();
    // A reversed fade takes the share of the time its distance needs.
    const int duration = static_cast<int>(std::lround(defaultDurationMs * std::abs(opacity - from)));
    if (duration <= 0) return settle();
    animation_->setStartValue(from);
    animation_->setEndValue(opacity);
    animation_->setDuration(duration);
    animation_->start();
}

void OpacityFade::settle() {
    effect_->setEnabled(false);
    effect_->setOpacity(1);
    // A widget without a parent would show as a window of its own.
    if (target_.parentWidget() || !shown_) target_.setVisible(shown_);
}

}  // namespace tessaly
