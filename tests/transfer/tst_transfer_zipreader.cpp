/*
 * Checks ZIPReader against archives built in memory, most of them wrong in one chosen detail, by
 * comparing what it lists, what it extracts and which error it reports. Helpers build an entry,
 * change one field, and turn the result into bytes; the _data slots put those bytes in rows beside
 * the expected outcome, and the slot of the same name without _data runs the reader on each row.
 * Several tests read the same bytes both from memory and from a file, since the reader must answer
 * alike. Global operator new and delete are replaced for the whole test program, but sizes are
 * recorded only while a flag is set, which the deflate bomb test does around a single extraction.
 */
#include "ZipTestArchive.h"
#include "adapter_api/LoomAPIClientError.h"
#include "support/NotARegularFile.h"
#include "transfer/ZIPReader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>

// Records the largest single allocation made through operator new while enabled, so a test can
// show that a size stated in an archive never becomes an allocation of that size.
namespace {
// Off except around the one extraction that deflateBombStaysSmall measures, so building the test
// data, itself many megabytes, does not count.
std::atomic<bool> g_trackAllocations{false};
// Only ever grows while tracking is on; a test has to set it to 0 before it switches tracking on.
std::atomic<std::size_t> g_largestAllocation{0};
} // namespace

namespace {
// Shared by the replaced forms of new. It reports failure by returning null, which the nothrow
// forms pass on and the throwing form turns into std::bad_alloc. It must not allocate through new
// itself, or it would call itself without end.
void *trackedAllocate(std::size_t size) noexcept
{
    if (g_trackAllocations.load(std::memory_order_relaxed)) {
        std::size_t seen = g_largestAllocation.load(std::memory_order_relaxed);
        // An atomic maximum: when the exchange fails, it reloads `seen` with the current value, so
        // the loop ends either with this size stored or with a size from another thread that is at
        // least as large.
        while (size > seen && !g_largestAllocation.compare_exchange_weak(seen, size)) {
        }
    }
    // malloc(0) may return null, but operator new has to return a usable pointer for size 0, so
    // one byte is asked for instead.
    return std::malloc(size ? size : 1);
}
} // namespace

