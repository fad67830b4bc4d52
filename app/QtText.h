// The window's one road between program text (code page 1251) and Qt's text: every character goes
// through the program's own Cyrillic table, in both directions.
#pragma once

#include <QString>
#include <string>

QString ToQ(const char* text);
QString ToQ(const std::string& text);
// A character that the table lacks becomes '?'.
std::string FromQ(const QString& text);
// Whether every character of text is in the table, so that it comes back from program text as it is.
bool FitsProgramText(const QString& text);
