#pragma once

// The launch splash: a frameless 500×300 window above normal windows with the product name over
// three drifting blurred ellipses. Shown for `animation` ms, faded out over `fade` ms, then
// `onComplete` runs once (never if the splash was deleted before).

#include <QElapsedTimer>
#include <QPointF>
#include <QTimer>
#include <QWidget>

#include <functional>

namespace loomcast {

class SplashWindow : public QWidget
{
    Q_OBJECT
public:
    explicit SplashWindow(std::function<void()> onComplete, int animationMs = 2500, int fadeMs = 400);

    void start();
    // The title font: "Prata-Regular" 68 when installed, else "Georgia" 64.
    static QFont titleFont();
    // The title has finished fading in.
    bool titleRisen() const { return m_clock.isValid() && m_clock.elapsed() >= 650; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;

private:
    std::function<void()> m_onComplete;
    int m_animationMs;
    int m_fadeMs;
    QSizeF m_startOffsets[3];
    QElapsedTimer m_clock;
    QTimer m_frame;
    QPoint m_dragFrom;
};

} // namespace loomcast
