#pragma once

#include "DeviceTileModel.h"

#include <QWidget>

class QLabel;
class QMenu;
class QGraphicsOpacityEffect;

namespace loomcast {

class Spinner;
class SymbolLabel;
namespace PlainText {
class ElidedLabel;
}

// One adapter in the device sidebar, drawn from `tileView(inputs)`: icon with status dot, name
// with the default seal, status line, detail lines and the storage block. A click asks for
// Select, the storage block for OpenSDCard, the context menu for the other actions. While the
// adapter is busy the tile is dimmed, ignores clicks and has no menu.
// From the keyboard: the tile takes focus (a ring in the accent colour shows it); Up, Down, Page
// Up, Page Down, Home and End ask for another tile (`moveRequested`), Return and Space select and
// open it (`opened` after Select), the menu key and Shift+F10 open its menu.
// For a screen reader the tile is an item of the device list (`DeviceTileList`): its name is the
// adapter's name and state ("Stube, online"), its description the other lines, and it is selected
// while its adapter is the one browsed.
class DeviceTile : public QWidget
{
    Q_OBJECT
public:
    // Where the keyboard asks to go from this tile.
    enum class Move { Previous, Next, PageUp, PageDown, First, Last };

    explicit DeviceTile(QWidget *parent = nullptr);

    void setInputs(const TileInputs &inputs);
    const TileInputs &inputs() const { return m_inputs; }
    const TileView &view() const { return m_view; }

    // The context menu as the tile shows it (nullptr while busy); the caller owns it.
    QMenu *makeMenu(QWidget *parent);

signals:
    void actionRequested(loomcast::TileAction action);
    // Up, Down, Page Up, Page Down, Home or End pressed on the tile.
    void moveRequested(loomcast::DeviceTile::Move move);
    // Return or Space: the tile was selected to be worked in.
    void opened();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    class Icon;
    class Storage;

    void apply();
    void setLine(PlainText::ElidedLabel *label, const std::optional<QString> &text);

    TileInputs m_inputs;
    TileView m_view;
    bool m_hovered = false;

    Icon *m_icon = nullptr;
    PlainText::ElidedLabel *m_title = nullptr;
    SymbolLabel *m_seal = nullptr;
    QWidget *m_statusRow = nullptr;
    Spinner *m_spinner = nullptr;
    PlainText::ElidedLabel *m_status = nullptr;
    PlainText::ElidedLabel *m_hostLine = nullptr;
    PlainText::ElidedLabel *m_hardwareLine = nullptr;
    PlainText::ElidedLabel *m_firmwareLine = nullptr;
    QWidget *m_separator = nullptr;
    Storage *m_storage = nullptr;
    QGraphicsOpacityEffect *m_opacity = nullptr;
};

// The column that holds the tiles: the list a screen reader announces ("Devices"), whose items
// are the tiles.
class DeviceTileList : public QWidget
{
    Q_OBJECT
public:
    explicit DeviceTileList(QWidget *parent = nullptr);
};

} // namespace loomcast
