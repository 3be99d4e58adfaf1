#pragma once

// What the companion programs say about their arguments, before any Qt object exists.

#include <cstdio>
#include <cstring>

namespace loomcast::CommandLine {

// An option (not a file): starts with '-' and is more than that, before "--" ended the options.
inline bool isOption(const char *argument, bool optionsEnd)
{
    return !optionsEnd && argument[0] == '-' && argument[1] != '\0';
}

inline bool isHelp(const char *argument)
{
    return std::strcmp(argument, "-h") == 0 || std::strcmp(argument, "--help") == 0;
}

// Prints "<program>: <problem>" (with ` "<argument>"` when given), then `usage`, on standard
// error; returns the exit status of wrong arguments, 2.
inline int usageError(const char *program, const char *usage, const char *problem, const char *argument = nullptr)
{
    if (argument)
        std::fprintf(stderr, "%s: %s \"%s\"\n%s", program, problem, argument, usage);
    else
        std::fprintf(stderr, "%s: %s\n%s", program, problem, usage);
    return 2;
}

} // namespace loomcast::CommandLine
