#pragma once

// What the footer under the main window says, as a pure function of the stores' state: the shown
// adapter's newest failure or share banner, a failure of the device store that still stands,
// and the device store's status line, with the scan's lines said only as far as they were
// checked (no scanning line without network discovery; the count of adapters that answer).

#include "devices/DiscoveredDevice.h"
#include "ui_kit/Theme.h"

#include <QString>

#include <optional>

namespace loomcast::footer {

// The listed adapters by what their last request showed.
struct AdapterCounts
{
    int listed = 0;
    int answering = 0;     // the device record arrived and nothing marked it unreachable since
    int notResponding = 0; // marked unreachable

    int waiting() const { return listed - answering - notResponding; }
};

struct Input
{
    bool selection = false; // an adapter is selected and its browser store is shown
    // The shown store's newest failure and its share banner, each with its tone.
    std::optional<QString> storeFailure;
    ColorRole storeFailureTone = ColorRole::Red;
    std::optional<QString> banner;
    ColorRole bannerTone = ColorRole::Green;
    // The device store's status line and the failure that stands beside it.
    StatusLine status;
    std::optional<StatusLine> standingFailure;
    bool discoveryAvailable = true;
    AdapterCounts adapters;
};

struct Line
{
    QString text;                  // empty: the footer shows nothing
    std::optional<ColorRole> tone; // the dot's colour; none for plain information
    bool closable = false;         // the share banner, which its close button dismisses

    bool operator==(const Line &) const = default;
};

// In this order: the shown store's failure; a standing failure of the device store (a scan's
// lines and other kinds' successes never hide it; a share banner, itself a transfer outcome,
// hides a transfer failure); the shown store's share banner; the device store's line. Without a selection only outcomes
// are said (no banner, no count of adapters, no plain information).
Line footerLine(const Input &input);

// The scan's count as far as it was checked: "No devices found.", "%n devices found" (adapters
// that answer, green), "Waiting for the devices to answer…" or "No device answers." (orange).
Line deviceCountLine(const AdapterCounts &adapters);

// The dot's colour for a status line of this type; none for plain information.
std::optional<ColorRole> toneOf(StatusType type);

} // namespace loomcast::footer
