#pragma once

// Whether a window can be shown, asked before the application object is made: Qt aborts the
// program (a core dump and "Reinstalling the application may fix this problem") when its
// platform cannot connect, so the programs with a window ask first and say in one sentence why
// they stop.
//
//     if (const auto problem = DisplayCheck::problem())
//         return DisplayCheck::refuse("loomcast-preview", "the preview", *problem); // exit status 1
//
// Standard C++ and POSIX only: it runs before any Qt object exists.

#include <optional>
#include <string>

namespace loomcast::DisplayCheck {

// Nothing when the platform Qt will use can be reached: a platform chosen outright that needs no
// server (QT_QPA_PLATFORM=offscreen, minimal, vnc …), a Wayland compositor that accepts a
// connection, or an X server that accepts one. Otherwise why not, for the middle of a sentence
// ("DISPLAY is not set", "the display \":987\" does not answer").
std::optional<std::string> problem();

// Whether the X display `display` (a DISPLAY value) accepts a connection (a refusal comes at once
// when nobody serves it; a remote display gets two seconds).
bool xDisplayAnswers(const std::string &display);

// Prints "<program>: <what> is a window and needs a display that answers (<problem>): start it
// from a desktop session." on standard error; returns the exit status 1.
int refuse(const char *program, const char *what, const std::string &problem);

} // namespace loomcast::DisplayCheck
