#pragma once

#include "DesignPage.h"

#include <QWidget>

namespace loomcast {

// The preview page as a small window (640 x 360): the picture on the left at 260 x 260, the file
// name and the four rows on the right. Without a design it shows the error text.
class PreviewWindow : public QWidget
{
    Q_OBJECT
public:
    PreviewWindow(const std::optional<DesignPage::RenderedDesign> &design, const QString &fileName,
                  const QString &error, QWidget *parent = nullptr);
};

} // namespace loomcast
