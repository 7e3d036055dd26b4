/*
 * Builds Equinox bundle files for the end-to-end tests and reads back what a simulated pad asked
 * for. writeEquinoxPackages turns each EquinoxBundle into a PACKINGLIST entry followed by its file
 * entries and writes it under equinox/. It then replaces packages.ini with an index that names
 * only those bundles. The helpers after it let a test pick a bundle and compare its names with the
 * names found in a pad log.
 */
#include "tests/e2e/EquinoxPackages.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <stdexcept>

namespace korvane::test {
namespace {

// Byte i is (i*31 + seed) mod 256. Because 31 is odd, any 256 consecutive bytes hold every byte
// value exactly once. With seed 2, bytes 0 and 1 are 2 and 33.
std::string everyByteValue(size_t size, int seed) {
    std::string data(size, '\0');
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 31 + static_cast<size_t>(seed)) & 0xFF);
    return data;
}

std::string entry(const std::string& name, const std::string& data) {
    char length[16];
    // The eight-digit length counts the 40-byte name field plus the data, so 10 data bytes give
    // "00000050". The name must be at most 40 characters for the padding to work.
    std::snprintf(length, sizeof length, "%08zu", data.size() + 40);
    return length + name + std::string(40 - name.size(), ' ') + data;
}

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    // The stream is checked only after writing, so a failed open and a failed write both throw.
    if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace

std::string packingListOf(const EquinoxBundle& bundle) {
    std::string list;
    // Every name ends in CR LF, the last one included. A bundle with no files gives an empty list.
    for (const auto& file : bundle.files) list += file.first + "\r\n";
    return list;
}

std::vector<std::string> writeEquinoxPackages(const std::string& packagesDir, const std::vector<EquinoxBundle>& bundles) {
    std::filesystem::create_directories(packagesDir + "/equinox");
    std::string index = "# Equinox packages of the end-to-end tests.\n";
    std::vector<std::string> written;
    for (const EquinoxBundle& bundle : bundles) {
        std::string bytes = entry("PACKINGLIST", packingListOf(bundle));
        for (const auto& [name, data] : bundle.files) bytes += entry(name, data);
        // The cut comes off the end of the whole bundle, so only the data of its last entry
        // shrinks. cutShortBy must be a decimal count.
        if (!bundle.cutShortBy.empty()) bytes.resize(bytes.size() - std::stoul(bundle.cutShortBy));
        const std::string relative = "equinox/" + bundle.package + ".bdl";
        writeFile(packagesDir + "/" + relative, bytes);
        index += "\n[model " + bundle.package + "]\nfile = " + relative + "\nversion = " + bundle.version + "\n";
        written.push_back(bytes);
    }
    // The file is truncated first, so the index lists only the bundles written here.
    writeFile(packagesDir + "/packages.ini", index);
    return written;
}

std::vector<EquinoxBundle> equinoxSampleBundles() {
    std::vector<EquinoxBundle> bundles;
    for (const char* pci : {"PCI2", "PCI3"}) {
        // pci[3] is the digit, giving seed 2 for PCI2 and seed 3 for PCI3. Each file adds its own
        // offset to that seed.
        const int seed = pci[3] - '0';
        const std::string tag(pci);
        bundles.push_back({"EQ_L5XXX_FPE_" + tag,
                           "FPE" + tag + "-7",
                           {{"FPE_" + tag + ".BIN", everyByteValue(130001, seed)},
                            {"AGENT.CFG", "agent " + tag + "\n"},
                            {"L5300.SIG", everyByteValue(65000, seed + 1)},
                            {"EMPTY.DAT", ""}},
                           ""});
        bundles.push_back({"EQ_L5300_" + tag + "_SILVE2E",
                           "FORMS" + tag + "-3",
                           {{"FORMS.K3Z", everyByteValue(65001, seed + 2)},
                            {"PROMPTS.DAT", "prompts " + tag + "\n"},
                            {"BRAND.PNG", everyByteValue(2000, seed + 3)}},
                           ""});
    }
    return bundles;
}

std::vector<std::string> namesOf(const EquinoxBundle& bundle) {
    std::vector<std::string> names;
    // PACKINGLIST is not among these names, because it is built from the files only when the
    // bundle is written.
    for (const auto& file : bundle.files) names.push_back(file.first);
    return names;
}

std::vector<std::string> requestedNames(const std::string& padLog) {
    std::vector<std::string> names;
    // Captures the text between the quotes of each `asking for "..."` match, in log order.
    const std::regex asking("asking for \"([^\"]*)\"");
    for (auto it = std::sregex_iterator(padLog.begin(), padLog.end(), asking); it != std::sregex_iterator(); ++it)
        names.push_back((*it)[1]);
    return names;
}

const EquinoxBundle& bundleOf(const std::vector<EquinoxBundle>& bundles, const std::string& package) {
    for (const EquinoxBundle& bundle : bundles)
        if (bundle.package == package) return bundle;
    // The returned reference is the first match and points into bundles. It stays valid only while
    // that vector is unchanged.
    throw std::runtime_error("no bundle " + package);
}

}  // namespace korvane::test
