// One received text as one line of a record, and back: a backslash is written as "\\", a newline
// as "\n" and a carriage return as "\r"; every other byte stays as it is (program text).
#pragma once

#include <cstddef>
#include <string>

// The escaped form of the bytes, ended by a newline.
std::string EscapeLine(const char* bytes, size_t len);
// The bytes of an escaped text (without its line end). A backslash before any other character
// stays, with that character.
std::string UnescapeText(const std::string& escaped);
