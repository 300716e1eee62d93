#include "formatting.h"

#include <QChar>
#include <QFileInfo>

#include <cstring>

QString formatSize(std::uint64_t bytes) {
    if (bytes < 1000) return QString("%1 B").arg(bytes);
    static const char* const units[] = {"kB", "MB", "GB", "TB", "PB", "EB"};
    double value = static_cast<double>(bytes) / 1000;
    int unit = 0;
    while (value >= 999.95 && unit < 5) {
        value /= 1000;
        ++unit;
    }
    return QString("%1 %2").arg(value, 0, 'f', 1).arg(units[unit]);
}

QString formatSeconds(double seconds) { return QString("%1 s").arg(seconds, 0, 'f', seconds < 9.995 ? 2 : 1); }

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

