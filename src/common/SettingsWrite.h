#pragma once

// Changes the user makes to the program's settings, written at once and checked. QSettings keeps
// a change in memory and writes it whenever it next syncs, and it leaves the file whole when it
// cannot write it (a full disk): without a check, a change looks made and is gone after a
// restart.
//
//     if (VoidResult saved = SettingsWrite::set(SettingsKeys::vp4ConvertFormat, "pes"); !saved)
//         say(saved.error().message); // "The change could not be saved: the disk is full."

#include "common/Result.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QVariant>

namespace loomcast::SettingsWrite {

// Sets each key to its value (an invalid QVariant removes the key) in the program's settings and
// writes the file. When the file cannot be written, every key gets its previous value back, in
// memory too, so that no later write of the settings makes the change after all; the error's
// message is the sentence for the user, with the reason when it is known.
VoidResult set(const QList<QPair<QString, QVariant>> &values);
VoidResult set(const QString &key, const QVariant &value);

} // namespace loomcast::SettingsWrite
