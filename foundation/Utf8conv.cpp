/*
 * Converts single-byte text to UTF-8 through one of three 128-entry tables, and converts UTF-8
 * back to single bytes with the Cyrillic table only. Bytes below 0x80 stay as they are; higher
 * bytes are widened to a UTF-16 unit (UnitOf) and encoded with Utf8EncodeChar. That encoding goes
 * either into a caller buffer through WideToUtf8 or into a std::string. The reverse path decodes
 * each UTF-8 sequence strictly with DecodeUtf8 and looks the code point up in an inverse map built
 * once from the Cyrillic table.
 */
#include "Utf8conv.h"

#include <cstring>
#include <memory>
#include <new>
#include <unordered_map>

namespace {

// Each table is indexed by byte - 0x80 and gives the code unit for that byte; bytes below 0x80
// never reach a table.
const uint16_t kLatin1Table[128] = {
    0x0080, 0x0081, 0x0082, 0x0083, 0x0084, 0x0085, 0x0086, 0x0087,
    0x0088, 0x0089, 0x008A, 0x008B, 0x008C, 0x008D, 0x008E, 0x008F,
    0x0090, 0x0091, 0x0092, 0x0093, 0x0094, 0x0095, 0x0096, 0x0097,
    0x0098, 0x0099, 0x009A, 0x009B, 0x009C, 0x009D, 0x009E, 0x009F,
    0x00A0, 0x00A1, 0x00A2, 0x00A3, 0x00A4, 0x00A5, 0x00A6, 0x00A7,
    0x00A8, 0x00A9, 0x00AA, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x00AF,
    0x00B0, 0x00B1, 0x00B2, 0x00B3, 0x00B4, 0x00B5, 0x00B6, 0x00B7,
    0x00B8, 0x00B9, 0x00BA, 0x00BB, 0x00BC, 0x00BD, 0x00BE, 0x00BF,
    0x00C0, 0x00C1, 0x00C2, 0x00C3, 0x00C4, 0x00C5, 0x00C6, 0x00C7,
    0x00C8, 0x00C9, 0x00CA, 0x00CB, 0x00CC, 0x00CD, 0x00CE, 0x00CF,
    0x00D0, 0x00D1, 0x00D2, 0x00D3, 0x00D4, 0x00D5, 0x00D6, 0x00D7,
    0x00D8, 0x00D9, 0x00DA, 0x00DB, 0x00DC, 0x00DD, 0x00DE, 0x00DF,
    0x00E0, 0x00E1, 0x00E2, 0x00E3, 0x00E4, 0x00E5, 0x00E6, 0x00E7,
    0x00E8, 0x00E9, 0x00EA, 0x00EB, 0x00EC, 0x00ED, 0x00EE, 0x00EF,
    0x00F0, 0x00F1, 0x00F2, 0x00F3, 0x00F4, 0x00F5, 0x00F6, 0x00F7,
    0x00F8, 0x00F9, 0x00FA, 0x00FB, 0x00FC, 0x00FD, 0x00FE, 0x00FF,
};
const uint16_t kKoi8rTable[128] = {
    0x2500, 0x2502, 0x250C, 0x2510, 0x2514, 0x2518, 0x251C, 0x2524,
    0x252C, 0x2534, 0x253C, 0x2580, 0x2584, 0x2588, 0x258C, 0x2590,
    0x2591, 0x2592, 0x2593, 0x2320, 0x25A0, 0x2219, 0x221A, 0x2248,
    0x2264, 0x2265, 0x00A0, 0x2321, 0x00B0, 0x00B2, 0x00B7, 0x00F7,
    0x2550, 0x2551, 0x2552, 0x0451, 0x2553, 0x2554, 0x2555, 0x2556,
    0x2557, 0x2558, 0x2559, 0x255A, 0x255B, 0x255C, 0x255D, 0x255E,
    0x255F, 0x2560, 0x2561, 0x0401, 0x2562, 0x2563, 0x2564, 0x2565,
    0x2566, 0x2567, 0x2568, 0x2569, 0x256A, 0x256B, 0x256C, 0x00A9,
    0x044E, 0x0430, 0x0431, 0x0446, 0x0434, 0x0435, 0x0444, 0x0433,
    0x0445, 0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E,
    0x043F, 0x044F, 0x0440, 0x0441, 0x0442, 0x0443, 0x0436, 0x0432,
    0x044C, 0x044B, 0x0437, 0x0448, 0x044D, 0x0449, 0x0447, 0x044A,
    0x042E, 0x0410, 0x0411, 0x0426, 0x0414, 0x0415, 0x0424, 0x0413,
    0x0425, 0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E,
    0x041F, 0x042F, 0x0420, 0x0421, 0x0422, 0x0423, 0x0416, 0x0412,
    0x042C, 0x042B, 0x0417, 0x0428, 0x042D, 0x0429, 0x0427, 0x042A,
};
const uint16_t kCyrillicTable[128] = {
    0x04B0, 0x0492, 0x201A, 0x0493, 0x201E, 0x2026, 0x2020, 0x2021,
    0x20AC, 0x2030, 0x04E8, 0x2039, 0x04A2, 0x049A, 0x04BA, 0x04AE,
    0x04B1, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0xFFFD, 0x2122, 0x04E9, 0x203A, 0x04A3, 0x049B, 0x04BB, 0x04AF,
    0x00A0, 0x040E, 0x045E, 0x0496, 0x00A4, 0x04B2, 0x00A6, 0x00A7,
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x04B3, 0x00B5, 0x00B6, 0x00B7,
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0497, 0x04D8, 0x04D9, 0x0457,
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417,
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F,
    0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427,
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F,
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437,
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F,
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,
};

// Any number other than kTableLatin1 or kTableKoi8r, including unknown or negative ones, selects
// the Cyrillic table.
const uint16_t* TableFor(int tableNumber)
{
    if (tableNumber == kTableLatin1)
        return kLatin1Table;
    if (tableNumber == kTableKoi8r)
        return kKoi8rTable;
    return kCyrillicTable;
}

uint16_t UnitOf(unsigned char b, const uint16_t* table)
{
    // Example: byte 0x41 comes back as 0x0041 without a lookup, while byte 0xC0 reads table[0x40].
    return b < 0x80 ? b : table[b - 0x80];
}

// Decodes one UTF-8 sequence at s (n bytes left); returns its length, or 0 when malformed.
// Overlong forms, surrogates and values above U+10FFFF are malformed: an overlong '/' or '.'
// must never turn into the character itself.
int DecodeUtf8(const unsigned char* s, size_t n, uint32_t& cp)
{
    if (s[0] < 0x80) {
        cp = s[0];
        return 1;
    }
    // The lead byte fixes the length: 110xxxxx gives 2, 1110xxxx gives 3, 11110xxx gives 4. A
    // stray continuation byte (10xxxxxx), or 0xF8 and above, gives 0. A sequence cut off by the
    // end of the input (len > n) is also malformed.
    int len = (s[0] & 0xE0) == 0xC0 ? 2 : (s[0] & 0xF0) == 0xE0 ? 3 : (s[0] & 0xF8) == 0xF0 ? 4 : 0;
    if (len == 0 || size_t(len) > n)
        return 0;
    // 0x7F >> len keeps the lead byte's payload bits: 0x1F for two bytes, 0x0F for three, 0x07 for
    // four. Example: C3 A9 starts at 0x03, then (0x03 << 6) | 0x29 = 0xE9, which is at least 0x80,
    // so 2 is returned.
    cp = s[0] & (0x7F >> len);
    for (int i = 1; i < len; ++i) {
        if ((s[i] & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (s[i] & 0x3F);
    }
    // Indexed by length, this holds the smallest code point that needs that many bytes. C0 AF
    // decodes to 0x2F, below 0x80, and so is rejected as overlong.
    static const uint32_t kShortestFrom[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kShortestFrom[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return len;
}

const std::unordered_map<uint32_t, char>& CyrillicInverse()
{
    // Built once on first use; initialisation of a function-local static is thread-safe in C++11.
    // emplace keeps the first byte when two table entries hold the same value.
    static const std::unordered_map<uint32_t, char> inverse = [] {
        std::unordered_map<uint32_t, char> m;
        for (int i = 0; i < 128; ++i)
            m.emplace(kCyrillicTable[i], char(0x80 + i));
        return m;
    }();
    return inverse;
}

} // namespace

int Utf8EncodeChar(unsigned char* buffer, uint16_t unit, unsigned room)
{
    // Room is checked before anything is written, so a unit that does not fit leaves the buffer
    // untouched. Example: 0x0410 takes the two-byte branch, giving 0xC0 | 0x10 = 0xD0 and then
    // 0x80 | 0x10 = 0x90.
    if (unit < 0x80) {
        if (room < 1)
            return 0;
        buffer[0] = static_cast<unsigned char>(unit);
        return 1;
    }
    if (unit < 0x800) {
        if (room < 2)
            return 0;
        buffer[0] = static_cast<unsigned char>(0xC0 | (unit >> 6));
        buffer[1] = static_cast<unsigned char>(0x80 | (unit & 0x3F));
        return 2;
    }
    // Example: 0x20AC encodes as E2 82 AC, from 0x2, (0x20AC >> 6) & 0x3F = 0x02, and 0x2C.
    if (room < 3)
        return 0;
    buffer[0] = static_cast<unsigned char>(0xE0 | (unit >> 12));
    buffer[1] = static_cast<unsigned char>(0x80 | ((unit >> 6) & 0x3F));
    buffer[2] = static_cast<unsigned char>(0x80 | (unit & 0x3F));
    return 3;
}

int WideToUtf8(unsigned char* out, const uint16_t* text, unsigned room)
{
    if (out == nullptr || room == 0)
        return 0;
    unsigned left = room - 1; // the terminator's byte is never given to text
    int written = 0;
    bool full = false;
    for (const uint16_t* p = text; p != nullptr && *p != 0; ++p) {
        // Since Utf8EncodeChar writes nothing when short, the output never ends in a partial
        // sequence. Example: with room 4 and two units 0x0410, the first takes 2 bytes and leaves
        // 1. The second needs 2, so the loop stops with written = 2.
        int n = Utf8EncodeChar(out + written, *p, left);
        if (n == 0) {
            full = true;
            break;
        }
        written += n;
        left -= unsigned(n);
    }
    // When full, the whole unused rest is zeroed: left + 1 bytes from out + written, ending
    // exactly at out + room.
    if (full)
        std::memset(out + written, 0, left + 1);
    else
        out[written] = 0;
    return written;
}

const char* CodePageToUtf8(const char* source, char* out, int tableNumber, int count)
{
    if (out == nullptr)
        return "";
    // out is emptied first, so every early return below still hands back a terminated text.
    out[0] = 0;
    if (source == nullptr || count <= 0)
        return out;
    // Allocates count + 1 value-initialised units, so the extra zero ends the text for WideToUtf8.
    // A zero source byte maps to unit 0 and ends it earlier.
    std::unique_ptr<uint16_t[]> units(new (std::nothrow) uint16_t[size_t(count) + 1]());
    if (!units)
        return out; // the empty text: the caller sees no conversion rather than garbage
    const uint16_t* table = TableFor(tableNumber);
    for (int i = 0; i < count; ++i)
        units[size_t(i)] = UnitOf(static_cast<unsigned char>(source[i]), table);
    // Utf8RoomFor(count) = 3 * count + 1 covers three bytes per unit plus the terminator, so no
    // text is cut when out really has that room.
    WideToUtf8(reinterpret_cast<unsigned char*>(out), units.get(), Utf8RoomFor(count));
    return out;
}

const char* CyrillicToUtf8(const char* source, char* out, int count)
{
    return CodePageToUtf8(source, out, kTableCyrillic, count);
}

uint16_t CyrillicUnit(unsigned char b)
{
    return UnitOf(b, kCyrillicTable);
}

std::string CyrillicToUtf8String(const std::string& text)
{
    // Every path goes through here, mostly ASCII: one buffer with room for the worst case.
    std::string out(text.size() * 3, '\0');
    auto* p = reinterpret_cast<unsigned char*>(out.data());
    // Each byte yields at most three UTF-8 bytes, so the 3 * size buffer and the room of 3 below
    // always suffice, and Utf8EncodeChar never returns 0 here.
    for (unsigned char b : text) {
        if (b < 0x80)
            *p++ = b;
        else
            p += Utf8EncodeChar(p, UnitOf(b, kCyrillicTable), 3);
    }
    // Trims to the bytes actually written; an empty input gives an empty string.
    out.resize(size_t(p - reinterpret_cast<unsigned char*>(out.data())));
    return out;
}

std::string Utf8ToCyrillicString(const std::string& utf8)
{
    std::string out;
    out.reserve(utf8.size());
    const auto* s = reinterpret_cast<const unsigned char*>(utf8.data());
    size_t n = utf8.size();
    const auto& inverse = CyrillicInverse();
    for (size_t i = 0; i < n;) {
        uint32_t cp = 0;
        int len = DecodeUtf8(s + i, n - i, cp);
        // A malformed sequence costs one '?' and a one-byte step, so decoding resynchronises at
        // the next byte. Example: a lone 0x80 followed by 'A' gives "?A".
        if (len == 0) {
            out.push_back('?');
            ++i;
            continue;
        }
        i += size_t(len);
        if (cp < 0x80) {
            out.push_back(char(cp));
            continue;
        }
        // Otherwise the result is the byte whose table entry equals cp; a valid code point absent
        // from the table becomes '?'.
        auto it = inverse.find(cp);
        out.push_back(it == inverse.end() ? '?' : it->second);
    }
    return out;
}
