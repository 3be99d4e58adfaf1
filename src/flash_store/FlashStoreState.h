/*
 * Describes the store's activity as one value of three fields: a kind, a number and a text. The
 * named factories build each kind and leave the fields it does not use at zero or empty. Since
 * kinds share the number and the text, read kind before giving either a meaning.
 */
#pragma once

#include <QMetaType>
#include <QString>

namespace loomcast {

// What the flash store is doing; the setup screens show it.
struct FlashStoreState
{
    enum class Case { idle, downloading, verifying, readyToFlash, preparing, flashing, success, failed };

    Case kind = Case::idle;
    double progress = 0; // downloading, flashing; finishedProgress of success
    QString detail;      // downloading, preparing, flashing; summary of success; message of failed

    static FlashStoreState idle() { return {}; }
    static FlashStoreState downloading(double progress, QString detail)
    {
        return {Case::downloading, progress, detail};
    }
    static FlashStoreState verifying() { return {Case::verifying, 0, {}}; }
    static FlashStoreState readyToFlash() { return {Case::readyToFlash, 0, {}}; }
    static FlashStoreState preparing(QString detail) { return {Case::preparing, 0, detail}; }
    static FlashStoreState flashing(double progress, QString detail) { return {Case::flashing, progress, detail}; }
    static FlashStoreState success(QString summary, double finishedProgress)
    {
        return {Case::success, finishedProgress, summary};
    }
    static FlashStoreState failed(QString message) { return {Case::failed, 0, message}; }

    // success and failed both keep their text in detail, so summary and message return the same
    // string and only kind tells which one it is.
    const QString &summary() const { return detail; }
    const QString &message() const { return detail; }
    double finishedProgress() const { return progress; }

    bool operator==(const FlashStoreState &) const = default;
};

} // namespace loomcast

Q_DECLARE_METATYPE(loomcast::FlashStoreState)
