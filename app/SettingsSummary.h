// The settings summary in the main window's group "Настройки", and the opening of the settings
// dialog.
#pragma once

class TForm1;

// Writes the summary labels of the window from QReg; failures are logged, never thrown.
void RefreshSettings(TForm1* form);
// Opens the settings dialog modally, then refreshes the summary.
void ShowProps(TForm1* form);
