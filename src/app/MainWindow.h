#pragma once

#include <QMainWindow>

namespace loomcast {

// The program's main window. For now it only carries the frame every screen will live in.
class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    static constexpr QSize kDefaultSize{1100, 680};
    static constexpr QSize kMinimumSize{840, 680};

    explicit MainWindow(QWidget *parent = nullptr);
};

} // namespace loomcast
