#pragma once

#include <QTranslator>

namespace loomcast {

// The singular forms of the program's English texts that count with "%n". Texts are written in
// English and shown untranslated, and without a translation Qt puts every number into the one
// form it was given ("1 devices found"). This translator answers for those texts only, whatever
// the locale, so
//
//     tr("%n devices found", nullptr, n)
//
// reads "1 device found" and "2 devices found". Everything else falls through to the source text
// (or to a real translation installed later, which Qt asks first).
class EnglishPlurals : public QTranslator
{
public:
    using QTranslator::QTranslator;

    QString translate(const char *context, const char *sourceText, const char *disambiguation = nullptr,
                      int n = -1) const override;
    bool isEmpty() const override { return false; }

    // Installs one for the running application (once; later calls do nothing). Call right after
    // the application object is made.
    static void install();
};

} // namespace loomcast
