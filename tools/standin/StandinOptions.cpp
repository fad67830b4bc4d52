/*
 * Turns the arguments after the program name into StandinOptions. Flags are handled in
 * ParseStandinOptions itself, and options with a value go through ParseValueOption, which takes
 * the next argument. kModes maps the names --answer accepts. A later repeat of an option overrides
 * an earlier one.
 */
#include "StandinOptions.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "Paths.h"
#include "Utf8conv.h"

namespace {

struct ModeName {
    const char* name;
    AnswerMode mode;
};

constexpr ModeName kModes[] = {
    {"ok", AnswerMode::Ok},         {"error", AnswerMode::Error},   {"newline", AnswerMode::Newline},
    {"none", AnswerMode::None},     {"inside", AnswerMode::Inside}, {"late", AnswerMode::Late},
};

bool ParseMode(const char* text, AnswerMode& out)
{
    for (const ModeName& m : kModes) {
        // A null text, from an option with no argument after it, matches no name.
        if (text != nullptr && std::strcmp(text, m.name) == 0) {
            out = m.mode;
            return true;
        }
    }
    return false;
}

// One option that takes a value; false when name is none of them or the value is bad.
bool ParseValueOption(const std::string& name, const char* value, StandinOptions& options)
{
    if (name == "--client-dir" || name == "--record") {
        // An empty path is refused; a client directory gets its trailing separator.
        if (value == nullptr || *value == '\0')
            return false;
        const std::string path = Utf8ToCyrillicString(value);
        if (name == "--client-dir")
            options.clientDir = plat::WithTrailingDelim(path);
        else
            options.recordFile = path;
        return true;
    }
    if (name == "--status-delay-ms")
        return ParseMilliseconds(value, options.statusDelayMs);
    if (name == "--sync-ms")
        return ParseMilliseconds(value, options.syncMs);
    if (name == "--late-ms")
        return ParseMilliseconds(value, options.lateMs);
    if (name == "--answer")
        return ParseMode(value, options.answer);
    return false;
}

} // namespace

bool ParseMilliseconds(const char* text, int& out)
{
    // A leading digit is required, so "", "-5", "+5" and " 5", which strtol would take, are
    // refused.
    if (text == nullptr || *text < '0' || *text > '9')
        return false;
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    // Trailing text ("10ms") and values past the int range are refused, e.g. "3000000000", even
    // where long holds it.
    if (*end != '\0' || errno == ERANGE || value > INT_MAX)
        return false;
    out = int(value);
    return true;
}

bool ParseStandinOptions(int argc, const char* const* argv, StandinOptions& options, std::string& error)
{
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--remote") {
            options.remote = true;
        } else if (arg == "--no-status") {
            options.setStatus = false;
        } else if (ParseValueOption(arg, i + 1 < argc ? argv[i + 1] : nullptr, options)) {
            ++i;
        } else {
            error = "cannot use the argument \"" + arg + "\"";
            return false;
        }
    }
    return true;
}

const char* StandinUsage()
{
    return "usage: Quor5.exe [--remote] [--client-dir DIR] [--record FILE] [--no-status]\n"
           "                 [--status-delay-ms N] [--sync-ms N] [--late-ms N]\n"
           "                 [--answer ok|error|newline|none|inside|late]\n";
}
