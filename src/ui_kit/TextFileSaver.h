#pragma once

// Saving a text file the user names (log exports):
//
//     TextFileSaver::save(this, tr("Save Log"), suggestedName, logText,
//                         [this](std::optional<VoidResult> r) {
//                             if (r && !r->has_value())
//                                 Alert::message(this, tr("Error"), r->error().message);
//                         });
//
// The file dialog is window-modal and non-blocking and asks before replacing a file; the text
// is written as UTF-8 through SafeSave, so a failed write leaves an existing file as it was
// and reports an error. The callback gets nothing when the user cancelled. In tests, answer
// the dialog with DialogScript (the answer's text is the path).

#include "common/Result.h"

#include <QString>

#include <functional>
#include <optional>

class QWidget;

namespace loomcast::TextFileSaver {

VoidResult write(const QString &path, const QString &text);

void save(QWidget *parent, const QString &caption, const QString &suggestedName, const QString &text,
          std::function<void(std::optional<VoidResult>)> done);

} // namespace loomcast::TextFileSaver
