// Every reader over every fixture cut at every length, over seeded random buffers and over large
// hostile inputs: no crash, no hang, and memory in proportion to the input. A watchdog thread ends
// the test if any reader stops making progress.
#include "embroidery/EmbroideryMetadata.h"
#include "embroidery/Formats.h"
#include "embroidery/InfReader.h"
#include "support/embroidery/EmbTestHelpers.h"

#include <QTest>

#include <atomic>
#include <cmath>
#include <thread>

using namespace loomcast;
using namespace loomcast::fixtures;

namespace {

// Aborts the process when `seconds` pass without the test finishing.
class Watchdog
{
public:
    explicit Watchdog(int seconds)
        : m_thread([this, seconds] {
              for (int i = 0; i < seconds * 10 && !m_done; ++i)
                  std::this_thread::sleep_for(std::chrono::milliseconds(100));
              if (!m_done) {
                  std::fprintf(stderr, "watchdog: a reader did not finish in %d s\n", seconds);
                  std::abort();
              }
          })
    {
    }
    ~Watchdog()
    {
        m_done = true;
        m_thread.join();
    }

private:
    std::atomic<bool> m_done{false};
    std::thread m_thread;
};

struct Fixture
{
    const char *format;
    Bytes bytes;
};

std::vector<Fixture> allFixtures()
{
    const EmbPattern design = generatedDesign(120, 3, 11);
    const Bytes pec = pecSection(hex("03 0D 44"), hex("0A 76 91 00 05 A0 01 91 00 8F FF 00 FE B0 02 05 05 FF 00"));
    return {
        {"dst", encodeDst(design)},
        {"dst", dstFile(hex("01 00 03 00 01 03 00 00 F3"), "LA:Rose   \rST:  12\r")},
        {"exp", encodeExp(design)},
        {"jef", encodeJef(design)},
        {"sew", encodeSew(design)},
        {"pes", pesFile("#PES0001", {}, pec)},
        {"pes", pesFile("#PES0060", pesHeaderBody("#PES0060", "Leaf", {EmbColor(1, 2, 3), EmbColor(4, 5, 6)}), pec)},
        {"pes", pesFile("#PES0100", pesHeaderBody("#PES0100", "Leaf", {EmbColor(1, 2, 3)}), pec)},
        {"inf", infFile(2, concat({infRecord(16, EmbColor(10, 20, 30), ascii("Red")), infRecord(9, {}, {})}))},
    };
}

// Decodes `data` as `format` and checks the result is in proportion to the input.
void decodeChecked(std::string_view format, ByteView data)
{
    if (format == "inf") {
        QVERIFY(InfReader::read(data).size() <= InfReader::maxThreads);
        return;
    }
    const EmbPattern p = readPattern(format, data);
    QVERIFY2(p.stitches.size() <= data.size() + 1, "more stitches than bytes");
    QVERIFY(p.threadColors.size() <= 256 + data.size());
    for (const Stitch &s : p.stitches)
        QVERIFY(std::isfinite(s.x) && std::isfinite(s.y));
    if (p.stitches.size() >= 2)
        (void)EmbroideryMetadata::extract(data, format, p);
}

const char *const myFormats[] = {"dst", "pes", "jef", "sew", "exp", "inf"};

} // namespace

class TestRobustness : public QObject
{
    Q_OBJECT

private slots:
    void everyTruncation()
    {
        Watchdog watchdog(60);
        for (const Fixture &f : allFixtures()) {
            for (std::size_t n = 0; n <= f.bytes.size(); ++n) {
                decodeChecked(f.format, ByteView(f.bytes).first(n));
                if (QTest::currentTestFailed())
                    QFAIL(qPrintable(QStringLiteral("%1 cut at %2").arg(f.format).arg(n)));
            }
        }
    }

    void seededRandomBuffers()
    {
        Watchdog watchdog(60);
        for (std::uint32_t seed = 1; seed <= 300; ++seed) {
            Bytes noise = randomBytes(seed * 37 % 9000, seed);
            for (const char *format : myFormats) {
                decodeChecked(format, noise);
                // The same noise behind a valid magic reaches the deeper code.
                if (std::string_view(format) == "dst" && noise.size() > 3)
                    std::copy_n("LA:", 3, noise.begin());
                if (std::string_view(format) == "pes" && noise.size() > 8)
                    std::copy_n("#PES0060", 8, noise.begin());
                decodeChecked(format, noise);
            }
        }
    }

    // Large hostile inputs finish quickly (generous limits: this catches quadratic work, not speed).
    void hostileMegabyte_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<Bytes>("file");
        const std::size_t mb = 1 << 20;
        QTest::newRow("dst noise") << "dst" << concat({ascii("LA:"), randomBytes(mb, 1)});
        QTest::newRow("pes huge counts") << "pes" << concat({ascii("#PES0060"), hex("0C 00 00 00"), Bytes(mb, 0xFF)});
        QTest::newRow("pes colour changes")
            << "pes" << concat({pesFile("#PES0001", {}, pecSection(hex("00"), {})), [&] {
                                    Bytes b;
                                    for (std::size_t i = 0; i < mb / 3; ++i)
                                        b.insert(b.end(), {0xFE, 0xB0, 0x02});
                                    return b;
                                }()});
        QTest::newRow("jef huge stitch count") << "jef" << jefFile({1}, INT32_MAX, randomBytes(mb, 2));
        QTest::newRow("sew noise") << "sew" << sewFile({1}, randomBytes(mb, 3), 256);
        QTest::newRow("exp trims") << "exp" << [&] {
            Bytes b;
            for (std::size_t i = 0; i < mb / 2; ++i)
                b.insert(b.end(), {0x80, 0x80});
            return b;
        }();
        QTest::newRow("inf all records") << "inf" << infFile(256, Bytes(mb, 0x07));
    }
    void hostileMegabyte()
    {
        QFETCH(QString, format);
        QFETCH(Bytes, file);
        Watchdog watchdog(30); // a decoder that loops for ever fails here, not at the ctest timeout
        // What a megabyte may decode to is bounded (stitches, colours, finite points): the
        // decoder's limits held. How fast it decodes is for the benchmarks, not this machine.
        decodeChecked(format.toStdString(), file);
    }
};

QTEST_APPLESS_MAIN(TestRobustness)
#include "tst_robustness.moc"
