#pragma once

// A plain-text label for names in rows (PlainText.h says why outside text is shown plain):
//
//     auto *name = new PlainText::ElidedLabel(item.name, this);

#include <QLabel>
#include <QString>

namespace loomcast::PlainText {

// A one-line plain label that shortens its text with "…" to the width it gets (names in rows),
// at the end unless `setElideMode` says otherwise (paths keep their end: Qt::ElideLeft).
class ElidedLabel : public QLabel
{
    Q_OBJECT
public:
    explicit ElidedLabel(const QString &text = {}, QWidget *parent = nullptr);
    void setFullText(const QString &text);
    void setElideMode(Qt::TextElideMode mode);
    const QString &fullText() const { return m_full; }
    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void elide();
    QString m_full;
    Qt::TextElideMode m_mode = Qt::ElideRight;
};

} // namespace loomcast::PlainText
