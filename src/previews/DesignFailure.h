#pragma once

// Why a design that was read cannot be shown: one sentence, the same in the program's detail
// panel and in the command-line preview, so that a user meets one explanation everywhere.

#include <QCoreApplication>
#include <QString>

namespace loomcast {

// The design's bytes were there but could not be read as the format its name says, or drew nothing.
inline QString damagedDesignText()
{
    return QCoreApplication::translate("DesignFailure", "The file is damaged or not in the format its name says.");
}

} // namespace loomcast
