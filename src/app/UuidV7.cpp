/*
 * Fills 16 bytes with the time and random bits, stamps the UUID version and variant over them and
 * returns them as hex text.
 */
#include "app/UuidV7.h"

#include <QByteArray>
#include <QRandomGenerator>
#include <array>
#include <cstdint>

namespace tessaly {

QString uuidV7String(bool dashed, const WallClock& now) {
    using namespace std::chrono;
    const qint64 ms = duration_cast<milliseconds>(now().time_since_epoch()).count();
    const std::uint64_t count = ms < 0 ? 0 : std::uint64_t(ms);

    std::array<quint8, 16> bytes{};
    // Most significant byte first, so that text order follows time: i = 0 takes bits 40 to 47, i =
    // 5 the lowest 8.
    for (int i = 0; i < 6; ++i) bytes[size_t(i)] = quint8(count >> (8 * (5 - i)));
    for (size_t i = 6; i < bytes.size(); ++i) bytes[i] = quint8(QRandomGenerator::system()->bounded(256));
    // The top four bits of byte 6 become version 7, and the top two of byte 8 the variant, binary
    // 10.
    bytes[6] = (bytes[6] & 0x0F) | 0x70;
    bytes[8] = (bytes[8] & 0x3F) | 0x80;

    const QString hex =
        QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(bytes.data()), bytes.size()).toHex());
    if (!dashed) return hex;
    return hex.mid(0, 8) + u'-' + hex.mid(8, 4) + u'-' + hex.mid(12, 4) + u'-' + hex.mid(16, 4) + u'-' +
           hex.mid(20);
}

}  // namespace tessaly