// Every unaligned form is replaced, so allocation and release always pair up.
void *operator new(std::size_t size)
{
    if (void *p = trackedAllocate(size))
        return p;
    throw std::bad_alloc();
}
// Goes through the single-object form, so a failed array allocation throws std::bad_alloc too.
void *operator new[](std::size_t size)
{
    return operator new(size);
}
void *operator new(std::size_t size, const std::nothrow_t &) noexcept
{
    return trackedAllocate(size);
}
void *operator new[](std::size_t size, const std::nothrow_t &) noexcept
{
    return trackedAllocate(size);
}
// The releasing forms all come down to free, which matches the malloc in trackedAllocate. Leaving
// one of them to the library's own version could hand a malloc pointer to another allocator.
void operator delete(void *p) noexcept
{
    std::free(p);
}
void operator delete[](void *p) noexcept
{
    std::free(p);
}
// The compiler may call the sized forms in place of the plain ones; free needs no size, so it is
// ignored.
void operator delete(void *p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete[](void *p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete(void *p, const std::nothrow_t &) noexcept
{
    std::free(p);
}
void operator delete[](void *p, const std::nothrow_t &) noexcept
{
    std::free(p);
}

using namespace loomcast;
namespace zt = loomcast::ziptest;

namespace {

// The size is passed on explicitly because archives are full of zero bytes, at the first of which
// a conversion from a C string would stop.
QByteArray qb(const std::string &s)
{
    return QByteArray(s.data(), qsizetype(s.size()));
}

QByteArray archive(const std::vector<zt::Entry> &entries, const zt::Options &options = {})
{
    return qb(zt::build(entries, options));
}

// Leaves every field but the name and the content at the builder's default, so the entry is sound
// until a test overrides something.
zt::Entry deflated(std::string name, std::string content = "data")
{
    zt::Entry e;
    e.name = std::move(name);
    e.content = std::move(content);
    return e;
}

// Method 0 is the ZIP format's code for data kept without compression. The bytes of the content
// then stand in the archive as they are, which lets tests work out offsets by adding lengths.
zt::Entry stored(std::string name, std::string content = "data")
{
    zt::Entry e = deflated(std::move(name), std::move(content));
    e.method = 0;
    return e;
}

// Lets a row state its one deviation inline: the change runs on fresh default options, so nothing
// carries over from one row to the next.
template <typename F> zt::Options opts(F change)
{
    zt::Options o;
    change(o);
    return o;
}

// Takes the entry by value and returns the changed copy, so it can wrap stored() or deflated()
// inside a list of entries.
template <typename F> zt::Entry with(zt::Entry e, F change)
{
    change(e);
    return e;
}

// An archive whose central directory stops `keep` bytes into its header number `cutAt` (0-based);
// a fresh end record still claims all the entries.
QByteArray cutDirectory(const std::vector<zt::Entry> &entries, int cutAt, int keep)
{
    const std::string full = zt::build(entries);
    // Finds the first central header by its signature. This relies on no entry's content holding
    // the same four bytes.
    std::size_t pos = full.find("PK\x01\x02");
    for (int i = 0; i < cutAt; ++i)
        pos = full.find("PK\x01\x02", pos + 4);
    // The search starts over from the front to get the start of the directory, as `pos` has moved
    // on to the header to be cut.
    const std::size_t directory = full.find("PK\x01\x02");
    zt::Writer end;
    end.u32(0x06054b50);
    end.u16(0);
    end.u16(0);
    end.u16(std::uint32_t(entries.size()));
    end.u16(std::uint32_t(entries.size()));
    // The recorded size is that of the shortened directory, so the offset, the size and the end
    // all agree and only walking the headers shows the break. With designs() and cutAt 1, keep 20,
    // the size is 60 + 20 = 80 bytes.
    end.u32(std::uint32_t(pos + keep - directory));
    end.u32(std::uint32_t(directory));
    end.u16(0);
    return qb(full.substr(0, pos + keep) + end.take());
}

// `n` stored designs, design-001.pes and on: every central header is 60 bytes.
std::vector<zt::Entry> designs(int n)
{
    std::vector<zt::Entry> entries;
    for (int i = 1; i <= n; ++i) {
        std::string number = std::to_string(i);
        // Pads to three digits: 7 gets two zeros and becomes 007, and 100 gets none. The min keeps
        // the subtraction from going below zero for numbers of four digits, whose names, and so
        // headers, would be a byte longer.
        number.insert(0, 3 - std::min<std::size_t>(3, number.size()), '0');
        zt::Entry e;
        e.name = "design-" + number + ".pes";
        e.content = "stitches " + number;
        e.method = 0;
        entries.push_back(e);
    }
    return entries;
}

// `archive` with its central header number `k` (from 1) changed by `change`, given the header's
// offset in the archive.
template <typename F> QByteArray withHeader(std::string archive, int k, F change)
{
    // Steps from signature to signature, so `k` must not exceed the number of headers; past the
    // last one the search finds nothing and the offset is meaningless.
    std::size_t pos = archive.find("PK\x01\x02");
    for (int i = 1; i < k; ++i)
        pos = archive.find("PK\x01\x02", pos + 4);
    // The change works on the bytes by reference. In a central header the signature takes bytes 0
    // to 3, the name length starts at byte 28 and the comment length at byte 32, which are the
    // offsets the callers add.
    change(archive, pos);
    return qb(archive);
}

// An end record claiming `count` entries in a directory of `size` bytes at `offset`, with a
// comment of `commentLength` bytes to follow.
std::string endRecord(std::uint16_t count, std::uint32_t size, std::uint32_t offset, std::uint16_t commentLength = 0)
{
    // Yields the fixed 22 bytes only. A caller that passes a comment length appends the comment
    // itself, and can append fewer bytes than stated to make a record that does not end where the
    // archive does.
    zt::Writer end;
    end.u32(0x06054b50);
    end.u16(0);
    end.u16(0);
    // The format has one count for this disk and one for the whole archive; a single-disk archive
    // gives the same number twice.
    end.u16(count);
    end.u16(count);
    end.u32(size);
    end.u32(offset);
    end.u16(commentLength);
    return end.take();
}

// `data` read from memory and, written to a file in `dir`, from that file: the reader must say
// the same of both.
std::vector<Result<ZIPReader>> readBothWays(const QTemporaryDir &dir, const QByteArray &data)
{
    const QString path = dir.filePath(QStringLiteral("designs.zip"));
    QFile file(path);
    // The file has to be complete on disk before it is opened for reading, so a short write or a
    // failed flush counts as not written.
    const bool written = file.open(QIODevice::WriteOnly) && file.write(data) == data.size() && file.flush();
    file.close();
    std::vector<Result<ZIPReader>> readers;
    // The order matters: index 0 is the reader from memory and index 1 the one from the file, and
    // the tests pick between them with a bool used as the index.
    readers.push_back(ZIPReader::fromData(data));
    // A file that could not be written gives an error result in the same place, so the caller's
    // own checks report it and the index stays valid.
    readers.push_back(written ? ZIPReader::open(path) : fail(Error(Error::Kind::Io, QStringLiteral("not written"))));
    return readers;
}

// Joins path, file name and folder into one comparable string. An entry at the top level has an
// empty folder and so ends in a bar, as in a.pes|a.pes|.
QString describe(const ZIPEntryItem &item)
{
    return item.relativePath + u'|' + item.filename + u'|' + item.directory;
}

// Turns a refusal into a list of one line starting with error:, so one row type can expect either
// a listing or a failure.
QStringList listing(const QByteArray &data, const QStringList &allowed)
{
    auto reader = ZIPReader::fromData(data);
    if (!reader)
        return {QStringLiteral("error: ") + reader.error().message};
    QStringList out;
    // The reader's order is kept as it comes, so comparing with the expected list checks the
    // sorting as well as the contents.
    for (const ZIPEntryItem &item : reader->entries(QSet<QString>(allowed.begin(), allowed.end())))
        out << describe(item);
    return out;
}

// Gives -2 for an error that ZIPReader::readError does not take as one of its own. That differs
// from kSuccess, so a row expecting success cannot be mixed up with a foreign error.
int errorCode(const Error &error)
{
    const auto kind = ZIPReader::readError(error);
    return kind ? int(*kind) : -2;
}

// Stands in the error column for no error. It is negative because 0 is a real code, that of
// unsupportedCompression.
constexpr int kSuccess = -1;
const QStringList kPes{QStringLiteral("pes")};
// The whole sentence is compared, so a change of wording in the reader must be made here too. It
// is also what a directory broken at its very first header gives, since then nothing at the
// recorded place looks like a directory.
const QString kMisplaced =
    QStringLiteral("This archive is damaged: its contents are not where the archive says they are.");

// Three designs as a self-extracting program carries them: `before` bytes of other data, then
// the archive as written on its own (every offset it records counts from its own start).
std::string behindData(std::size_t before)
{
    std::string data(before, '\0');
    // Repeats an eight-byte pattern, so the leading data is neither empty nor zero and holds no
    // ZIP signature.
    for (std::size_t i = 0; i < before; ++i)
        data[i] = char("MZ stub "[i % 8]);
    // The archive is built alone and then put behind the data, so its offsets are short by
    // `before`. The 3,000 bytes of b.pes leave room for a wrong offset to land inside an entry.
    return data + zt::build({stored("a.pes", "first"), stored("Designs/b.pes", std::string(3000, 'b')),
                             deflated("c.pes", "third")});
}

// `before` bytes of other data and the three designs of behindData with a ZIP64 end record and
// its locator before the end record, as a writer that streams puts them.
QByteArray streamedBehindData(std::size_t before)
{
    // Everything is measured on the archive without leading data, because the offsets that go into
    // the records count from the archive's own start.
    const std::string alone = behindData(0);
    // The end record is exactly the last 22 bytes, as behindData writes no comment.
    const std::string end = alone.substr(alone.size() - 22);
    const std::uint32_t directory = std::uint32_t(alone.find("PK\x01\x02"));
    const std::uint32_t zip64At = std::uint32_t(alone.size() - 22);
    zt::Writer w;
    w.u32(0x06064b50);
    // The ZIP64 end record is 56 bytes in all; its size field leaves out the 4-byte signature and
    // the 8 bytes of the field itself, which gives 44.
    w.u32(44); // the record's size after this field, 64-bit
    w.u32(0);
    w.u16(45);
    w.u16(45);
    w.u32(0);
    w.u32(0);
    // Each value is written as a low and a high half, the high half being 0 because these archives
    // are tiny.
    for (const std::uint32_t v : {3u, 3u, zip64At - directory, directory}) {
        w.u32(v); // entries here, entries, directory size, directory offset: 64-bit each
        w.u32(0);
    }
    // The locator is 20 bytes and holds the place of the ZIP64 end record, again counted from the
    // archive's start, and the number of disks, 1.
    w.u32(0x07064b50);
    w.u32(0);
    w.u32(zip64At);
    w.u32(0);
    w.u32(1);
    // The new records go between the directory and the unchanged end record, so the directory
    // stops 76 bytes (56 + 20) before the end record. That end record keeps its real count and
    // offset, unlike the rows in rejectsNonArchives_data that use the ZIP64 marker values.
    return qb(behindData(before).substr(0, before + zip64At) + w.take() + end);
}

// `base` with the end record's directory offset (the archive's last 6 bytes but its comment
// length) set to `offset`.
QByteArray withDirectoryOffset(std::string base, std::uint32_t offset)
{
    // Counts back over the 4-byte offset and the 2-byte comment length, which is right only for an
    // archive without a comment. The loop that follows writes the offset low byte first, as ZIP
    // does.
    const std::size_t at = base.size() - 6;
    for (int i = 0; i < 4; ++i)
        base[at + std::size_t(i)] = char((offset >> (8 * i)) & 0xFF);
    return qb(base);
}

} // namespace

// Qt Test runs each private slot as a test of its own, once per row where a slot with the same
// name and _data exists. The tests share no members, so each one builds its own archives and
// temporary folders.
class TestZipReader : public QObject
{
    Q_OBJECT

private slots:
    void rejectsNonArchives_data();
    void rejectsNonArchives();
    void refusesOverlappingEntries_data();
    void refusesOverlappingEntries();
    void findsEndRecord_data();
    void findsEndRecord();
    void lists_data();
    void lists();
    void listingMakesFreshIds();
    void walksTheWholeDirectory_data();
    void walksTheWholeDirectory();
    void refusesDamagedDirectories_data();
    void refusesDamagedDirectories();
    void findsTheDirectoryWhereItEnds_data();
    void findsTheDirectoryWhereItEnds();
    void extracts_data();
    void extracts();
    void extractionCreatesFoldersAndReplaces();
    void failedExtractionLeavesNoFile();
    void extractionRunKeepsGoingAfterAFailure();
    void deflateBombStaysSmall_data();
    void deflateBombStaysSmall();
    void tellsUnsafeNames_data();
    void tellsUnsafeNames();
    void opensFiles();
    void refusesWhatIsNotAFile_data();
    void refusesWhatIsNotAFile();
    void readsOnlyItsOwnErrors_data();
    void readsOnlyItsOwnErrors();
};

// Every row lacks an end record the reader can accept: it is missing, cut, does not fit the end of
// the data, or holds a marker that defers to ZIP64.
void TestZipReader::rejectsNonArchives_data()
{
    QTest::addColumn<QByteArray>("data");
    const QByteArray good = archive({stored("a.pes")});
    QTest::newRow("empty file") << QByteArray();
    // An end record is 22 bytes, so this is the longest input that is still too short to hold one.
    QTest::newRow("21 bytes") << good.right(21);
    QTest::newRow("no end record") << QByteArray(4000, 'x');
    QTest::newRow("archive cut at its end") << good.left(good.size() - 5);
    // The comment has 2 bytes but 3 are stated, so the record would end one byte past the data.
    // The next row states 1 and leaves a byte over. A record counts only if its comment ends
    // exactly at the end of the archive.
    QTest::newRow("comment length past the end") << archive({stored("a.pes")}, opts([&](zt::Options &o) {
                                                                o.comment = "hi";
                                                                o.commentLength = 3;
                                                            }));
    QTest::newRow("comment length short of the end") << archive({stored("a.pes")}, opts([&](zt::Options &o) {
                                                                    o.comment = "hi";
                                                                    o.commentLength = 1;
                                                                }));
    // In ZIP64 archives 0xFFFF for the count and 0xFFFFFFFF for the offset mean that the real
    // value is in the ZIP64 record.
    QTest::newRow("zip64 entry count") << archive({stored("a.pes")}, opts([&](zt::Options &o) { o.count = 0xFFFF; }));
    QTest::newRow("zip64 directory offset")
        << archive({stored("a.pes")}, opts([&](zt::Options &o) { o.directoryOffset = 0xFFFFFFFF; }));
}

void TestZipReader::rejectsNonArchives()
{
    QFETCH(QByteArray, data);
    const auto reader = ZIPReader::fromData(data);
    QVERIFY(!reader);
    // The ZIP64 rows carry the same code as the others; only the sentence tells them apart.
    QCOMPARE(errorCode(reader.error()), int(ZIPReadError::notAZIPFile));
    // The ZIP64 form is named as such.
    const bool zip64 = QString::fromLatin1(QTest::currentDataTag()).startsWith(QLatin1String("zip64"));
    // The expected sentence is chosen by the start of the row's name, so a new ZIP64 row must have
    // a name that begins with zip64.
    QCOMPARE(reader.error().message,
             zip64 ? QStringLiteral("This archive is in the ZIP64 format, which is not supported.")
                   : QStringLiteral("The file is not a ZIP archive."));
}

// Entries whose bytes overlap let a tiny archive stand for any amount of data: refused on
// opening, whatever the entries hold.
void TestZipReader::refusesOverlappingEntries_data()
{
    QTest::addColumn<QByteArray>("data");
    std::vector<zt::Entry> same;
    for (const char *name : {"a.pes", "b.pes", "c.pes"}) {
        zt::Entry e = stored(name);
        // All three central headers point at the local header at offset 0, so each entry on its
        // own looks plausible and only a comparison between entries shows the overlap.
        e.localHeaderOffset = 0;
        same.push_back(e);
    }
    QTest::newRow("three entries over the same bytes") << qb(zt::build(same));
    zt::Entry first = stored("a.pes");
    // With a 30-byte local header and a 5-byte name this entry covers bytes 0 to 434, which is why
    // offset 100 for the second entry falls inside it.
    first.content = std::string(400, 'a');
    zt::Entry inside = stored("b.pes");
    inside.localHeaderOffset = 100; // within the first entry's data
    QTest::newRow("one entry inside another") << qb(zt::build({first, inside}));
}

void TestZipReader::refusesOverlappingEntries()
{
    QFETCH(QByteArray, data);
    const auto reader = ZIPReader::fromData(data);
    // Opening already fails. No caller gets as far as listing or extracting such an archive.
    QVERIFY(!reader);
    QCOMPARE(errorCode(reader.error()), int(ZIPReadError::corruptedArchive));
    QVERIFY(reader.error().message.contains(QLatin1String("share the same data")));
}

void TestZipReader::findsEndRecord_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QStringList>("expected");
    const QStringList one{QStringLiteral("a.pes|a.pes|")};
    QTest::newRow("comment up to the end")
        << archive({stored("a.pes")}, opts([&](zt::Options &o) { o.comment = std::string(1000, 'c'); })) << one;
    // The comment length is a 16-bit field, so 65,535 is its maximum. The end record then starts
    // 65,557 bytes before the end, the furthest back that a search for a valid one has to go.
    QTest::newRow("longest comment") << archive({stored("a.pes")},
                                                opts([&](zt::Options &o) { o.comment = std::string(0xFFFF, 'c'); }))
                                     << one;
    // A stray end signature in the comment whose own length does not reach the end is passed over.
    std::string stray = "PK\x05\x06" + std::string(16, '\0') + "\x05" + std::string(1, '\0') + "tail";
    // The stray record takes 22 bytes and states a comment of 5, but only the 4 bytes of tail
    // follow, so it misses the end by one byte and the real record before it is used.
    QTest::newRow("stray signature in comment")
        << archive({stored("a.pes")}, opts([&](zt::Options &o) { o.comment = stray; })) << one;
    QTest::newRow("stub before the archive")
        << archive({stored("a.pes")}, opts([&](zt::Options &o) { o.prefix = std::string(300, 's'); })) << one;
}

void TestZipReader::findsEndRecord()
{
    // A correct listing shows that the right end record was found, since the directory is reached
    // through it.
    QFETCH(QByteArray, data);
    QFETCH(QStringList, expected);
    QCOMPARE(listing(data, kPes), expected);
}

void TestZipReader::lists_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QStringList>("allowed");
    QTest::addColumn<QStringList>("expected");

    // The resource fork ._rose.pes has the wanted extension, so leaving it out takes a rule of its
    // own; .DS_Store and readme would fail the extension filter in any case.
    QTest::newRow("folders, resource forks and hidden files")
        << archive({stored("Designs/", ""), deflated("Designs/rose.pes"), stored("__MACOSX/Designs/._rose.pes"),
                    stored("Designs/.DS_Store"), stored("readme")})
        << kPes << QStringList{"Designs/rose.pes|rose.pes|Designs"};
    // Digits compare as numbers, so design2 comes before design10, and case does not matter. The
    // whole path is compared, which puts b/x.pes ahead of the designs even though its file name
    // starts with x.
    QTest::newRow("numeric, case-insensitive order")
        << archive({stored("design10.pes"), stored("rose.pes"), stored("Design2.pes"), stored("b/x.pes"),
                    stored("design1.pes")})
        << kPes
        << QStringList{"b/x.pes|x.pes|b", "design1.pes|design1.pes|", "Design2.pes|Design2.pes|",
                       "design10.pes|design10.pes|", "rose.pes|rose.pes|"};
    // The allowed extensions are given in lower case and match a.PES too. Only the part after the
    // last dot counts, so f.pes.zip is a zip, and neither a name without a dot nor one ending in a
    // dot has a usable extension.
    QTest::newRow("extension filter") << archive({stored("a.PES"), stored("b.dst"), stored("c.txt"), stored("d"),
                                                  stored("e."), stored("f.pes.zip")})
                                      << QStringList{"pes", "dst"} << QStringList{"a.PES|a.PES|", "b.dst|b.dst|"};
    // The filter compares extensions literally, so a star allows nothing here.
    QTest::newRow("star is no wildcard") << archive({stored("a.pes")}) << QStringList{"*"} << QStringList();
    // An archive without entries is valid: it opens and gives an empty list, not an error.
    QTest::newRow("empty archive") << qb(zt::emptyArchive()) << kPes << QStringList();
    QTest::newRow("only folders") << archive({stored("a/", ""), stored("a/b/", "")}) << kPes << QStringList();
    QTest::newRow("deep folders") << archive({deflated("a/b/c/rose.pes")}) << kPes
                                  << QStringList{"a/b/c/rose.pes|rose.pes|a/b/c"};

    const std::string utf8Name = "Blüte/Rosé.pes";
    // Flag 0x0800 (bit 11) says that the name is UTF-8. The next row keeps the bytes but not the
    // flag, and each byte then becomes one Latin-1 character.
    QTest::newRow("utf-8 name") << archive({with(stored(utf8Name), [](zt::Entry &e) { e.flags = 0x0800; })}) << kPes
                                << QStringList{QStringLiteral("Blüte/Rosé.pes|Rosé.pes|Blüte")};
    QTest::newRow("same bytes as latin-1")
        << archive({stored(utf8Name)}) << kPes
        << QStringList{QString::fromLatin1("Bl\xc3\xbcte/Ros\xc3\xa9.pes|Ros\xc3\xa9.pes|Bl\xc3\xbcte")};
    // A flagged name that is not valid UTF-8 drops only its own entry; the rest of the archive is
    // still listed.
    QTest::newRow("invalid utf-8 skipped")
        << archive({with(stored("\xff\xfe.pes"), [](zt::Entry &e) { e.flags = 0x0800; }), stored("ok.pes")}) << kPes
        << QStringList{"ok.pes|ok.pes|"};
    QTest::newRow("empty name skipped") << archive({stored(""), stored("ok.pes")}) << kPes
                                        << QStringList{"ok.pes|ok.pes|"};
    // A path is listed once however many entries have it. Which content it stands for is settled
    // on extraction, where the later one wins.
    QTest::newRow("duplicate name listed once")
        << archive({stored("a.pes", "first"), stored("a.pes", "second")}) << kPes << QStringList{"a.pes|a.pes|"};

    const std::vector<zt::Entry> three{stored("a.pes"), stored("b.pes"), stored("c.pes")};
    // The directory offset lies about 2 GiB into an archive of a few hundred bytes.
    QTest::newRow("directory offset past the end")
        << archive(three, opts([&](zt::Options &o) { o.directoryOffset = 0x7FFFFFFF; })) << kPes
        << QStringList{QStringLiteral("error: ") + kMisplaced};

    // Listing neither drops nor rewrites such names; telling them apart is left to
    // isSafeEntryPath, checked in tellsUnsafeNames. A backslash does not separate folders here, so
    // c\d.pes is one file name with no folder, and ./dot.pes shows an empty folder.
    QTest::newRow("unsafe names listed as stored")
        << archive({stored("../up.pes"), stored("/abs/root.pes"), stored("a/../../b.pes"), stored("c\\d.pes"),
                    stored("./dot.pes")})
        << kPes
        << QStringList{"../up.pes|up.pes|..", "./dot.pes|dot.pes|", "/abs/root.pes|root.pes|/abs",
                       "a/../../b.pes|b.pes|a/../..", "c\\d.pes|c\\d.pes|"};
}

