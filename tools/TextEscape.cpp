/*
 * Converts text to and from a one-line escaped form. Only backslash, newline and carriage return
 * are escaped, so text passed through EscapeLine and then UnescapeText, minus the trailing
 * newline, comes back unchanged.
 */
#include "TextEscape.h"

std::string EscapeLine(const char* bytes, size_t len)
{
    std::string line;
    for (size_t i = 0; i < len; ++i) {
        const char c = bytes[i];
        if (c == '\\')
            line += "\\\\";
        else if (c == '\n')
            line += "\\n";
        else if (c == '\r')
            line += "\\r";
        else
            line += c;
    }
    line += '\n';
    return line;
}

std::string UnescapeText(const std::string& escaped)
{
    std::string text;
    for (size_t i = 0; i < escaped.size(); ++i) {
        const char c = escaped[i];
        const char next = i + 1 < escaped.size() ? escaped[i + 1] : '\0';
        // A backslash at the end, or before any other character, is copied as it is; the two
        // characters \t stay \t.
        if (c == '\\' && (next == '\\' || next == 'n' || next == 'r')) {
            text += next == 'n' ? '\n' : next == 'r' ? '\r' : '\\';
            ++i;
        } else {
            text += c;
        }
    }
    return text;
}
