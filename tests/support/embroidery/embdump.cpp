// embdump FILE...: decodes each file by its extension, as the application does, and prints one JSON
// object per line: file, format, valid, counts of each stitch kind, bounds (0.1 mm), size (mm), the
// thread colours in design order and the metadata summary (null when there is no design to
// summarise). Unreadable files are simply not valid; the exit status is 0 unless a file cannot be
// opened. A folder is walked recursively.
#include "embroidery/EmbroideryMetadata.h"
#include "embroidery/Formats.h"
#include "embroidery/JsonValue.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

using namespace loomcast;
namespace fs = std::filesystem;

namespace {

std::string hexColor(const EmbColor &c)
{
    char buf[8];
    std::snprintf(buf, sizeof buf, "#%06x", unsigned(c.rgb()));
    return buf;
}

std::string describe(const std::string &file, const Bytes &data)
{
    const std::string format = formatForFileName(file);
    const EmbPattern p = readPattern(format, data);
    long long stitches = 0, jumps = 0, trims = 0, colorChanges = 0, ends = 0;
    for (const Stitch &s : p.stitches) {
        jumps += s.flags.contains(StitchFlags::jump);
        trims += s.flags.contains(StitchFlags::trim);
        colorChanges += s.flags.contains(StitchFlags::colorChange);
        ends += s.flags.contains(StitchFlags::end);
        stitches += s.flags.isEmpty();
    }
    const bool valid = isUsableDesign(p);
    std::string out = "{\"file\":" + JsonValue::quote(file) + ",\"format\":" + JsonValue::quote(format) +
                      ",\"valid\":" + (valid ? "true" : "false") + ",\"stitches\":" + std::to_string(stitches) +
                      ",\"jumps\":" + std::to_string(jumps) + ",\"trims\":" + std::to_string(trims) +
                      ",\"colorChanges\":" + std::to_string(colorChanges) + ",\"ends\":" + std::to_string(ends) +
                      ",\"bounds\":[" + JsonValue::number(p.minX) + "," + JsonValue::number(p.minY) + "," +
                      JsonValue::number(p.maxX) + "," + JsonValue::number(p.maxY) + "]" +
                      ",\"widthMm\":" + JsonValue::number(p.width() / 10) +
                      ",\"heightMm\":" + JsonValue::number(p.height() / 10) + ",\"colors\":[";
    for (std::size_t i = 0; i < p.threadColors.size(); ++i)
        out += (i ? "," : "") + JsonValue::quote(hexColor(p.threadColors[i]));
    out += "],\"metadata\":";
    // The application summarises only designs with something to show.
    out += p.stitches.size() >= 2 ? EmbroideryMetadata::extract(data, format, p).toJson() : "null";
    return out + "}";
}

bool dump(const fs::path &path)
{
    std::error_code ec;
    if (fs::is_directory(path, ec)) {
        bool ok = true;
        for (const auto &entry :
             fs::recursive_directory_iterator(path, fs::directory_options::skip_permission_denied, ec)) {
            if (entry.is_regular_file(ec))
                ok = dump(entry.path()) && ok;
        }
        return ok;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "embdump: cannot open %s\n", path.c_str());
        return false;
    }
    const Bytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::printf("%s\n", describe(path.string(), data).c_str());
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: embdump FILE|FOLDER...\n");
        return 2;
    }
    bool ok = true;
    for (int i = 1; i < argc; ++i)
        ok = dump(argv[i]) && ok;
    return ok ? 0 : 1;
}
