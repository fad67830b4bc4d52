// Single-byte program text (code page 1251 with Kazakh letters) to UTF-8 and back.
// The Cyrillic table here is the one mapping between program text and Unicode in the whole
// program: paths handed to the system and texts shown by the window go through it.
#pragma once

#include <cstdint>
#include <string>

// Table numbers of CodePageToUtf8.
enum : int { kTableLatin1 = 0, kTableCyrillic = 1, kTableKoi8r = 2 };

// Writes the UTF-8 form of one UTF-16 code unit; returns 1..3 bytes, or 0 (nothing written)
// when room is too small.
int Utf8EncodeChar(unsigned char* buffer, uint16_t unit, unsigned room);

// Encodes a zero-terminated UTF-16 text into out, using at most room bytes. One byte of the room
// is always kept for the terminator, so the output is terminated whenever room > 0. Returns the
// number of bytes written before the terminator. A null text counts as empty.
int WideToUtf8(unsigned char* out, const uint16_t* text, unsigned room);

// Room that CodePageToUtf8 needs for count source bytes: every byte may take three.
constexpr unsigned Utf8RoomFor(int count) { return count > 0 ? 3u * unsigned(count) + 1u : 1u; }

// Converts count bytes of source through the chosen table into out, which must have room for
// Utf8RoomFor(count) bytes. A zero byte ends the text early. Returns out (a constant empty text
// when out is null; with a null source, out is set to the empty text).
const char* CodePageToUtf8(const char* source, char* out, int tableNumber, int count);

// CodePageToUtf8 with the Cyrillic table.
const char* CyrillicToUtf8(const char* source, char* out, int count);

// The Unicode code unit of one program-text byte.
uint16_t CyrillicUnit(unsigned char b);

// Whole-string forms for the platform layer and the window.
std::string CyrillicToUtf8String(const std::string& text);
// UTF-8 back to program text: a character the table lacks, or a malformed sequence, becomes '?'.
std::string Utf8ToCyrillicString(const std::string& utf8);
