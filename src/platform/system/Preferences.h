#pragma once

#include <QObject>
#include <QSettings>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <memory>
#include <mutex>
#include <optional>

namespace tessaly {

// The per-user preferences store: QSettings of organisation and application
// "Tessaly" (tests point QSettings at a temporary folder). Registered defaults
// answer for keys that hold no stored value; they are never written to disk.
// The store starts with the program's own (PreferenceKeys::registeredDefaults).
// Typed reads never fail: an absent or non-numeric value reads as 0 (or
// false), and each reader turns that into its own default.
//
// Any thread may read and write; `changed` is emitted on the writing thread.
class Preferences : public QObject {
    Q_OBJECT
public:
    static Preferences& shared();

    void registerDefaults(const QVariantMap& defaults);

    // The stored value, else the registered default, else an invalid variant.
    QVariant value(const QString& key) const;
    // Whether a stored value or a registered default exists for the key.
    bool contains(const QString& key) const;

    bool boolValue(const QString& key) const;
    // Absent or not a number: 0. Integer reads truncate toward zero.
    double doubleValue(const QString& key) const;
    qint64 integerValue(const QString& key) const;
    // The value when it is a whole number (1, 1.0 or "1"); absent otherwise.
    std::optional<qint64> exactIntegerValue(const QString& key) const;
    // Text and numbers read as text; anything else (or nothing) is absent.
    std::optional<QString> stringValue(const QString& key) const;

    void setValue(const QString& key, const QVariant& value);
    void remove(const QString& key);
    // Forgets every stored value (registered defaults stay). For tests.
    void removeAll();
    // Writes what is stored to the disk now (QSettings otherwise does it
    // from the event loop, which a process leaving at once may not run again).
    void sync();

Q_SIGNALS:
    void changed(const QString& key);

private:
    Preferences();

    mutable std::mutex m_mutex;
    std::unique_ptr<QSettings> m_settings;
    QVariantMap m_defaults;
};

}  // namespace tessaly
