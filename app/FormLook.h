// The program's pictures and the fonts of its windows.
#pragma once

#include <QFont>
#include <QIcon>
#include <string>

class QWidget;

// The program's icon: window and tray.
QIcon ProgramIcon();
// Glyphs of the buttons "Создать архив", "Настройки" and the folder button of the settings dialog.
QIcon CreateArchiveGlyph();
QIcon SettingsGlyph();
QIcon FolderGlyph();

// A font of the family the window was drawn for, or the closest one this system has, at 8 points.
QFont FormFont(const char* family);

// A message box with the program's title, the text and an OK button; returns when it is closed.
void ShowProgramMessage(QWidget* parent, const std::string& text);
