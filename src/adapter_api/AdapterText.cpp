/*
 * Turns text from an adapter into one short line and applies this to the messages inside a JSON
 * object. The object is walked at the top level and one level down, and only string values under
 * the known keys are rewritten. Arrays and deeper objects pass through unchanged.
 */
#include "AdapterText.h"

#include <QJsonValue>

#include <algorithm>

namespace loomcast {

namespace {

constexpr const char *messageKeys[] = {"error", "message", "msg"};

// Cleans the message texts directly in `object`; true when one changed.
bool cleanMessages(QJsonObject &object)
{
    bool changed = false;
    for (const char *key : messageKeys) {
        const auto it = object.find(QLatin1String(key));
        if (it == object.end() || !it->isString())
            continue;
        const QString text = it->toString();
        const QString plain = plainAdapterText(text);
        if (plain != text) {
            *it = plain;
            changed = true;
        }
    }
    return changed;
}

} // namespace

QString plainAdapterText(const QString &text)
{
    QString out;
    out.reserve(std::min(text.size(), maxAdapterTextLength * 2));
    for (QChar c : text) {
        if (out.size() > maxAdapterTextLength * 2)
            break; // far more than is shown: the rest cannot matter
        switch (c.category()) {
        case QChar::Other_Control:
        case QChar::Separator_Line:
        case QChar::Separator_Paragraph:
            // A blank instead of nothing keeps words apart: "a", line break, "b" becomes "a b".
            // Runs of blanks are merged by simplified() afterwards.
            out += QLatin1Char(' ');
            break;
        case QChar::Other_Format:
            break;
        default:
            out += c;
        }
    }
    out = out.simplified();
    if (out.size() > maxAdapterTextLength) {
        // One place is left for the ellipsis, so 299 characters stay. If the last of them is the
        // first half of a surrogate pair, 298 stay, because half a pair is not a valid character.
        qsizetype keep = maxAdapterTextLength - 1;
        if (out.at(keep - 1).isHighSurrogate())
            --keep;
        out = out.left(keep).trimmed() + QChar(0x2026);
    }
    return out;
}

QJsonObject withPlainAdapterMessages(QJsonObject object)
{
    cleanMessages(object);
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!it->isObject())
            continue;
        // toObject() gives a copy, so a cleaned object has to be assigned back.
        QJsonObject inner = it->toObject();
        if (cleanMessages(inner))
            *it = inner;
    }
    return object;
}

} // namespace loomcast
