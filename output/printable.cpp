/*
 * Copies the text byte by byte, escaping as it goes; doubled backslashes keep a literal \n in a
 * name distinct from a real newline.
 */
#include "printable.h"

#include <cstdio>

std::string printable(const std::string& text) {
    std::string shown;
    for (const char c : text) {
        // Where char is signed, a byte such as 0xC3 is negative and would count as below 0x20.
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '\\': shown += "\\\\"; break;
        case '\n': shown += "\\n"; break;
        case '\t': shown += "\\t"; break;
        case '\r': shown += "\\r"; break;
        default:
            if (byte < 0x20 || byte == 0x7F) {
                char escape[8];
                std::snprintf(escape, sizeof escape, "\\x%02x", byte);
                shown += escape;
            } else {
                shown += c;
            }
        }
    }
    return shown;
}