void TestZipReader::lists()
{
    QFETCH(QByteArray, data);
    QFETCH(QStringList, allowed);
    QFETCH(QStringList, expected);
    QCOMPARE(listing(data, allowed), expected);
}

// The directory is walked to its recorded size, not read for as many headers as the 16-bit count
// says: a writer without ZIP64 lets that count wrap past 65,535, and reading only what it says
// would show part of the archive as if it were all of it.
void TestZipReader::walksTheWholeDirectory_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("listed"); // -1: refused
    QTest::addColumn<QString>("message");
    const auto many = [](int count, int stated) {
        // Only the count in the end record is replaced. The directory still holds a header for
        // each of the `count` entries.
        return qb(zt::manyEntries(count, opts([&](zt::Options &o) { o.count = std::uint16_t(stated); })));
    };
    // 200,000 - 3 × 65,536 = 3,392 is what a 16-bit field keeps. The archive is accepted because
    // the headers walked give the same remainder.
    QTest::newRow("200,000 entries, count wrapped") << many(200'000, 200'000 % 65'536) << 200'000 << QString();
    QTest::newRow("65,536 entries, count wrapped to 0") << many(65'536, 0) << 65'536 << QString();
    // 3,391 is not the remainder of 200,000, so the difference cannot come from wrapping and the
    // archive is refused.
    QTest::newRow("200,000 entries, count one short of the wrap")
        << many(200'000, 200'000 % 65'536 - 1) << -1
        << QStringLiteral("This archive is damaged: its directory holds 200000 entries, but the archive says it "
                          "holds 3391.");
    const std::vector<zt::Entry> five{stored("a.pes"), stored("b.pes"), stored("c.pes"), stored("d.pes"),
                                      stored("e.pes")};
    QTest::newRow("count below the headers")
        << archive(five, opts([&](zt::Options &o) { o.count = 3; })) << -1
        << QStringLiteral("This archive is damaged: its directory holds 5 entries, but the archive says it holds 3.");
    // A stated 0 fits an empty directory or an exact multiple of 65,536, as in the row above with
    // 65,536 entries, but not 5 headers.
    QTest::newRow("count 0 over headers") << archive(five, opts([&](zt::Options &o) { o.count = 0; })) << -1
                                          << QStringLiteral("This archive is damaged: its directory holds 5 "
                                                            "entries, but the archive says it holds 0.");
}

void TestZipReader::walksTheWholeDirectory()
{
    QFETCH(QByteArray, data);
    QFETCH(int, listed);
    QFETCH(QString, message);
    const auto reader = ZIPReader::fromData(data);
    if (listed < 0) {
        QVERIFY(!reader);
        QCOMPARE(errorCode(reader.error()), int(ZIPReadError::corruptedArchive));
        QCOMPARE(reader.error().message, message);
        return;
    }
    // The conditional keeps error() from being asked of a reader that did open.
    QVERIFY2(reader, qPrintable(reader ? QString() : reader.error().message));
    const QList<ZIPEntryItem> items = reader->entries(QSet<QString>(kPes.begin(), kPes.end()));
    QCOMPARE(items.size(), listed);
    // The last entry written is there: nothing after the wrap vanished.
    const QString last =
        QStringLiteral("Folder %1/design-%2.pes").arg((listed - 1) % 100).arg(listed - 1, 6, 10, QLatin1Char('0'));
    // Names number from 0 and the folder is the number modulo 100, so for 200,000 entries the last
    // is Folder 99/design-199999.pes. It is searched for, since sorting need not leave it at the
    // end of the list.
    QVERIFY(std::any_of(items.begin(), items.end(), [&](const ZIPEntryItem &i) { return i.relativePath == last; }));
}

// The directory walked is held against the end record: its count, its size and its end. An
// archive whose directory breaks off, runs past its size or holds another number of entries, and
// one with a second end record that could as well be its own, is refused with a sentence that
// says it is damaged: never listed in part, never read as an archive without designs. Sound
// archives with comments and stubs, and the ZIP64 records a streaming writer adds, list whole.
void TestZipReader::refusesDamagedDirectories_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("message"); // empty: listed whole

    constexpr int n = 100;
    const std::vector<zt::Entry> entries = designs(n);
    const std::string whole = zt::build(entries);
    // Gives the expected sentence after `walked` good headers. With none, the reader cannot tell a
    // broken directory from a wrong offset and uses the sentence for misplaced contents.
    const auto brokeAfter = [](int walked) {
        return walked == 0 ? kMisplaced
                           : QStringLiteral("This archive is damaged: its directory breaks off after %1 of its %2 "
                                            "entries.")
                                 .arg(walked)
                                 .arg(n);
    };
    // Used wherever two end records each have a claim, even when both say the same thing.
    const QString twoEnds =
        QStringLiteral("This archive is damaged: it has two endings, so what it holds cannot be told for certain.");

    // Covers the first header, the second, one in the middle and the last, as the first and last
    // have outcomes of their own. Making the name length of header 1 one too large, 15 for 14,
    // turns it into 61 bytes: it is still taken, and the walk breaks at the next, after 1 entry.
    // For the last header the extra byte passes the directory's end, so that header itself fails,
    // after 99.
    for (const int k : {1, 2, 4, n}) {
        QTest::addRow("header %d of %d: signature", k, n)
            << withHeader(whole, k, [](std::string &a, std::size_t at) { a[at + 3] = '\x07'; }) << brokeAfter(k - 1);
        // The header reaches one byte into the next, which is then not where the walk looks.
        QTest::addRow("header %d of %d: name one byte longer", k, n)
            << withHeader(whole, k, [](std::string &a, std::size_t at) { ++a[at + 28]; })
            << brokeAfter(k < n ? k : n - 1);
        // A comment length of 0xFFFF alone is more than the whole 6,000-byte directory, so the
        // header is rejected before it is counted.
        QTest::addRow("header %d of %d: comment past the directory", k, n)
            << withHeader(whole, k, [](std::string &a, std::size_t at) { a[at + 32] = a[at + 33] = '\xFF'; })
            << brokeAfter(k - 1);
        // Leaves 20 of the header's 60 bytes, so the signature is intact but the fields after it
        // run out. cutDirectory counts headers from 0, hence k - 1.
        QTest::addRow("header %d of %d: directory cut inside it", k, n)
            << cutDirectory(entries, k - 1, 20) << brokeAfter(k - 1);
    }
    // Here every header is sound and fills the directory exactly; only the number disagrees.
    QTest::newRow("count above the headers")
        << archive(designs(3), opts([](zt::Options &o) { o.count = 9; }))
        << QStringLiteral("This archive is damaged: its directory holds 3 entries, but the archive says it holds 9.");
    QTest::newRow("directory size one byte short") << withHeader(whole, 1, [](std::string &a, std::size_t) {
        // Turns 6,000 into 5,999 without a borrow, as the low byte is 0x70. Counting back from the
        // end record then no longer meets the recorded offset.
        --a[a.size() - 10]; // the end record's directory size, low byte (6,000 = 0x1770)
    }) << kMisplaced;

    // The archive has no comment, so its last 22 bytes are the end record.
    const std::string realEnd = whole.substr(whole.size() - 22);
    QTest::newRow("second end record appended, claiming nothing") << qb(whole + endRecord(0, 0, 0)) << twoEnds;
    // Both records describe the same directory, and the archive is refused all the same: the first
    // record is followed by 22 bytes it does not account for.
    QTest::newRow("second end record appended, a copy") << qb(whole + realEnd) << twoEnds;
    // Each end record with the longest comment: the first starts 131,114 bytes before the end.
    const zt::Options longComment = opts([](zt::Options &o) { o.comment = std::string(0xFFFF, 'c'); });
    QTest::newRow("second end record appended, both with the longest comment")
        << qb(zt::build(entries, longComment) + endRecord(0, 0, 0, 0xFFFF) + std::string(0xFFFF, 'd')) << twoEnds;
    const std::string fakeEmpty = endRecord(0, 0, 0);
    // The fake record states no comment and is the last thing in the real one's comment, so both
    // end exactly at the end of the archive and neither can be preferred.
    QTest::newRow("fake end record in the comment, claiming nothing")
        << archive(entries, opts([&](zt::Options &o) { o.comment = "x" + fakeEmpty; })) << twoEnds;
    const std::uint32_t directory = std::uint32_t(whole.find("PK\x01\x02"));
    // A more convincing fake: 60 bytes at the true directory offset are one complete header, so
    // believing it would list a single design out of 100. Its stated comment of 3 bytes is the
    // word end, which again reaches the end exactly.
    QTest::newRow("fake end record in the comment, claiming the first design")
        << archive(entries, opts([&](zt::Options &o) { o.comment = "note " + endRecord(1, 60, directory, 3) + "end"; }))
        << twoEnds;

    QTest::newRow("sound, 100 designs") << qb(whole) << QString();
    QTest::newRow("sound, with a comment")
        << archive(entries, opts([](zt::Options &o) { o.comment = "Roses 2024"; })) << QString();
    // The signature in the comment states 9 bytes and has 4 after it, so it has no claim to be the
    // end record and the archive stays readable.
    QTest::newRow("sound, an end signature in the comment that ends elsewhere")
        << archive(entries, opts([&](zt::Options &o) { o.comment = endRecord(0, 0, 0, 9) + "tail"; })) << QString();
    // Both the comment and the stub are about 64 KiB or more, so neither the end record nor the
    // directory is near an edge of the file.
    QTest::newRow("sound, the longest comment behind a 70,000-byte stub")
        << archive(entries, opts([](zt::Options &o) {
                       o.comment = std::string(0xFFFF, 'c');
                       o.prefix = std::string(70'000, 's');
                   }))
        << QString();
}

void TestZipReader::refusesDamagedDirectories()
{
    QFETCH(QByteArray, data);
    QFETCH(QString, message);
    QTemporaryDir dir;
    const std::vector<Result<ZIPReader>> readers = readBothWays(dir, data);
    // The bool is also the index into the readers: false is memory, true is the file.
    for (const bool fromFile : {false, true}) {
        const Result<ZIPReader> &reader = readers[fromFile];
        if (!message.isEmpty()) {
            QVERIFY2(!reader, fromFile ? "opened from the file" : "read from memory");
            QCOMPARE(errorCode(reader.error()), int(ZIPReadError::corruptedArchive));
            QCOMPARE(reader.error().message, message);
            continue;
        }
        QVERIFY2(reader, qPrintable(reader ? QString() : reader.error().message));
        const QList<ZIPEntryItem> items = reader->entries({QStringLiteral("pes")});
        // Every row with an empty message holds the 100 entries of designs(), so a sound row added
        // with another number would fail here.
        QCOMPARE(items.size(), 100);
        QCOMPARE(items.first().relativePath, QStringLiteral("design-001.pes"));
        QCOMPARE(items.last().relativePath, QStringLiteral("design-100.pes"));
    }
}

// The central directory ends where the end record starts. An archive behind other data (a
// self-extracting program) records offsets from its own start: it is read whole, each entry
// found that many bytes further on. A recorded offset that agrees with nothing is refused with
// the damage sentence, never taken for an empty archive.
void TestZipReader::findsTheDirectoryWhereItEnds_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<bool>("readWhole");

    // The recorded offset is 5,000 too small. The directory's true start is the end record's place
    // less the directory's size, and the difference between the two is what has to be added to
    // each entry's offset.
    QTest::newRow("5,000 bytes before the archive") << qb(behindData(5000)) << true;
    // The directory then lies before the file's last 64 KiB, which a file is read from first.
    QTest::newRow("100,000 bytes before the archive") << qb(behindData(100000)) << true;
    QTest::newRow("nothing before the archive") << qb(behindData(0)) << true;
    // The ZIP64 records stand between the directory and the end record, so here the directory ends
    // where they start.
    QTest::newRow("ZIP64 end record of a streaming writer") << streamedBehindData(0) << true;
    QTest::newRow("ZIP64 end record, 5,000 bytes before the archive") << streamedBehindData(5000) << true;

    const std::string plain = behindData(0);
    const std::uint32_t directory = std::uint32_t(plain.find("PK\x01\x02"));
    // In this row and the next two the recorded offset is larger than the directory's true start.
    // Data in front can only make it too small, so no amount of leading data explains it.
    QTest::newRow("offset past the end") << withDirectoryOffset(plain, std::uint32_t(plain.size() + 10)) << false;
    QTest::newRow("offset into the end record")
        << withDirectoryOffset(plain, std::uint32_t(plain.size() - 20)) << false;
    QTest::newRow("offset into the directory") << withDirectoryOffset(plain, directory + 10) << false;
    // Read as data before the archive, the entries would lie 1,000 bytes further than they are,
    // inside the 3,000 bytes of b.pes.
    QTest::newRow("offset into an entry") << withDirectoryOffset(plain, directory - 1000) << false;
    // Real leading data of 5,000 bytes with an offset lowered by 1,000 looks like 6,000 bytes in
    // front. The directory can still be found from its end, but no local headers are at the places
    // this gives.
    QTest::newRow("offset into an entry, data before the archive")
        << withDirectoryOffset(behindData(5000), directory - 1000) << false;
    std::string tooLarge = plain; // its directory said to be larger than the whole file
    // Sets the directory size, which starts 10 bytes before the end, to 0x10000000, or 268,435,456
    // bytes. Counting back by that much would go below the start of the file.
    for (int i = 0; i < 4; ++i)
        tooLarge[plain.size() - 10 + std::size_t(i)] = char(i == 3 ? 0x10 : 0);
    QTest::newRow("directory larger than the file") << qb(tooLarge) << false;
}

void TestZipReader::findsTheDirectoryWhereItEnds()
{
    QFETCH(QByteArray, data);
    QFETCH(bool, readWhole);
    QTemporaryDir dir;
    const std::vector<Result<ZIPReader>> readers = readBothWays(dir, data);
    for (const bool fromFile : {false, true}) {
        const Result<ZIPReader> &reader = readers[fromFile];
        if (!readWhole) {
            QVERIFY(!reader);
            QCOMPARE(errorCode(reader.error()), int(ZIPReadError::corruptedArchive));
            // Every refused row gives the same sentence, so a bad offset is never reported as a
            // missing ZIP format or as an empty archive.
            QCOMPARE(reader.error().message, kMisplaced);
            continue;
        }
        QVERIFY2(reader, qPrintable(reader ? QString() : reader.error().message));
        const QList<ZIPEntryItem> items = reader->entries({QStringLiteral("pes")});
        QStringList listed;
        for (const ZIPEntryItem &item : items)
            listed << describe(item);
        // The order ignores case, so Designs comes after c.pes.
        QCOMPARE(listed, (QStringList{"a.pes|a.pes|", "c.pes|c.pes|", "Designs/b.pes|b.pes|Designs"}));
        // Every entry's bytes are found where the shifted offsets say.
        const QString out = dir.filePath(fromFile ? QStringLiteral("from-file") : QStringLiteral("from-data"));
        const QList<QPair<QString, QByteArray>> contents{
            {"a.pes", "first"}, {"Designs/b.pes", QByteArray(3000, 'b')}, {"c.pes", "third"}};
        for (const auto &[entry, content] : contents) {
            // Listing reads only the directory, while extracting has to find each local header.
            // This is the step that fails if the shift is applied to the directory alone.
            const VoidResult extracted = reader->extract(entry, out + u'/' + entry);
            QVERIFY2(extracted, qPrintable(extracted ? QString() : extracted.error().message));
            QFile got(out + u'/' + entry);
            QVERIFY(got.open(QIODevice::ReadOnly));
            QCOMPARE(got.readAll(), content);
        }
    }
}

// Pins down what an item's identity is: each call to entries() gives new ids, and two items are
// equal only if their ids are too.
void TestZipReader::listingMakesFreshIds()
{
    const auto reader = ZIPReader::fromData(archive({stored("a.pes"), stored("b/c.pes")}));
    QVERIFY(reader);
    const auto first = reader->entries({QStringLiteral("pes")});
    const auto second = reader->entries({QStringLiteral("pes")});
    QCOMPARE(first.size(), 2);
    QCOMPARE(second.size(), 2);
    QVERIFY(!first[0].id.isNull());
    QVERIFY(first[0].id != first[1].id);
    QVERIFY(first[0].id != second[0].id);
    QVERIFY(!(first[0] == second[0]));
    // With the id copied over, the two items agree in everything, and so must be equal and have
    // equal hashes, as a QSet requires.
    ZIPEntryItem same = second[0];
    same.id = first[0].id;
    QVERIFY(same == first[0]);
    QCOMPARE(qHash(same), qHash(first[0]));

    // The ids of a large listing spread over a set's buckets, which the low bits of their hashes
    // pick: the sheet keeps its choice in such a set, and ids that crowd together make each lookup
    // walk the whole crowd.
    std::vector<zt::Entry> many;
    // 2,048 ids for the 2,048 values that the lowest 11 bits can take, about one per bucket on
    // average.
    for (int i = 0; i < 2048; ++i)
        many.push_back(stored(std::to_string(i) + ".pes"));
    const auto big = ZIPReader::fromData(archive(many));
    QVERIFY(big);
    QSet<size_t> buckets;
    for (const ZIPEntryItem &item : big->entries({QStringLiteral("pes")}))
        buckets.insert(qHash(item.id) & 2047);
    // Evenly spread hashes fill about 63% of the buckets, some 1,290 of 2,048, so 1,024 leaves
    // room for chance while ids that share their low bits fall far below it.
    QVERIFY2(buckets.size() >= 1024, qPrintable(QString::number(buckets.size())));
}

void TestZipReader::extracts_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("error");

    // About 800 scattered numbers in words and lines: long enough to be compressed in earnest, and
    // the same on each run, so the checksums are repeatable.
    std::string text = "Rose, 12 colours\n";
    for (int i = 0; i < 800; ++i)
        text += std::to_string(i * 7919 % 1009) + (i % 13 ? " " : "\n");
    // Adds one row; `path` is the entry to ask for, and `error` is kSuccess or the ZIPReadError
    // expected from extracting it, since all these archives open.
    const auto row = [](const char *name, const std::vector<zt::Entry> &entries, const QString &path,
                        const QByteArray &content,
                        int error) { QTest::newRow(name) << archive(entries) << path << content << error; };
    const QString a = QStringLiteral("a.pes");
    row("stored", {stored("a.pes", text)}, a, qb(text), kSuccess);
    row("deflated", {deflated("a.pes", text)}, a, qb(text), kSuccess);
    row("in a folder", {stored("x/", ""), deflated("x/y/a.pes", text)}, QStringLiteral("x/y/a.pes"), qb(text),
        kSuccess);
    // With a data descriptor the sizes and the checksum follow the data instead of standing in the
    // local header, so these two rows need them taken from the central directory or the
    // descriptor.
    row("deflated with data descriptor", {with(deflated("a.pes", text), [](zt::Entry &e) { e.dataDescriptor = true; })},
        a, qb(text), kSuccess);
    row("stored with data descriptor", {with(stored("a.pes", text), [](zt::Entry &e) { e.dataDescriptor = true; })}, a,
        qb(text), kSuccess);
    row("utf-8 name", {with(deflated("Grüße.pes", text), [](zt::Entry &e) { e.flags = 0x0800; })},
        QStringLiteral("Grüße.pes"), qb(text), kSuccess);
    row("extra fields skipped", {with(deflated("a.pes", text), [](zt::Entry &e) { e.extra = std::string(9, 'e'); })}, a,
        qb(text), kSuccess);
    row("second of two", {stored("b.pes", "bee"), deflated("a.pes", text)}, a, qb(text), kSuccess);
    // The opposite of a first match: the entry that comes later in the directory provides the
    // content.
    row("later duplicate wins", {stored("a.pes", "first"), stored("a.pes", "second")}, a, "second", kSuccess);
    row("empty stored", {stored("a.pes", "")}, a, "", kSuccess);
    // 0 is the CRC-32 of no bytes, so the result is a valid empty file although the stream holds
    // more.
    row("stated size 0",
        {with(deflated("a.pes", text),
              [](zt::Entry &e) {
                  e.uncompressedSize = 0;
                  e.crc = 0;
              })},
        a, "", kSuccess);
    // The stated size limits what is written and the checksum covers those 10 bytes only, so the
    // extraction succeeds. The row further down that states 10 but keeps the checksum of the whole
    // text fails.
    row("cut to the stated size",
        {with(deflated("a.pes", text),
              [&](zt::Entry &e) {
                  e.uncompressedSize = 10;
                  e.crc = zt::crcOf(text.substr(0, 10));
              })},
        a, qb(text.substr(0, 10)), kSuccess);
    // A stated size of 1 MiB is an upper limit, not a promise: the shorter text is accepted
    // because its checksum is right.
    row("stated size larger than the data",
        {with(deflated("a.pes", text), [](zt::Entry &e) { e.uncompressedSize = 1u << 20; })}, a, qb(text), kSuccess);

    // Refused before anything is written, whatever the data holds.
    const int tooLarge = int(ZIPReadError::entryTooLarge);
    // One byte over 256 MiB. The entry itself is small and sound, so the refusal rests on the
    // stated size alone.
    row("stated size just over the cap",
        {with(stored("a.pes", text), [](zt::Entry &e) { e.uncompressedSize = (256u << 20) + 1; })}, a, {}, tooLarge);
    row("3 GiB stated, matching crc",
        {with(deflated("a.pes", text), [](zt::Entry &e) { e.uncompressedSize = 3u << 30; })}, a, {}, tooLarge);

    const int mismatch = int(ZIPReadError::checksumMismatch);
    row("wrong crc, stored", {with(stored("a.pes", text), [](zt::Entry &e) { e.crc = 1234; })}, a, {}, mismatch);
    row("wrong crc, deflated", {with(deflated("a.pes", text), [](zt::Entry &e) { e.crc = 1234; })}, a, {}, mismatch);
    row("stated size shorter than the data",
        {with(deflated("a.pes", text), [](zt::Entry &e) { e.uncompressedSize = 10; })}, a, {}, mismatch);
    // Half a stream still decodes to the beginning of the text. What came out is judged by its
    // checksum, so the error is a mismatch and not a failed decompression.
    row("deflate stream cut short",
        {with(deflated("a.pes", text),
              [&](zt::Entry &e) {
                  const std::string whole = zt::rawDeflate(text);
                  e.data = whole.substr(0, whole.size() / 2);
              })},
        a, {}, mismatch);

    const int corrupted = int(ZIPReadError::corruptedArchive);
    // 1u << 31 is an offset of 2 GiB, far outside the archive. It shows up on extraction; the
    // archive still opens.
    row("local header past the end",
        {with(stored("a.pes", text), [](zt::Entry &e) { e.localHeaderOffset = 1u << 31; })}, a, {}, corrupted);
    // Pointing at the central directory, which follows both entries: no overlap, no local header.
    const auto directoryStart = std::uint32_t(2 * 30 + 2 * 5 + 3 + text.size());
    // The directory starts after two local headers of 30 bytes, two names of 5, the 3 bytes of bee
    // and the text. The sum holds only while both entries are stored, with no extra field and no
    // data descriptor.
    row("no local signature",
        {stored("b.pes", "bee"),
         with(stored("a.pes", text), [directoryStart](zt::Entry &e) { e.localHeaderOffset = directoryStart; })},
        a, {}, corrupted);
    // The stated compressed size is close to 4 GiB, so adding it to an offset in 32 bits would
    // wrap round to a small number.
    row("data past the end", {with(stored("a.pes", text), [](zt::Entry &e) { e.compressedSize = 0xFFFFFFF0u; })}, a, {},
        corrupted);
    // Two faults at once fix the order of checks: the place of the local header is looked at
    // before the compression method.
    row("bad local header before method",
        {with(stored("a.pes", text),
              [](zt::Entry &e) {
                  e.method = 12;
                  e.localHeaderOffset = 1u << 31;
              })},
        a, {}, corrupted);

    // A first byte of 0xFF asks for deflate block type 3, which is reserved, so decoding fails at
    // once.
    row("not deflate", {with(deflated("a.pes", text), [](zt::Entry &e) { e.data = std::string(64, '\xff'); })}, a, {},
        int(ZIPReadError::decompressionFailed));
    // The stream is well formed but produces nothing, which is reported as a failed decompression
    // and not as an empty file.
    row("empty deflate stream", {with(deflated("a.pes", text), [](zt::Entry &e) { e.data = zt::rawDeflate(""); })}, a,
        {}, int(ZIPReadError::decompressionFailed));
    row("encrypted", {with(stored("a.pes", text), [](zt::Entry &e) { e.flags = 0x0001; })}, a, {},
        int(ZIPReadError::encrypted));
    // Encryption is reported ahead of the unknown method, so someone with such an archive learns
    // the reason that matters.
    row("encrypted before method",
        {with(stored("a.pes", text),
              [](zt::Entry &e) {
                  e.flags = 0x0001;
                  e.method = 12;
              })},
        a, {}, int(ZIPReadError::encrypted));
    row("method 12", {with(stored("a.pes", text), [](zt::Entry &e) { e.method = 12; })}, a, {},
        int(ZIPReadError::unsupportedCompression));
    // Paths are matched with case, unlike the extensions in a listing.
    row("no such entry", {stored("a.pes", text)}, QStringLiteral("A.pes"), {}, int(ZIPReadError::entryNotFound));
    // The archive has the folder entry x/, which x does not match, so a folder cannot be extracted
    // as if it were a file.
    row("folder entry", {stored("x/", ""), stored("x/a.pes")}, QStringLiteral("x"), {},
        int(ZIPReadError::entryNotFound));
}

