// Writes a small set of seed archives for the ZIP reader's fuzz target into the given folder.

#include "ZipTestArchive.h"

#include <filesystem>
#include <fstream>
#include <iostream>

namespace zt = loomcast::ziptest;

namespace {

// Method 8 is deflate and 0 is stored, as the ZIP format numbers them. Callers that need an
// unusual record change the returned copy before they pass it to zt::build.
zt::Entry entry(std::string name, std::string content, std::uint16_t method = 8)
{
    zt::Entry e;
    e.name = std::move(name);
    e.content = std::move(content);
    e.method = method;
    return e;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::cerr << "usage: zip_fuzz_seeds FOLDER\n";
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    std::filesystem::create_directories(folder);

    // The numbers come from a fixed formula, so each run writes the same seeds. The text starts
    // "0", a line break, then "856 703": 7919 % 1009 is 856, and twice that less 1009 is 703.
    std::string text;
    for (int i = 0; i < 300; ++i)
        text += std::to_string(i * 7919 % 1009) + (i % 11 ? " " : "\n");

    std::vector<std::pair<std::string, std::string>> seeds;
    seeds.emplace_back("empty", zt::emptyArchive());
    seeds.emplace_back("stored", zt::build({entry("a.pes", text, 0)}));
    seeds.emplace_back("deflated", zt::build({entry("Designs/", "", 0), entry("Designs/rose.pes", text)}));
    auto descriptor = entry("d.dst", text);
    descriptor.dataDescriptor = true;
    seeds.emplace_back("descriptor", zt::build({descriptor, entry("b.txt", "notes", 0)}));
    // Flag bit 0x0800 marks a name as UTF-8 in the ZIP format.
    auto utf8 = entry("Blüte/Rosé.pes", text);
    utf8.flags = 0x0800;
    seeds.emplace_back("utf8", zt::build({utf8, entry("__MACOSX/._x.pes", "fork", 0), entry(".hidden.pes", "h", 0)}));
    auto encrypted = entry("secret.pes", text, 0);
    encrypted.flags = 0x0001;
    auto method12 = entry("bz.pes", text, 12);
    method12.data = text.substr(0, 100);
    seeds.emplace_back("odd", zt::build({encrypted, method12}));
    // The content is 20000 bytes but the record states 100, which exercises the fuzz target's
    // check that decoding stays within the stated size.
    auto lying = entry("lie.pes", std::string(20000, '\0'));
    lying.uncompressedSize = 100;
    auto huge = entry("huge.pes", std::string(20000, 'z'));
    huge.uncompressedSize = 0xFFFFFFFF;
    seeds.emplace_back("sizes", zt::build({lying, huge}));
    zt::Options comment;
    // The comment holds the signature of the end record itself, so a search from the end of the
    // file meets a false match first. The blank after \x06 also ends the escape, as an "a" would
    // count as another hex digit.
    comment.comment = "PK\x05\x06 archive comment";
    seeds.emplace_back("comment", zt::build({entry("../up.pes", text), entry("a\\b.pes", "x", 0)}, comment));
    // Forty entries exceed the 16 that the fuzz target decodes; even numbers are stored and odd
    // ones deflated.
    std::vector<zt::Entry> many;
    for (int i = 0; i < 40; ++i)
        many.push_back(entry("design" + std::to_string(i) + ".pes", std::to_string(i), i % 2 ? 8 : 0));
    seeds.emplace_back("many", zt::build(many));

    for (const auto &[name, bytes] : seeds) {
        std::ofstream out(folder / (name + ".zip"), std::ios::binary);
        out.write(bytes.data(), std::streamsize(bytes.size()));
        if (!out) {
            std::cerr << "zip_fuzz_seeds: cannot write " << name << "\n";
            return 1;
        }
    }
    return 0;
}
