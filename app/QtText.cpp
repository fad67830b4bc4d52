/*
 * Converts between code page 1251 bytes and QString, one byte to one UTF-16 unit, through the
 * CyrillicUnit table.
 */
#include "QtText.h"

#include <cstring>

#include "Utf8conv.h"

namespace {

QString Convert(const char* bytes, size_t length)
{
    QString out(qsizetype(length), Qt::Uninitialized);
    QChar* dst = out.data();
    for (size_t i = 0; i < length; ++i)
        dst[i] = QChar(CyrillicUnit(static_cast<unsigned char>(bytes[i])));
    return out;
}

} // namespace

QString ToQ(const char* text)
{
    return text ? Convert(text, std::strlen(text)) : QString();
}

QString ToQ(const std::string& text)
{
    return Convert(text.data(), text.size());
}

std::string FromQ(const QString& text)
{
    return Utf8ToCyrillicString(text.toStdString());
}

bool FitsProgramText(const QString& text)
{
    // A character missing from the table comes back as '?', so the comparison fails.
    return ToQ(FromQ(text)) == text;
}
