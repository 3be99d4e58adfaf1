#pragma once

// One step of the setup wizard: a page that binds itself to the wizard model and the window's
// flash store and brings along the buttons it puts into the window's shared footer.
//
//     class SuccessPage : public SetupPage {
//         SuccessPage(SetupViewModel *vm, FlashStore *store) : SetupPage(vm, store) {
//             setContent(column);                                  // centred in the step area
//             setFooter(false, nullptr, {restart});                // no back button
//             bind();                                              // sync() now and on changes
//         }
//     };
//
// `ConfigView` makes each page when its step first shows and keeps it; a page stays in step
// with the model while hidden, so showing it again needs no rebuild.

#include "flash_store/FlashStore.h"
#include "setup/SetupViewModel.h"
#include "ui_kit/Theme.h"

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace loomcast {

class SymbolLabel;

class SetupPage : public QWidget
{
    Q_OBJECT
public:
    // The page's part of the footer (nullptr: the step shows no footer), and whether the footer's
    // back button shows with it.
    QWidget *footerPart() const { return m_footerPart; }
    bool showsBackButton() const { return m_back; }
    // The button Return presses on this page, if any.
    QPushButton *defaultButton() const { return m_default; }

protected:
    SetupPage(SetupViewModel *model, FlashStore *store);

    // The step screen's content column, centred in the step area (or at its top).
    void setContent(QWidget *content, bool atTop = false);
    // The footer bar: the back button or `leading` at the left end, `trailing` at the right.
    void setFooter(bool back, QWidget *leading, const QList<QWidget *> &trailing);
    void setDefaultButton(QPushButton *button) { m_default = button; }
    // Calls the model's `action` on each click (nothing once the model is gone).
    void onClick(QAbstractButton *button, void (SetupViewModel::*action)());
    // Calls sync() now and whenever the model or the store changes.
    void bind();
    // Shows the model's and the store's current state.
    virtual void sync() {}

    QPointer<SetupViewModel> m_vm;
    QPointer<FlashStore> m_store;

private:
    QWidget *m_footerPart = nullptr;
    bool m_back = false;
    QPushButton *m_default = nullptr;
};

// The pieces every step screen is built from.
namespace SetupWidgets {

// A plain-text label in a text style, its colour bound to a role.
QLabel *text(const QString &value, TextStyle style, ColorRole role = ColorRole::Primary, int weight = -1);
// Centred lines, wrapping; with a width, fixed to it and tall enough for all lines.
QLabel *centred(QLabel *label, int maxWidth = 0);
// A wrapping label of a known width, tall enough for all its lines.
QLabel *wrapped(QLabel *label, int width);
// A symbol in the system font of `points`.
SymbolLabel *symbol(const QString &name, qreal points, ColorRole role);
// A footer button 160 points wide; a prominent one is semibold.
QPushButton *footerButton(const QString &label, bool prominent);
// A plain button in the secondary colour, with an optional leading symbol.
QPushButton *plainButton(const QString &label, const QString &symbolName = {});
// The content column: padding 32 on all sides.
QVBoxLayout *column(QWidget *owner, int spacing);

// A button drawn as a rounded card; its child labels let clicks through. It shows the keyboard's
// focus as a ring; its accessible name is the card's title, its description the line under it.
// A checkable card is checked exactly while it shows as chosen.
class CardButton : public QAbstractButton
{
public:
    explicit CardButton(QWidget *parent = nullptr);
    void setTexts(const QString &title, const QString &description);
    void setSelectedLook(bool selected);
    // Call once the card's labels are in place.
    void finish();
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;
    void nextCheckState() override;

private:
    bool m_selected = false;
};

} // namespace SetupWidgets

} // namespace loomcast
