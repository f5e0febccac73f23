/*
 * Answers typed preference reads from a QSettings store backed by an in-memory map of defaults,
 * and announces writes through a signal. A read goes through value(), which looks in the store
 * first and in the defaults second; the boolean and numeric readers then convert the result by way
 * of a double. One mutex guards both the settings object and the defaults, and the writers release
 * it before they emit changed.
 */
#include "platform/system/Preferences.h"

#include "platform/system/PreferenceKeys.h"

#include <QCoreApplication>
#include <cmath>
#include <limits>

namespace tessaly {

namespace {

// QSettings' INI files give every value back as text after a restart, so the
// typed reads parse text as well as native numbers and booleans.
std::optional<double> numberFrom(const QVariant& v) {
    switch (v.typeId()) {
    case QMetaType::Bool: return v.toBool() ? 1.0 : 0.0;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float: return v.toDouble();
    case QMetaType::QString:
    case QMetaType::QByteArray: {
        QString text = v.toString().trimmed();
        bool ok = false;
        double d = text.toDouble(&ok);
        if (ok) return d;
        if (text.compare("true", Qt::CaseInsensitive) == 0) return 1.0;
        if (text.compare("false", Qt::CaseInsensitive) == 0) return 0.0;
        return std::nullopt;
    }
    default: return std::nullopt;
    }
}

}  // namespace

Preferences& Preferences::shared() {
    static Preferences* preferences = [] {
        auto* p = new Preferences;  // lives until the process ends
        // The first caller may be on another thread, and an object belongs to the thread that made
        // it; the move gives it the application's thread.
        if (QCoreApplication* app = QCoreApplication::instance()) p->moveToThread(app->thread());
        return p;
    }();
    return *preferences;
}

// QSettings() takes the organisation and application names of the application
// object and the default format, which is what lets tests redirect it.
Preferences::Preferences()
    : m_settings(std::make_unique<QSettings>()), m_defaults(PreferenceKeys::registeredDefaults()) {}

void Preferences::registerDefaults(const QVariantMap& defaults) {
    std::lock_guard lock(m_mutex);
    for (auto it = defaults.begin(); it != defaults.end(); ++it) m_defaults.insert(it.key(), it.value());
}

QVariant Preferences::value(const QString& key) const {
    std::lock_guard lock(m_mutex);
    QVariant stored = m_settings->value(key);
    if (stored.isValid()) return stored;
    return m_defaults.value(key);
}

// A registered default counts too, so a key that was never written can be contained.
bool Preferences::contains(const QString& key) const { return value(key).isValid(); }

bool Preferences::boolValue(const QString& key) const {
    std::optional<double> n = numberFrom(value(key));
    // Any nonzero number is true, so the text "0.5" is; absent, unreadable and NaN values are
    // false.
    return n && *n != 0 && !std::isnan(*n);
}

double Preferences::doubleValue(const QString& key) const {
    std::optional<double> n = numberFrom(value(key));
    return n && !std::isnan(*n) ? *n : 0.0;
}

qint64 Preferences::integerValue(const QString& key) const {
    double d = doubleValue(key);
    // 9.2e18 lies just below 2^63 (about 9.223e18), beyond which the cast would be undefined. The
    // cast drops the fraction: -2.9 gives -2.
    if (!std::isfinite(d) || std::fabs(d) >= 9.2e18) return 0;
    return static_cast<qint64>(d);
}

std::optional<qint64> Preferences::exactIntegerValue(const QString& key) const {
    QVariant v = value(key);
    if (v.typeId() == QMetaType::Bool) return std::nullopt;
    std::optional<double> n = numberFrom(v);
    // Whole values only: "3.0" gives 3, while "3.5" gives nothing because its truncation, 3,
    // differs.
    if (!n || !std::isfinite(*n) || std::trunc(*n) != *n || std::fabs(*n) >= 9.2e18) return std::nullopt;
    if (v.typeId() == QMetaType::QString || v.typeId() == QMetaType::QByteArray) {
        // "true" is a flag, not a number.
        bool ok = false;
        // numberFrom has already turned "true" into 1.0, so the text is parsed again to tell it
        // from "1".
        v.toString().trimmed().toDouble(&ok);
        if (!ok) return std::nullopt;
    }
    return static_cast<qint64>(*n);
}

std::optional<QString> Preferences::stringValue(const QString& key) const {
    QVariant v = value(key);
    switch (v.typeId()) {
    case QMetaType::QString:
    case QMetaType::QByteArray:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float: return v.toString();
    default: return std::nullopt;
    }
}

void Preferences::setValue(const QString& key, const QVariant& value) {
    {
        std::lock_guard lock(m_mutex);
        m_settings->setValue(key, value);
    }
    // Emitted outside the lock, so a directly connected slot can read the new value; an equal
    // value is announced too.
    Q_EMIT changed(key);
}

void Preferences::remove(const QString& key) {
    {
        std::lock_guard lock(m_mutex);
        m_settings->remove(key);
    }
    Q_EMIT changed(key);
}

void Preferences::removeAll() {
    QStringList keys;
    {
        std::lock_guard lock(m_mutex);
        // Listed before clear() empties the store. The defaults stay, so listeners may read those
        // afterwards.
        keys = m_settings->allKeys();
        m_settings->clear();
    }
    for (const QString& key : keys) Q_EMIT changed(key);
}

void Preferences::sync() {
    std::lock_guard lock(m_mutex);
    m_settings->sync();
}

}  // namespace tessaly
