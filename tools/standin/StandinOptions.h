// The command line of the stand-in messaging client.
#pragma once

#include <string>

// What the client answers to "arch:load" and "arch:delete".
enum class AnswerMode {
    Ok,      // changes arch_tbl, then answers "...:ok" once its handler has returned
    Error,   // answers "...:error"
    Newline, // answers "arch:load\nok" (the command and "ok" on separate lines)
    None,    // answers nothing
    Inside,  // changes arch_tbl and answers "...:ok" from inside its handler
    Late,    // changes arch_tbl, answers "...:ok" only after lateMs
};

struct StandinOptions {
    std::string clientDir;  // program text ending in the separator; empty: the program's folder
    std::string recordFile; // program text; empty: stdout
    bool remote = false;
    bool setStatus = true;
    int statusDelayMs = 0;
    int syncMs = 2000;
    AnswerMode answer = AnswerMode::Ok;
    int lateMs = 15000;
};

// Reads the arguments after the program name. False with the reason in error when one is not
// understood. Paths arrive in UTF-8 and are kept as program text.
bool ParseStandinOptions(int argc, const char* const* argv, StandinOptions& options, std::string& error);

// A count of milliseconds: decimal digits only, within the int range.
bool ParseMilliseconds(const char* text, int& out);

// The usage text, one option a line.
const char* StandinUsage();
