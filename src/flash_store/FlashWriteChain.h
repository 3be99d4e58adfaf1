#pragma once

#include "FlashStore.h"

#include <QObject>

namespace loomcast {

// One write chain, running on its own copies (see FlashStore::prepareImage): clean-up, free
// space, payload extraction, helper readiness, a fresh look at the chosen card, and the helper's
// write. Its work is bound to itself, so it runs to its end whatever happens to the store that
// started it (the store's token stops it after its current step); the store hears what it shows
// while the store is there. It deletes itself after `ended`.
class FlashWriteChain : public QObject
{
    Q_OBJECT
public:
    explicit FlashWriteChain(FlashStore::WriteChain chain) : m_chain(std::move(chain)) {}

    const FlashStore::WriteChain &chain() const { return m_chain; }
    // The chain from its first step to `ended`.
    QCoro::Task<> run();

signals:
    void shown(const loomcast::FlashStoreState &state);
    void imageSizeKnown(qint64 imageBytes);
    void cardsScanned(const QList<loomcast::FlashableDisk> &cards);
    // The helper is about to be asked to write onto the card.
    void reachingCard();
    void ended(const loomcast::FlashWriteOutcome &outcome);

private:
    const FlashStore::WriteChain m_chain;
};

} // namespace loomcast