void TestZipReader::extracts()
{
    QFETCH(QByteArray, data);
    QFETCH(QString, path);
    QFETCH(QByteArray, content);
    QFETCH(int, error);

    // The same archive from memory and read by range from a file.
    for (const bool fromFile : {false, true}) {
        // A new target folder for each pass, so the listing at the end of the loop sees only what
        // this extraction left. The archive file lies in another folder for the same reason.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QTemporaryDir archiveDir;
        const QString archivePath = archiveDir.filePath(QStringLiteral("a.zip"));
        QFile archiveFile(archivePath);
        QVERIFY(archiveFile.open(QIODevice::WriteOnly));
        archiveFile.write(data);
        archiveFile.close();
        const auto reader = fromFile ? ZIPReader::open(archivePath) : ZIPReader::fromData(data);
        // Even the archives with bad entries open, which shows that these faults affect an entry
        // and not the archive.
        QVERIFY(reader);
        const QString target = dir.filePath(QStringLiteral("out.pes"));
        const auto result = reader->extract(path, target);
        if (error == kSuccess) {
            QVERIFY2(result, qPrintable(result ? QString() : result.error().message));
            QFile file(target);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), content);
        } else {
            QVERIFY(!result);
            QCOMPARE(errorCode(result.error()), error);
            QVERIFY(!QFile::exists(target));
            // The sentence has to name the method number, since the code alone does not say which
            // method was used.
            if (error == int(ZIPReadError::unsupportedCompression))
                QVERIFY(result.error().message.contains(QStringLiteral("method 12")));
            // Each failure reads as a sentence of its own, not as an error code.
            QVERIFY2(!result.error().message.contains(QStringLiteral("ZIPReadError")) &&
                         result.error().message.endsWith(QLatin1Char('.')),
                     qPrintable(result.error().message));
        }
        // Hidden files are included, so a temporary working copy left behind after a success or a
        // failure would show up.
        QCOMPARE(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden),
                 error == kSuccess ? QStringList{QStringLiteral("out.pes")} : QStringList());
    }
}

