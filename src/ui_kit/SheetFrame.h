#pragma once

// The common sheet frame: a header with the title and a close button ("xmark.circle.fill",
// title3, secondary colour), a divider, a vertically scrolling body, a divider and a footer,
// at a fixed size in points (= logical pixels):
//
//     auto *sheet = new SheetFrame(tr("SD Card Status"), QSize(420, 460), parent);
//     auto *layout = new QVBoxLayout(sheet->body());
//     ...
//     sheet->addFooterStretch();
//     sheet->addFooterButton(tr("Done"), SheetFrame::Default);   // Return presses it
//     presentDialog(sheet);  // or let a SheetPresenter present it
//
// The close button and Escape reject the sheet (the environment's dismiss action). The sheet opens
// with the keyboard on the body's first control (else on Close) unless the sheet put it elsewhere;
// Page Up and Page Down scroll the body.

#include <QDialog>
#include <QSize>
#include <QString>

class QHBoxLayout;
class QLabel;
class QPushButton;
class QScrollArea;
class QToolButton;

namespace loomcast {

class SheetFrame : public QDialog
{
    Q_OBJECT
public:
    enum ButtonRole { Default, Cancel, Normal };

    SheetFrame(const QString &title, QSize size, QWidget *parent = nullptr);

    QWidget *body() const { return m_body; }
    QScrollArea *scrollArea() const { return m_scroll; }
    QWidget *footer() const { return m_footer; }
    QHBoxLayout *footerLayout() const { return m_footerLayout; }
    QToolButton *closeButton() const { return m_close; }
    QLabel *titleLabel() const { return m_title; }

    void addFooterStretch();
    // Default: pressed by Return; Cancel: rejects the sheet when clicked.
    QPushButton *addFooterButton(const QString &text, ButtonRole role = Normal);
    void addFooterWidget(QWidget *widget);

protected:
    void showEvent(QShowEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    QLabel *m_title = nullptr;
    QToolButton *m_close = nullptr;
    QScrollArea *m_scroll = nullptr;
    QWidget *m_body = nullptr;
    QWidget *m_footer = nullptr;
    QHBoxLayout *m_footerLayout = nullptr;
};

// A one-pixel line in the separator colour.
QWidget *makeDivider(QWidget *parent = nullptr, Qt::Orientation orientation = Qt::Horizontal);

} // namespace loomcast
