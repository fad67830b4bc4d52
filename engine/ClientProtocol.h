// Texts to the messaging client's main window, found by its title before each send.
#pragma once

#include <string>

constexpr const char* kClientWindowTitle = "Quor 5";

// Logs "SendMessage(%s)" and sends the text when the client's window exists; otherwise logs
// "Quor process not found" with the given kind ('I' or 'E') and sends nothing.
// True when the text was delivered.
bool SendToClient(const std::string& text, char missingKind);