void TestZipReader::extractionCreatesFoldersAndReplaces()
{
    const auto reader = ZIPReader::fromData(archive({deflated("a.pes", "alpha"), stored("b.pes", "beta")}));
    QVERIFY(reader);
    QTemporaryDir dir;
    // None of the three folders exists yet; extract has to create them all.
    const QString target = dir.filePath(QStringLiteral("new/deeper/still/out.pes"));
    QVERIFY(reader->extract(QStringLiteral("a.pes"), target));
    QFile first(target);
    QVERIFY(first.open(QIODevice::ReadOnly));
    QCOMPARE(first.readAll(), QByteArray("alpha"));
    first.close();

    // Extracting again to the same path replaces the file, and the content proves it: beta is
    // shorter than alpha, so leftover bytes would show.
    QVERIFY(reader->extract(QStringLiteral("b.pes"), target));
    QFile second(target);
    QVERIFY(second.open(QIODevice::ReadOnly));
    QCOMPARE(second.readAll(), QByteArray("beta"));

    // A folder that cannot be made is reported as a file error, not a ZIP error.
    QFile blocker(dir.filePath(QStringLiteral("blocker")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // blocker is a regular file, so no folder can be made beneath it, whatever rights the test
    // runs with.
    const auto blocked = reader->extract(QStringLiteral("a.pes"), dir.filePath(QStringLiteral("blocker/x/out.pes")));
    QVERIFY(!blocked);
    QCOMPARE(blocked.error().kind, Error::Kind::Io);
    // The error must stay outside the ZIP domain, so callers can tell a problem with the disk from
    // one with the archive.
    QVERIFY(!ZIPReader::readError(blocked.error()));

    // A folder in the destination's place is not replaced, and no working copy is left beside it.
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("taken/out.pes")));
    const auto taken = reader->extract(QStringLiteral("a.pes"), dir.filePath(QStringLiteral("taken/out.pes")));
    QVERIFY(!taken);
    QCOMPARE(taken.error().kind, Error::Kind::Io);
    QCOMPARE(
        QDir(dir.filePath(QStringLiteral("taken"))).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden),
        QStringList{QStringLiteral("out.pes")});
}

