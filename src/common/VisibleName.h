#pragma once

// Names from outside (an adapter's file and device names, pieces of a remote path, an archive's
// entries) as the screens show them. Such a name may hold characters that rewrite what is around
// them: a right-to-left override turns "rtl\u202Egnp.pes" into what reads as "rtlsep.png",
// zero-width characters hide, and a line break splits a one-line place in two. The screens show
// every name through `visibleName`; requests always go by the adapter's own name or path.

#include <QString>
#include <QStringList>

namespace loomcast {

// No file system holds a name longer than `maxDisplayedNameLength` characters, so a longer one
// is a fault or an attack: it keeps its start and its end (the extension) with "…" between them
// and is at most `maxDisplayedNameLength` characters long, before any layout measures it.
inline constexpr qsizetype maxDisplayedNameLength = 1024;
QString displayableName(const QString &name);
// `name` cut the same way to at most `limit` characters (at least 3), for a shorter place.
QString shortenedName(const QString &name, qsizetype limit);

// True for a character that a name shows as a visible mark: controls (line breaks, tabs,
// escape), bidirectional controls and the other invisible format characters (zero-width space
// and joiners, byte order mark, soft hyphen), line and paragraph separators, lone surrogates,
// and "⟨" itself, so that a mark in a name is always one we made.
bool isMarkedInNames(char32_t codePoint);

// `name` cut (`displayableName`) with each character of `isMarkedInNames` written as a visible
// mark "⟨U+202E⟩". A name that holds right-to-left letters or Arabic digits is also isolated
// between FIRST STRONG ISOLATE and POP DIRECTIONAL ISOLATE, so that its direction never spills
// into the text around it and its end is its end; any other name reads the same in the
// program's left-to-right texts without them. Use it for every name shown in a label, a list,
// a sentence or a tooltip.
QString visibleName(const QString &name);

// Text from outside (a name, an adapter's or a service's words) as a log line carries it: cut to
// `limit` characters (`shortenedName`), then each character of `isMarkedInNames` written as its
// mark "⟨U+001B⟩", so that the line stays one line of bounded length and cannot rewrite the
// terminal the log goes to (each mark takes ten characters, so the result is at most ten times
// `limit`).
inline constexpr qsizetype maxLoggedTextLength = 200;
QString loggedText(const QString &text, qsizetype limit = maxLoggedTextLength);

// `visibleName` of each name, joined by ", " (a list of names in a sentence).
QString visibleNames(const QStringList &names);

// The same marks without the isolation, for a field where the user edits the name: what the
// field shows is exactly what `nameFromEdited` turns back into the name.
QString editableName(const QString &name);

// The name an edited field stands for: every mark "⟨U+XXXX⟩" of a character that
// `isMarkedInNames` covers becomes that character again; anything else stays as typed. For a
// field the user did not change, this is the name that `editableName` was given.
QString nameFromEdited(const QString &text);

} // namespace loomcast
