#pragma once

// The circular indeterminate progress indicator ("spinning progress indicator"):
//
//     auto *spinner = new Spinner(Spinner::Small, this);   // mini 10, small 16, regular 32, large 48 pt
//     spinner->setColorRole(ColorRole::Secondary);           // optional tint; default: text colour
//
// It animates only while visible; hide it (or delete it) when the work ends.

#include "Theme.h"

#include <QColor>
#include <QTimer>
#include <QWidget>

#include <optional>

namespace loomcast {

class Spinner : public QWidget
{
    Q_OBJECT
public:
    enum Size { Mini, Small, Regular, Large };

    explicit Spinner(Size size = Regular, QWidget *parent = nullptr);

    static int pixels(Size size);
    Size spinnerSize() const { return m_size; }
    void setSpinnerSize(Size size);
    void setColor(const QColor &color);
    // Paints in the role's colour from its palette (follows palette changes).
    void setColorRole(ColorRole role);
    bool isAnimating() const { return m_timer.isActive(); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    Size m_size;
    std::optional<QColor> m_color;
    std::optional<ColorRole> m_role;
    QTimer m_timer;
    int m_step = 0;
};

} // namespace loomcast