// One run over a file-backed archive, as an import makes it: a bad entry in the middle leaves no
// file and the entries after it still come out whole, large and small buffers alike, also once the
// archive's name is gone (the run holds the file open).
void TestZipReader::extractionRunKeepsGoingAfterAFailure()
{
    // 5 MiB is larger than any single buffer should be, and the 4 bytes of small come after it, so
    // a buffer reused between entries must not carry over old bytes.
    const std::string big(5 * 1024 * 1024, 'b'), small = "tiny";
    QTemporaryDir dir;
    const QString archivePath = dir.filePath(QStringLiteral("a.zip"));
    QFile file(archivePath);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Flipping one bit of the right checksum makes the entry fail only at the very end, after all
    // of its 5 MiB have been decoded.
    file.write(archive({stored("first.pes", "one"),
                        with(deflated("bad.pes", big), [&](zt::Entry &e) { e.crc = zt::crcOf(big) ^ 1; }),
                        deflated("big.pes", big), stored("small.pes", small)}));
    file.close();
    auto reader = ZIPReader::open(archivePath);
    QVERIFY(reader);
    const QString out = dir.filePath(QStringLiteral("out"));
    // The run is begun before the archive's name is removed and must not open the file by name
    // again afterwards.
    ZIPReader::Extraction run = reader->beginExtraction(out);
    QVERIFY(QFile::remove(archivePath));

    QVERIFY(run.extract(QStringLiteral("first.pes"), out + QStringLiteral("/1.pes")));
    const auto bad = run.extract(QStringLiteral("bad.pes"), out + QStringLiteral("/2.pes"));
    QVERIFY(!bad);
    QCOMPARE(errorCode(bad.error()), int(ZIPReadError::checksumMismatch));
    QVERIFY(run.extract(QStringLiteral("big.pes"), out + QStringLiteral("/3.pes")));
    QVERIFY(run.extract(QStringLiteral("small.pes"), out + QStringLiteral("/4.pes")));
    // Writes over the first design's file within the same run, so 1.pes holds tiny at the end.
    QVERIFY(run.extract(QStringLiteral("small.pes"), out + QStringLiteral("/1.pes"))); // replaces

    const auto read = [&](const char *name) {
        QFile f(out + QLatin1Char('/') + QLatin1String(name));
        // A file that cannot be opened gives a text that no entry has as its content, so the
        // comparison fails with a readable value.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(missing)");
    };
    // 2.pes is absent, which shows that the failed entry left neither its file nor a working copy.
    QCOMPARE(QDir(out).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden),
             (QStringList{QStringLiteral("1.pes"), QStringLiteral("3.pes"), QStringLiteral("4.pes")}));
    QCOMPARE(read("1.pes"), QByteArray::fromStdString(small));
    QCOMPARE(read("3.pes"), QByteArray::fromStdString(big));
    QCOMPARE(read("4.pes"), QByteArray::fromStdString(small));
}

