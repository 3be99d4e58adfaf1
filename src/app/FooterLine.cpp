#include "FooterLine.h"

#include <QCoreApplication>

namespace loomcast::footer {

namespace {
QString tr(const char *text, int n = -1)
{
    return QCoreApplication::translate("loomcast::StatusFooterBar", text, nullptr, n);
}
} // namespace

std::optional<ColorRole> toneOf(StatusType type)
{
    switch (type) {
    case StatusType::success:
        return ColorRole::Green;
    case StatusType::warning:
        return ColorRole::Orange;
    case StatusType::error:
        return ColorRole::Red;
    case StatusType::info:
        break;
    }
    return std::nullopt;
}

Line deviceCountLine(const AdapterCounts &adapters)
{
    if (adapters.listed <= 0)
        return {tr("No devices found."), std::nullopt};
    if (adapters.answering > 0)
        return {QCoreApplication::translate("loomcast::DeviceStore", "%n devices found", nullptr, adapters.answering),
                ColorRole::Green};
    if (adapters.waiting() > 0)
        return {tr("Waiting for the devices to answer…"), std::nullopt};
    return {tr("No device answers."), ColorRole::Orange};
}

Line footerLine(const Input &in)
{
    if (in.selection && in.storeFailure)
        return {*in.storeFailure, in.storeFailureTone};
    // A share banner is a transfer outcome too: newer than a transfer failure of the device
    // store, which it replaces; a failure of another kind (a restart, a sync) stays before it.
    const bool failureStands = in.standingFailure.has_value();
    const bool transferFailure = failureStands && in.standingFailure->kind == StatusKind::transfer;
    if (failureStands && !(transferFailure && in.selection && in.banner))
        return {in.standingFailure->message, ColorRole::Red};
    if (in.selection && in.banner)
        return {*in.banner, in.bannerTone, true};

    const StatusLine &status = in.status;
    const bool counting =
        status.kind == StatusKind::deviceCount || (status.kind == StatusKind::scanning && !in.discoveryAvailable);
    if (counting) {
        // Without discovery a scan only asks the adapters added by address: what they answered
        // is all there is to say. The tiles say it too, so only beside a shown adapter.
        if (!in.selection)
            return {};
        return deviceCountLine(in.adapters);
    }
    const std::optional<ColorRole> tone = toneOf(status.type);
    if (!in.selection && !tone)
        return {};
    return {status.message, tone};
}

} // namespace loomcast::footer
