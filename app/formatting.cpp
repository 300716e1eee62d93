/*
 * Turns numbers, paths and error codes into the short texts the window shows. The functions keep
 * no state of their own, and summary() builds its line from formatSize() and formatSeconds(). Much
 * of the care goes into thresholds, set where rounding would otherwise print an odd value.
 */
#include "formatting.h"

#include <QChar>
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <cstring>

QString formatSize(std::uint64_t bytes) {
    if (bytes < 1000) return QString("%1 B").arg(bytes);
    static const char* const units[] = {"kB", "MB", "GB", "TB", "PB", "EB"};
    double value = static_cast<double>(bytes) / 1000;
    int unit = 0;
    // The limit is 999.95, not 1000, since one decimal would round anything from there up to
    // "1000.0": 999950 bytes give "1.0 MB".
    while (value >= 999.95 && unit < 5) {
        value /= 1000;
        ++unit;
    }
    return QString("%1 %2").arg(value, 0, 'f', 1).arg(units[unit]);
}

// From 9.995 on, two decimals would print "10.00", so the switch to one decimal comes there.
QString formatSeconds(double seconds) { return QString("%1 s").arg(seconds, 0, 'f', seconds < 9.995 ? 2 : 1); }

int percentDone(std::uint64_t read, std::uint64_t size) {
    if (size == 0 || read >= size) return 100;
    return static_cast<int>(100.0 * static_cast<double>(read) / static_cast<double>(size));
}

QString timeLeft(std::uint64_t read, std::uint64_t size, double seconds) {
    // These guards also protect the next line: no division by zero, and no unsigned wrap in size -
    // read.
    if (seconds < 1.0 || read == 0 || read >= size) return QString();
    // With 25 of 100 bytes read in 10 s, 75 * 10 / 25 leaves 30 s.
    const double left = static_cast<double>(size - read) * seconds / static_cast<double>(read);
    if (left < 59.5) return QString("about %1 s left").arg(std::max(1, static_cast<int>(std::ceil(left))));
    // Rounded to whole minutes before the split into hours, so 3599 s reads "1 h 0 min", not "60
    // min".
    const long minutes = std::lround(left / 60);
    if (minutes < 60) return QString("about %1 min left").arg(minutes);
    return QString("about %1 h %2 min left").arg(minutes / 60).arg(minutes % 60);
}

QString summary(const QString& name, std::uint64_t in, std::uint64_t out, double seconds) {
    QString text = QString("%1: %2 %3 %4").arg(name, formatSize(in), QString(QChar(0x2192)), formatSize(out));
    if (in > 0) text += QString(" (%1 %)").arg(100.0 * static_cast<double>(out) / static_cast<double>(in), 0, 'f', 1);
    return text + " in " + formatSeconds(seconds);
}

QString displayName(const QString& path) {
    const QString name = QFileInfo(path).fileName();
    return name.isEmpty() ? path : name;
}

QString systemReason(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

QString printableName(const QString& name) {
    QString shown;
    for (const QChar c : name) {
        const ushort code = c.unicode();
        if (c == '\n') {
            shown += "\\n";
        } else if (c == '\t') {
            shown += "\\t";
        } else if (c == '\r') {
            shown += "\\r";
        } else if (code < 0x20 || code == 0x7F || (code >= 0x80 && code < 0xA0) || code == 0x2028 || code == 0x2029) {
            shown += QString(code > 0xFF ? "\\u%1" : "\\x%1").arg(code, code > 0xFF ? 4 : 2, 16, QChar('0'));
        } else {
            shown += c;
        }
    }
    return shown;
}