void TestZipReader::failedExtractionLeavesNoFile()
{
    const std::string big(3 * 1024 * 1024, 'q'); // several decode chunks are written before the check
    const auto reader = ZIPReader::fromData(archive(
        {with(deflated("a.pes", big), [&](zt::Entry &e) { e.crc = zt::crcOf(big) ^ 1; }), stored("ok.pes", "fine")}));
    QVERIFY(reader);
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("out.pes"));
    // Puts a good file at the target first, so the failing extraction has something to destroy.
    QVERIFY(reader->extract(QStringLiteral("ok.pes"), target));

    // The data goes wrong only at the checksum, when most of it has been written. The target can
    // survive that only if the new bytes are kept elsewhere until the check has passed.
    const auto result = reader->extract(QStringLiteral("a.pes"), target);
    QVERIFY(!result);
    QCOMPARE(errorCode(result.error()), int(ZIPReadError::checksumMismatch));
    QFile file(target);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("fine")); // the earlier file is untouched
    QCOMPARE(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden),
             QStringList{QStringLiteral("out.pes")});
}

void TestZipReader::deflateBombStaysSmall_data()
{
    // The four rows vary what the archive claims about the same compressed data: the size, and
    // whether the checksum covers all of it or only the stated part.
    QTest::addColumn<quint32>("statedSize");
    QTest::addColumn<bool>("crcOfWhole");
    QTest::addColumn<qint64>("expectedSize"); // -1: fails its CRC check; -2: refused as too large

    // 8 MiB of zeros deflate to about 8 KB.
    constexpr qint64 whole = 8 * 1024 * 1024;
    QTest::newRow("stated 4 GiB, real 8 MiB") << quint32(0xFFFFFFFF) << true << qint64(-2);
    // 200 MiB is below the 256 MiB limit, so the entry is decoded, and the file ends up with the 8
    // MiB that are really there.
    QTest::newRow("stated 200 MiB, real 8 MiB") << quint32(200u << 20) << true << whole;
    // Decoding stops at 1 MiB, and the checksum of the first 1 MiB matches. With the checksum of
    // all 8 MiB, as in the next row, the same output fails.
    QTest::newRow("stated 1 MiB, crc of that") << quint32(1 << 20) << false << qint64(1 << 20);
    QTest::newRow("stated 1 MiB, crc of all") << quint32(1 << 20) << true << qint64(-1);
}

