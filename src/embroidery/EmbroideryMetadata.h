#pragma once

#include "ByteCursor.h"
#include "EmbPattern.h"
#include "InfReader.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace loomcast {

// The short summary of a design shown next to its preview and kept in the preview cache.
struct EmbroideryMetadata
{
    using Date = std::chrono::system_clock::time_point;

    std::optional<std::string> designName;
    std::int64_t stitchCount = 0;
    std::int64_t colorCount = 0;
    float widthMM = 0;
    float heightMM = 0;
    std::optional<Date> createdDate;
    std::vector<EmbColor> threadColors;

    friend bool operator==(const EmbroideryMetadata &, const EmbroideryMetadata &) = default;

    // Colours closer than this (sum of channel differences) count as the same thread.
    static constexpr int distinctColorDistance = 25;

    // The colours in order, each dropped when a colour kept before it is closer than
    // `distinctColorDistance`: the first of a group of near-equal colours stays.
    static std::vector<EmbColor> distinctColors(const std::vector<EmbColor> &colors);
    // The colours of a companion thread list as a summary shows them: threads described as
    // "applique" (any case) left out, the rest passed through `distinctColors`.
    static std::vector<EmbColor> threadListColors(const std::vector<InfReader::InfThread> &threads);

    // The stored form: members named like the fields, in field order; the name and date are left out
    // when absent, the date is in seconds since 1 January 2001 00:00 UTC.
    std::string toJson() const;
    // Absent when a required member is missing or has the wrong type; unknown members are ignored.
    static std::optional<EmbroideryMetadata> fromJson(std::string_view json);

    // The colour blocks of the stitches: 1 + their colour changes.
    static std::int64_t colorBlocks(const EmbPattern &pattern);
    // The thread colours as far as the colour blocks reach: a list longer than that (its length is
    // what a header claims) holds colours no stitch is sewn in.
    static std::vector<EmbColor> sewnColors(const EmbPattern &pattern);

    // Builds the summary of `pattern`, decoded from `data` of the lower-case `format`. Never fails.
    // The counts are those decoded; a count a header states is never shown instead.
    static EmbroideryMetadata extract(ByteView data, std::string_view format, const EmbPattern &pattern);

    // Header readers: each changes only the name or date its format's header provides.
    static void readDstHeader(ByteView data, EmbroideryMetadata &metadata);
    static void readPesHeader(ByteView data, EmbroideryMetadata &metadata);
    static void readJefHeader(ByteView data, EmbroideryMetadata &metadata);
    // "yyyyMMddHHmmss" or "yyyyMMdd" in the local time zone; absent when it does not parse.
    static std::optional<Date> parseJefDate(std::string_view text);
};

} // namespace loomcast
