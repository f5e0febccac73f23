/*
 * Checks when an observable property emits its change signal: on a set whose value compares as
 * different, and, for in-place changes and the variant that skips the comparison, on every call.
 * Most tests push a list of values through one helper and compare the number of signals with an
 * expected count, so each value is judged against the one stored before it.
 */
#include "platform/media/MediaTime.h"
#include "platform/system/Observable.h"

#include <QSignalSpy>
#include <cmath>
#include <gtest/gtest.h>
#include <vector>

using namespace tessaly;

namespace {

// The spy is attached inside the call, so signals from earlier sets are not counted.
template <class P, class V>
int noticesFor(P& property, std::initializer_list<V> values) {
    QSignalSpy spy(&property, &ObservableBase::changed);
    for (const auto& v : values) property.set(v);
    return static_cast<int>(spy.count());
}

}  // namespace

TEST(Observable, NotifiesOnlyWhenTheValueDiffers) {
    Observable<int> number{1};
    // From 1, the steps to 2 and to 3 signal; the repeated 1 and 2 do not.
    EXPECT_EQ(noticesFor(number, {1, 2, 2, 3}), 2);

    Observable<std::optional<QString>> text;
    EXPECT_EQ(noticesFor(text, {std::optional<QString>(), std::optional<QString>("a"), std::optional<QString>("a"),
                                std::optional<QString>()}),
              2);

    Observable<std::vector<double>> list;
    EXPECT_EQ(noticesFor(list, {std::vector<double>{}, std::vector<double>{1, 2}, std::vector<double>{1, 2},
                                std::vector<double>{2, 1}}),
              2);
}

TEST(Observable, NaNAlwaysNotifies) {
    Observable<double> progress{0.0};
    // NaN is unequal even to itself, so a repeated NaN still counts as a change.
    EXPECT_EQ(noticesFor(progress, {NAN, NAN, NAN}), 3);
    Observable<std::optional<double>> optionalProgress;
    EXPECT_EQ(noticesFor(optionalProgress, {std::optional<double>(NAN), std::optional<double>(NAN)}), 2);
}

TEST(Observable, MediaTimesCompareAsInstantsButTheNewValueIsStored) {
    Observable<MediaTime> time{MediaTime::make(600, 600)};
    QSignalSpy spy(&time, &ObservableBase::changed);
    time.set(MediaTime::make(1000, 1000));
    EXPECT_EQ(spy.count(), 0);
    // 600/600 and 1000/1000 are both one second, so nothing is signalled, yet the new timescale is
    // kept.
    EXPECT_EQ(time().timescale, 1000);
    time.set(MediaTime::make(1001, 1000));
    EXPECT_EQ(spy.count(), 1);
}

TEST(Observable, PointsAndRectanglesCompareExactly) {
    // Qt's own comparison of floating-point geometry is fuzzy.
    Observable<QPointF> point{QPointF(0.5, 0.5)};
    EXPECT_EQ(noticesFor(point, {QPointF(0.5, 0.5), QPointF(0.5 + 1e-13, 0.5)}), 1);
    Observable<std::optional<QRectF>> rect;
    EXPECT_EQ(noticesFor(rect, {std::optional<QRectF>(QRectF(0, 0, 1, 1)), std::optional<QRectF>(QRectF(0, 0, 1, 1)),
                                std::optional<QRectF>(QRectF(0, 0, 1, 1 + 1e-13))}),
              2);
}

TEST(Observable, InPlaceChangesAndAlwaysPropertiesNotifyEveryTime) {
    Observable<int> counter{0};
    QSignalSpy counterSpy(&counter, &ObservableBase::changed);
    // The function changes nothing, and the signal still comes.
    counter.modify([](int&) {});
    counter.modify([](int& v) { ++v; });
    EXPECT_EQ(counterSpy.count(), 2);
    EXPECT_EQ(counter(), 1);

    AlwaysObservable<int> always{5};
    EXPECT_EQ(noticesFor(always, {5, 5}), 2);
}
