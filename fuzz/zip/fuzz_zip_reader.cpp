// Feeds arbitrary bytes to the ZIP reader's parsing, listing and decoding. Besides crashes,
// leaks and undefined behaviour it checks that decoding never yields more than the stated size.

#include "transfer/ZIPEntryItem.h"
#include "transfer/ZipFormat.h"

#include <QHash>

#include <cstdlib>

using namespace loomcast;

namespace {

constexpr std::size_t kMaxEntriesDecoded = 16;
constexpr std::size_t kMaxBytesPerEntry = 4 * 1024 * 1024; // enough to reach every code path

void decode(zip::Bytes archive, const zip::EntryRecord &entry)
{
    std::size_t total = 0;
    const auto sink = [&](zip::Bytes chunk) {
        total += chunk.size();
        return total <= kMaxBytesPerEntry;
    };
    const auto status = zip::extractEntry(archive, entry, sink);
    if (entry.compressionMethod == zip::kMethodDeflated && total > entry.uncompressedSize)
        std::abort(); // decoded past the stated size
    if (entry.compressionMethod == zip::kMethodStored && status == zip::ExtractStatus::Ok &&
        total != entry.compressedSize)
        std::abort();
    if (status == zip::ExtractStatus::Ok && total > archive.size() * 1100 + 64)
        std::abort(); // more than deflate can possibly expand to
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const zip::Bytes archive(data, size);
    std::vector<zip::CentralEntry> headers;
    if (zip::readCentralDirectory(archive, headers) != zip::DirectoryStatus::Ok)
        return 0;

    QHash<QString, zip::EntryRecord> entries;
    for (const zip::CentralEntry &header : headers) {
        if (const auto name = ZIPEntryItem::decodeName(header.name, header.utf8Name))
            entries.insert(*name, header.record);
    }
    static const QSet<QString> allowed{QStringLiteral("pes"), QStringLiteral("dst"), QStringLiteral("jpg"),
                                       QStringLiteral("txt")};
    QList<ZIPEntryItem> items;
    for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
        (void)ZIPEntryItem::isSafeEntryPath(it.key());
        if (auto item = ZIPEntryItem::fromPath(it.key(), allowed))
            items.append(std::move(*item));
    }
    ZIPEntryItem::sortForDisplay(items);

    std::size_t decoded = 0;
    for (const zip::CentralEntry &header : headers) {
        if (decoded++ == kMaxEntriesDecoded)
            break;
        decode(archive, header.record);
    }
    return 0;
}
