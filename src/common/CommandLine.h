#pragma once

// What the companion programs say about their arguments, before any Qt object exists.

#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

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

// Reads the arguments after the program's name: -h or --help prints `usage` and ends with 0; any
// other option goes to `option`, which takes it (true) or not, and one it does not take ends with
// the usage error; "--" ends the options. The other arguments are the operands, as the system
// gave them (a name need not be valid text, and decoding it would name another file). Gives the
// exit status when the command ends here, nothing when it goes on.
template <typename TakeOption>
std::optional<int> readArguments(int argc, char **argv, const char *program, const char *usage, TakeOption option,
                                 std::vector<const char *> &operands)
{
    bool optionsEnd = false;
    for (int i = 1; i < argc; ++i) {
        const char *argument = argv[i];
        if (!isOption(argument, optionsEnd)) {
            operands.push_back(argument);
        } else if (isHelp(argument)) {
            std::fputs(usage, stdout);
            return 0;
        } else if (std::strcmp(argument, "--") == 0) {
            optionsEnd = true;
        } else if (!option(argument)) {
            return usageError(program, usage, "unknown option", argument);
        }
    }
    return std::nullopt;
}

} // namespace loomcast::CommandLine
