#pragma once

#include <QObject>
#include <QPointF>
#include <QRectF>
#include <optional>
#include <utility>

namespace tessaly {

// The change signal shared by every observable property. Views connect to
// `changed` of the properties they show.
class ObservableBase : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

Q_SIGNALS:
    void changed();
};

// Equality used to decide whether an assignment is a change. Plain `==` for
// most types (a NaN double never equals anything, media times compare as
// instants); points and rectangles compare their coordinates exactly rather
// than with Qt's fuzzy comparison.
template <class T>
struct ObservableEquality {
    static bool equal(const T& a, const T& b) { return a == b; }
};

template <>
struct ObservableEquality<QPointF> {
    static bool equal(const QPointF& a, const QPointF& b) { return a.x() == b.x() && a.y() == b.y(); }
};

template <>
struct ObservableEquality<QRectF> {
    static bool equal(const QRectF& a, const QRectF& b) {
        return a.x() == b.x() && a.y() == b.y() && a.width() == b.width() && a.height() == b.height();
    }
};

// Distinct signal connections never compare equal, so replacing one is a
// change, while absent over absent is not.
template <>
struct ObservableEquality<QMetaObject::Connection> {
    static bool equal(const QMetaObject::Connection&, const QMetaObject::Connection&) { return false; }
};

template <class T>
struct ObservableEquality<std::optional<T>> {
    static bool equal(const std::optional<T>& a, const std::optional<T>& b) {
        if (a.has_value() != b.has_value()) return false;
        return !a.has_value() || ObservableEquality<T>::equal(*a, *b);
    }
};

enum class Notice {
    change,  // notify only when the new value differs from the stored one
    always,  // notify on every assignment (types without a meaningful equality)
};

// A stored property that tells its observers about changes.
//
// `set` always stores, but with Notice::change it emits `changed` only when
// the value differs (an equal value in another representation, such as the
// same instant at another timescale, is stored silently). `modify` changes
// the value in place and always notifies.
template <class T, Notice N = Notice::change>
class Observable : public ObservableBase {
public:
    explicit Observable(T initial = T{}) : value_(std::move(initial)) {}

    const T& get() const { return value_; }
    const T& operator()() const { return value_; }

    // Returns true when observers were notified.
    bool set(T value) {
        bool notify = true;
        if constexpr (N == Notice::change) notify = !ObservableEquality<T>::equal(value_, value);
        value_ = std::move(value);
        if (notify) Q_EMIT changed();
        return notify;
    }

    template <class F>
    void modify(F&& change) {
        std::forward<F>(change)(value_);
        Q_EMIT changed();
    }

private:
    T value_;
};

template <class T>
using AlwaysObservable = Observable<T, Notice::always>;

// An observable that only `Owner` (and `Writer`, a class whose members write
// for it, such as the structs that hold its state) writes: everyone else reads
// it and connects to `changed`. Writing from outside goes through the base
// class on purpose.
template <class Owner, class T, Notice N = Notice::change, class Writer = Owner>
class OwnedObservable : public Observable<T, N> {
public:
    using Observable<T, N>::Observable;

private:
    friend Owner;
    friend Writer;
    using Observable<T, N>::set;
    using Observable<T, N>::modify;
};

}  // namespace tessaly
