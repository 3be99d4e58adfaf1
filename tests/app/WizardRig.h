#pragma once

// The setup wizard on a flash store with its fakes (image service, disk tool, helper peer) and a
// fake adapter on the USB cable's address: for long work on the card.
#include "../transfer/ZipTestArchive.h"
#include "DeviceTestSupport.h"
#include "FakeAdapter.h"
#include "FlashStoreTestSupport.h"
#include "FlashTestSupport.h"
#include "HelperTestSupport.h"
#include "setup/SetupViewModel.h"

#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace loomcast::test {

inline QByteArray gzipContainer(qint64 imageBytes)
{
    QTemporaryDir dir;
    const QString gz = dir.filePath(QStringLiteral("payload.gz"));
    writeGzip(gz, QByteArray(imageBytes, 'i'));
    return flashtest::containerBytes({.uncompressedBytes = quint64(imageBytes), .payload = flashtest::readFile(gz)});
}

// A flash store with its fakes and the wizard on top of it.
struct WizardRig : flashstoretest::StoreRig
{
    FakeAdapter adapter;
    LoomAPIClient client{QStringLiteral("linux-longwork-test"), nullptr};
    std::unique_ptr<SetupViewModel> model;
    QList<SetupStep> steps; // every step the wizard took

    WizardRig(qint64 imageBytes, qint64 cardBytes)
        : StoreRig(gzipContainer(imageBytes),
                   flashstoretest::Dev{.name = QStringLiteral("sdb"), .size = cardBytes, .serial = QStringLiteral("A")})
    {
        adapter.listenOnFreeAddress();
        client.setUsbCableHost(adapter.host());
        model = std::make_unique<SetupViewModel>(store.get(), &client, disks);
        QObject::connect(model.get(), &SetupViewModel::changed, [this] {
            if (steps.isEmpty() || !(steps.last() == model->currentStep()))
                steps.append(model->currentStep());
        });
    }
    ~WizardRig() { model.reset(); }

    // Through the download to the card choice.
    bool toCard()
    {
        model->chooseNewInstallation();
        model->setSelectedPlatform(QStringLiteral("linux/arm64"));
        model->continueFromPlatformSelection();
        return QTest::qWaitFor([this] { return model->currentStep() == SetupStep::Case::scanDisk; }, 15000) &&
               store->selectedDisk().has_value();
    }
};

} // namespace loomcast::test