void TestZipReader::deflateBombStaysSmall()
{
    QFETCH(quint32, statedSize);
    QFETCH(bool, crcOfWhole);
    QFETCH(qint64, expectedSize);

    const std::string zeros(8 * 1024 * 1024, '\0');
    zt::Entry bomb = deflated("bomb.pes", zeros);
    // The compressed data is given directly, so the stated size and checksum can be set apart from
    // it.
    bomb.data = zt::rawDeflate(zeros, Z_BEST_COMPRESSION);
    bomb.uncompressedSize = statedSize;
    // substr stops at the end of the string, so a stated size beyond 8 MiB would give all of the
    // zeros.
    bomb.crc = zt::crcOf(crcOfWhole ? zeros : zeros.substr(0, statedSize));
    bomb.content.clear();
    const QByteArray data = archive({bomb});
    // Makes sure the archive really is tiny, since otherwise the memory limit below would prove
    // little.
    QVERIFY2(data.size() < 16 * 1024, QByteArray::number(data.size()).constData());

    const auto reader = ZIPReader::fromData(data);
    QVERIFY(reader);
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("bomb.pes"));
    // Cleared before tracking starts; the other way round, an allocation in between could be lost.
    g_largestAllocation = 0;
    g_trackAllocations = true;
    const auto result = reader->extract(QStringLiteral("bomb.pes"), target);
    // Switched off before anything is checked, so messages and file reads by the test are not
    // counted.
    g_trackAllocations = false;
    // The limit of 1 MiB is below both the stated 200 MiB and the real 8 MiB, so it catches a
    // buffer sized by the claim as well as one that collects the whole output.
    QVERIFY2(g_largestAllocation.load() <= 1024 * 1024, QByteArray::number(qulonglong(g_largestAllocation)));
    if (expectedSize < 0) {
        QVERIFY(!result);
        QCOMPARE(errorCode(result.error()),
                 int(expectedSize == -2 ? ZIPReadError::entryTooLarge : ZIPReadError::checksumMismatch));
        QVERIFY(!QFile::exists(target));
    } else {
        QVERIFY(result);
        QCOMPARE(QFileInfo(target).size(), expectedSize);
    }
}

// A path is unsafe if it could leave the destination folder or holds control characters that could
// disturb a display.
void TestZipReader::tellsUnsafeNames_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("safe");
    const auto row = [](const char *name, const QString &path, bool safe) { QTest::newRow(name) << path << safe; };
    row("plain", QStringLiteral("rose.pes"), true);
    row("folders", QStringLiteral("Designs/Flowers/rose.pes"), true);
    // Two dots are a parent folder only when they are a whole path component; within a name they
    // are ordinary characters.
    row("dots in names", QStringLiteral("a..b/..rose.pes"), true);
    row("unicode", QStringLiteral("Blüte/Rosé.pes"), true);
    row("parent", QStringLiteral("../rose.pes"), false);
    row("parent inside", QStringLiteral("a/../../rose.pes"), false);
    // The last component counts too, even though no file name follows it.
    row("parent at end", QStringLiteral("a/.."), false);
    row("absolute", QStringLiteral("/etc/rose.pes"), false);
    // Refused although listing treats a backslash as part of the name, because Windows takes it as
    // a separator.
    row("backslash", QStringLiteral("a\\rose.pes"), false);
    row("windows parent", QStringLiteral("..\\rose.pes"), false);
    row("line feed", QStringLiteral("rose\n.pes"), false);
    row("nul", QStringLiteral("rose") + QChar(0) + QStringLiteral(".pes"), false);
    row("escape", QStringLiteral("\x1b[31mrose.pes"), false);
    row("delete", QStringLiteral("rose\x7f.pes"), false);
    // A name without the UTF-8 flag is read as Latin-1, where byte 0x85 becomes the control
    // character U+0085.
    row("c1 control from latin-1", QString::fromLatin1("rose\x85.pes"), false);
    row("empty", QString(), false);
}

void TestZipReader::tellsUnsafeNames()
{
    QFETCH(QString, path);
    QFETCH(bool, safe);
    QCOMPARE(ZIPEntryItem::isSafeEntryPath(path), safe);
    // The other fields are left empty, so the member's answer must come from the path and agree
    // with the static check.
    QCOMPARE((ZIPEntryItem{QUuid(), {}, {}, path}.hasSafePath()), safe);
}

void TestZipReader::opensFiles()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("designs.zip"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The large entry puts the central directory before the file's last 64 KiB.
    const std::string large(200000, 'x');
    file.write(archive({stored("large.dst", large), deflated("Designs/rose.pes", "petals")}));
    file.close();

    const auto reader = ZIPReader::open(path);
    QVERIFY(reader);
    const auto items = reader->entries({QStringLiteral("pes"), QStringLiteral("dst")});
    // Both extensions are asked for, so the large entry and the one after it have to be found.
    QCOMPARE(items.size(), 2);
    for (const auto &item : items)
        QVERIFY(reader->extract(item.relativePath, dir.filePath(item.relativePath)));
    QCOMPARE(QFileInfo(dir.filePath(QStringLiteral("large.dst"))).size(), qint64(large.size()));

    const auto missing = ZIPReader::open(dir.filePath(QStringLiteral("missing.zip")));
    QVERIFY(!missing);
    QCOMPARE(missing.error().kind, Error::Kind::Io);
    // The message names the file, so someone who opened several can tell which one failed.
    QVERIFY(missing.error().message.contains(QStringLiteral("missing.zip")));
    QVERIFY(!ZIPReader::readError(missing.error()));
}

void TestZipReader::refusesWhatIsNotAFile_data()
{
    // The rows come from shared test support, and their kind column is what makeNotARegularFile
    // uses to create the object.
    test::addNotARegularFileRows();
}

// Named like an archive but no regular file: refused at once, never waited on or read endlessly.
void TestZipReader::refusesWhatIsNotAFile()
{
    QFETCH(QString, kind);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("designs.zip"));
    // The object has to exist before the reader is called, or the refusal would be that of a
    // missing file.
    QVERIFY(test::makeNotARegularFile(path, kind));
    const auto reader = ZIPReader::open(path);
    QVERIFY(!reader);
    QCOMPARE(reader.error().kind, Error::Kind::Io);
    // The message gives the file name without its folder.
    QCOMPARE(reader.error().message, QStringLiteral("The file “designs.zip” couldn’t be opened: Not a regular file"));
}

// A code means something only in its domain: an adapter or flashing error with the same number
// as a ZIPReadError is not a ZIP error.
void TestZipReader::readsOnlyItsOwnErrors_data()
{
    QTest::addColumn<Error>("error");
    QTest::addColumn<int>("expected");
    // Code 0 is also the number of unsupportedCompression, so comparing numbers alone would take
    // this for a ZIP error.
    QTest::newRow("adapter decoding error (code 0)") << LoomAPIClientError::decodingFailed() << -2;
    QTest::newRow("adapter status 0") << LoomAPIClientError::httpError(0, QStringLiteral("Saving failed.")) << -2;
    QTest::newRow("invalid response") << LoomAPIClientError::invalidResponse() << -2;
    QTest::newRow("flashing decoding code 3")
        << Error(Error::Domain::Flashing, Error::Kind::Decoding, QStringLiteral("x"), 3) << -2;
    QTest::newRow("plain decoding error") << Error(Error::Kind::Decoding, QStringLiteral("x")) << -2;
    // Uses an error made by the reader itself, so the row also covers that the reader sets its own
    // domain.
    QTest::newRow("not a ZIP file") << ZIPReader::fromData(QByteArray("plain text")).error()
                                    << int(ZIPReadError::notAZIPFile);
    // The counterpart to the rows above: the same code 0, now in the ZIP domain, is recognised.
    QTest::newRow("unsupported compression") << Error(Error::Domain::Zip, Error::Kind::Decoding, QStringLiteral("x"), 0)
                                             << int(ZIPReadError::unsupportedCompression);
}

void TestZipReader::readsOnlyItsOwnErrors()
{
    QFETCH(Error, error);
    QFETCH(int, expected);
    QCOMPARE(errorCode(error), expected);
}

// Runs the tests with a QCoreApplication, so no display is needed. The moc output is included
// after it because the class with Q_OBJECT is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(TestZipReader)
#include "tst_transfer_zipreader.moc"
