#pragma once

// Qt-side helpers shared by the embroidery tests (header only: the support library stays plain C++).

#include "support/embroidery/EmbFixtures.h"

#include <QMetaType>
#include <QString>

Q_DECLARE_METATYPE(loomcast::Bytes)

namespace loomcast::fixtures {

inline QString stitchesOf(const EmbPattern &p)
{
    return QString::fromStdString(describeStitches(p));
}

inline QString colorsOf(const std::vector<EmbColor> &colors)
{
    return QString::fromStdString(describeColors(colors));
}

inline QString colorsOf(const EmbPattern &p)
{
    return colorsOf(p.threadColors);
}

} // namespace loomcast::fixtures
