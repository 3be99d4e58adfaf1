#pragma once

// What the companion programs say about their arguments, before any Qt object exists.

#include <cstdio>

namespace loomcast::CommandLine {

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
