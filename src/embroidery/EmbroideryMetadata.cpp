/*
 * Sums up a decoded design (name, counts, size, colours, date) and converts that summary to and
 * from JSON. extract() fills in what the decoded pattern shows first, then hands the same object
 * to the header reader of the format, which can add only a name or a date. A header that is too
 * short or malformed adds nothing. The remaining functions reduce colour lists to those that
 * differ visibly in value, and turn date text into a time in the local zone.
 */
#include "EmbroideryMetadata.h"

#include "JsonValue.h"
#include "TextDecoding.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <ctime>

namespace loomcast {

namespace {

// Sum of the three channel differences, from 0 to 765: (10,20,30) and (12,20,25) are 2 + 0 + 5 = 7
// apart.
int colorDistance(const EmbColor &a, const EmbColor &b)
{
    return std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b);
}

// Reads a fixed-width field. A leading sign is refused, so "+123" cannot pass as a four-character
// year. `at` must lie within the text, because substr() throws beyond its end; parseLocal() is
// therefore given at least 8 characters, or 14 with a time.
std::optional<int> digits(std::string_view text, std::size_t at, std::size_t count)
{
    const auto v = parseDecimal(text.substr(at, count));
    if (!v || text[at] == '+' || text[at] == '-')
        return std::nullopt;
    return static_cast<int>(*v);
}

bool isLeapYear(int y)
{
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// Parses "yyyyMMdd" and, when withTime, "HHmmss" after it; the fields must form a real date and time.
std::optional<EmbroideryMetadata::Date> parseLocal(std::string_view text, bool withTime)
{
    const auto year = digits(text, 0, 4), month = digits(text, 4, 2), day = digits(text, 6, 2);
    // The month has to be checked before it is used as an index into monthDays.
    if (!year || !month || !day || *month < 1 || *month > 12 || *day < 1)
        return std::nullopt;
    static constexpr int monthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // February 2024 gets 28 + 1 = 29 days, February 1900 stays at 28. Without this check mktime()
    // would quietly turn 30 February into a day in March.
    const int daysInMonth = monthDays[*month - 1] + (*month == 2 && isLeapYear(*year) ? 1 : 0);
    if (*day > daysInMonth)
        return std::nullopt;
    std::tm tm{};
    // std::tm counts years from 1900 and months from 0: "20240315" becomes 124, 2, 15.
    tm.tm_year = *year - 1900;
    tm.tm_mon = *month - 1;
    tm.tm_mday = *day;
    if (withTime) {
        const auto hour = digits(text, 8, 2), minute = digits(text, 10, 2), second = digits(text, 12, 2);
        if (!hour || !minute || !second || *hour > 23 || *minute > 59 || *second > 59)
            return std::nullopt;
        tm.tm_hour = *hour;
        tm.tm_min = *minute;
        tm.tm_sec = *second;
    }
    tm.tm_isdst = -1; // local time zone, with its summer time as it applies on that day
    const std::time_t t = std::mktime(&tm);
    // -1 is the error value of mktime(), but also a real time, the last second of 31 December 1969
    // UTC, so it is accepted for that day.
    if (t == std::time_t(-1) && !(tm.tm_year == 69 && tm.tm_mon == 11 && tm.tm_mday == 31))
        return std::nullopt;
    // The clock counts finer than seconds: years far from 1970 (before 1678 or after 2261 with
    // nanoseconds) do not fit it.
    using Clock = std::chrono::system_clock;
    constexpr auto limit = std::chrono::duration_cast<std::chrono::seconds>(Clock::duration::max()).count();
    if (t > limit || t < -limit)
        return std::nullopt;
    return Clock::from_time_t(t);
}

} // namespace

namespace {

// Seconds between 1 January 1970 and 1 January 2001, both 00:00 UTC.
constexpr double referenceDateOffset = 978307200.0;

} // namespace

// The two optional members are left out when absent. The name can end with a comma because
// stitchCount always follows it.
std::string EmbroideryMetadata::toJson() const
{
    std::string out = "{";
    if (designName)
        out += "\"designName\":" + JsonValue::quote(*designName) + ",";
    out += "\"stitchCount\":" + std::to_string(stitchCount) + ",\"colorCount\":" + std::to_string(colorCount) +
           ",\"widthMM\":" + JsonValue::number(widthMM) + ",\"heightMM\":" + JsonValue::number(heightMM);
    if (createdDate) {
        const double seconds = std::chrono::duration<double>(createdDate->time_since_epoch()).count();
        // Stored dates count from 2001, not 1970: 2 January 2001, 00:00 UTC, is 978393600 -
        // 978307200 = 86400. fromJson() adds the same offset back, so both must change together.
        out += ",\"createdDate\":" + JsonValue::number(seconds - referenceDateOffset);
    }
    out += ",\"threadColors\":[";
    for (std::size_t i = 0; i < threadColors.size(); ++i)
        out += (i ? "," : "") + loomcast::toJson(threadColors[i]);
    return out + "]}";
}

// Gives a complete summary or none: one missing required member, wrong type or bad colour rejects
// the document. The name and the date may be absent or null, but a value of another type there
// also rejects it.
std::optional<EmbroideryMetadata> EmbroideryMetadata::fromJson(std::string_view json)
{
    const auto doc = JsonValue::parse(json);
    if (!doc || !doc->object())
        return std::nullopt;
    EmbroideryMetadata m;
    const auto required = [&](const char *key) { return doc->member(key); };
    const JsonValue *stitches = required("stitchCount"), *colors = required("colorCount"), *width = required("widthMM"),
                    *height = required("heightMM"), *list = required("threadColors");
    if (!stitches || !colors || !width || !height || !list || !width->number() || !height->number() || !list->array())
        return std::nullopt;
    // Within 2^53 either side of zero a double holds every whole number exactly.
    constexpr long long limit = 1LL << 53;
    const auto stitchCount = stitches->integer(-limit, limit), colorCount = colors->integer(-limit, limit);
    if (!stitchCount || !colorCount)
        return std::nullopt;
    m.stitchCount = *stitchCount;
    m.colorCount = *colorCount;
    m.widthMM = static_cast<float>(*width->number());
    m.heightMM = static_cast<float>(*height->number());
    for (const JsonValue &c : *list->array()) {
        const auto color = embColorFromJson(c);
        if (!color)
            return std::nullopt;
        m.threadColors.push_back(*color);
    }
    if (const JsonValue *name = doc->member("designName"); name && !name->isNull()) {
        if (!name->string())
            return std::nullopt;
        m.designName = *name->string();
    }
    if (const JsonValue *date = doc->member("createdDate"); date && !date->isNull()) {
        const double *seconds = date->number();
        // Dates beyond +-10,000 years cannot be a design's creation date.
        if (!seconds || std::abs(*seconds) > 3.2e11)
            return std::nullopt;
        const auto since1970 = std::chrono::duration<double>(*seconds + referenceDateOffset);
        m.createdDate = Date(std::chrono::duration_cast<Date::duration>(since1970));
    }
    return m;
}

// Compares each colour with those already kept, not with dropped ones, so order matters. If A is
// close to B and B to C, but A is not close to C, then A, B, C keeps A and C, while B, A, C keeps
// only B. A distance equal to the threshold counts as distinct.
std::vector<EmbColor> EmbroideryMetadata::distinctColors(const std::vector<EmbColor> &colors)
{
    std::vector<EmbColor> kept;
    for (const EmbColor &c : colors) {
        const bool distinct = std::all_of(
            kept.begin(), kept.end(), [&](const EmbColor &k) { return colorDistance(k, c) >= distinctColorDistance; });
        if (distinct)
            kept.push_back(c);
    }
    return kept;
}

// Threads whose description contains "applique", in any letter case, are left out before
// near-equal colours are merged; a thread without a description stays.
std::vector<EmbColor> EmbroideryMetadata::threadListColors(const std::vector<InfReader::InfThread> &threads)
{
    std::vector<EmbColor> colors;
    for (const InfReader::InfThread &t : threads) {
        if (t.description) {
            std::string lower = *t.description;
            // std::tolower() is undefined for negative values, so each char goes in as unsigned
            // char.
            std::transform(lower.begin(), lower.end(), lower.begin(),
                           [](unsigned char c) { return char(std::tolower(c)); });
            if (lower.find("applique") != std::string::npos)
                continue;
        }
        colors.push_back(t.color);
    }
    return distinctColors(colors);
}

// The first block needs no colour change: two changes make three blocks, and a pattern without
// stitches still counts as one.
std::int64_t EmbroideryMetadata::colorBlocks(const EmbPattern &pattern)
{
    return 1 + std::count_if(pattern.stitches.begin(), pattern.stitches.end(),
                             [](const Stitch &s) { return s.flags.contains(StitchFlags::colorChange); });
}

// Cuts off threads that no block uses: ten threads and two colour changes leave the first three.
// The minimum also keeps the end iterator inside a list shorter than the block count.
std::vector<EmbColor> EmbroideryMetadata::sewnColors(const EmbPattern &pattern)
{
    const auto sewn = std::min<std::size_t>(pattern.threadColors.size(), std::size_t(colorBlocks(pattern)));
    return {pattern.threadColors.begin(), pattern.threadColors.begin() + std::ptrdiff_t(sewn)};
}

EmbroideryMetadata EmbroideryMetadata::extract(ByteView data, std::string_view format, const EmbPattern &pattern)
{
    EmbroideryMetadata m;
    // Colour-change records count as stitches unless they are also marked as jump or end.
    m.stitchCount = std::count_if(pattern.stitches.begin(), pattern.stitches.end(), [](const Stitch &s) {
        return s.flags.isDisjoint(StitchFlags::jump | StitchFlags::end);
    });
    // Pattern lengths are in 0.1 mm, so 1000 becomes 100 mm. A size the reader took from the
    // header goes before the measured bounds.
    m.widthMM = pattern.headerWidth.value_or(pattern.maxX - pattern.minX) / 10;
    m.heightMM = pattern.headerHeight.value_or(pattern.maxY - pattern.minY) / 10;

    // The count follows the merged list, so it can be lower than the number of blocks. A DST
    // design without thread colours gets no colour count here.
    if (!pattern.threadColors.empty()) {
        m.threadColors = distinctColors(sewnColors(pattern));
        m.colorCount = static_cast<std::int64_t>(m.threadColors.size());
    } else if (format != "dst") {
        m.colorCount = colorBlocks(pattern);
    }

    // The counts a header states are never shown in place of what was decoded: a header may
    // claim any number, and the picture beside the summary shows the stitches that are there.
    if (format == "dst") {
        readDstHeader(data, m);
    } else if (format == "pes") {
        readPesHeader(data, m);
    } else if (format == "jef") {
        readJefHeader(data, m);
    } else if (format == "hus") {
        // One thread per colour block, near-equal ones too, however long the header says the
        // colour list is. The colours themselves are not listed.
        m.colorCount = colorBlocks(pattern);
        m.threadColors.clear();
    }
    return m;
}

// Walks the fields of the first 512 bytes, each two key characters, a colon and a value ended by a
// carriage return or a zero byte: "LA:Rose" names the design Rose. A later LA field replaces the
// name from an earlier one.
void EmbroideryMetadata::readDstHeader(ByteView data, EmbroideryMetadata &metadata)
{
    if (data.size() < 3)
        return;
    const ByteView range = data.first(std::min<std::size_t>(data.size(), 512));
    const std::size_t end = range.size();
    std::size_t p = 0;
    // p never passes end, so this unsigned difference cannot wrap around.
    while (end - p >= 3) {
        // No field starts here: resume after the next carriage return, or stop if there is none.
        if (range[p + 2] != ':') {
            const auto cr = std::find(range.begin() + std::ptrdiff_t(p), range.end(), std::uint8_t{0x0D});
            if (cr == range.end())
                break;
            p = std::size_t(cr - range.begin()) + 1;
            continue;
        }
        const std::string key{char(range[p]), char(range[p + 1])};
        std::size_t stop = p + 3;
        while (stop < end && range[stop] != 0x0D && range[stop] != 0)
            ++stop;
        const ByteView valueBytes = range.subspan(p + 3, stop - (p + 3));
        // Moves on before the value is judged, so that each `continue` below starts at the next
        // field instead of looping on this one.
        p = stop < end ? stop + 1 : end;
        if (!isAscii(valueBytes))
            continue;
        const std::string raw(valueBytes.begin(), valueBytes.end());
        // The view points into raw, which is why the name is stored as a copy.
        const std::string_view value = trimBlanks(raw);
        if (value.empty())
            continue;
        if (key == "LA") {
            std::string lower(value);
            std::transform(lower.begin(), lower.end(), lower.begin(),
                           [](unsigned char c) { return char(std::tolower(c)); });
            // Placeholder names, "noname..." in any letter case or exactly six asterisks, leave
            // the design unnamed.
            if (!lower.starts_with("noname") && value != "******")
                metadata.designName = std::string(value);
        }
        // "ST" states a stitch count: the decoded count stands.
    }
}

void EmbroideryMetadata::readPesHeader(ByteView data, EmbroideryMetadata &metadata)
{
    if (data.size() < 48)
        return;
    const ByteView magic = data.first(8);
    if (!isAscii(magic) || magic[0] != '#' || magic[1] != 'P' || magic[2] != 'E' || magic[3] != 'S')
        return;
    const auto version = parseDecimal(std::string(magic.begin() + 4, magic.end()));
    // The four characters after "#PES" are the version: "0060" gives 60 and goes on, "0001" gives
    // 1 and stops without a name.
    if (!version || *version < 50)
        return;
    // Byte 16 holds the name's length and the name follows it. The 48 bytes checked above cover
    // names up to 31 bytes; a longer one, up to 255, needs the second size check.
    const std::size_t n = data[16];
    if (n == 0 || data.size() < 17 + n)
        return;
    if (const auto text = decodeUtf8(data.subspan(17, n))) {
        std::string name = trimWhitespace(*text);
        if (!name.empty())
            metadata.designName = std::move(name);
    }
}

// The date text takes the 16 bytes from offset 8. Zero bytes are dropped wherever they stand, so
// "20240315" padded with eight zeros becomes 8 characters. A single byte outside ASCII discards
// the whole field.
void EmbroideryMetadata::readJefHeader(ByteView data, EmbroideryMetadata &metadata)
{
    if (data.size() < 32)
        return;
    std::string date;
    bool ascii = true;
    for (std::uint8_t b : data.subspan(8, 16)) {
        if (b == 0)
            continue;
        ascii = ascii && b < 0x80;
        date.push_back(char(b));
    }
    if (ascii) {
        date = trimWhitespace(date);
        if (date.size() >= 8)
            metadata.createdDate = parseJefDate(date);
    }
    // The colour count at 24 and the stitch count at 28 are what the header claims: the counts
    // decoded from the design stand.
}

// Falls back to the day alone when the time is unusable: "20240315250000" fails on hour 25 and
// gives 15 March 2024, 00:00 local time. Characters after the fourteenth are ignored.
std::optional<EmbroideryMetadata::Date> EmbroideryMetadata::parseJefDate(std::string_view text)
{
    if (text.size() >= 14) {
        if (const auto d = parseLocal(text.substr(0, 14), true))
            return d;
    }
    if (text.size() >= 8)
        return parseLocal(text.substr(0, 8), false);
    return std::nullopt;
}

} // namespace loomcast
