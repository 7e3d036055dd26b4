/*
 * Parses and builds the length-prefixed bundle format. readBundleInOrder walks the entries in
 * storage order, readBundle folds them into a map where the last duplicate wins, readJobBundle
 * applies this to a job's configImage, and appendBundleEntry writes one entry.
 */
#include "pad/Bundle.h"

#include "job/LoadJob.h"

#include <cctype>
#include <cstdio>

namespace korvane {

namespace {

// Leading digits only: a length field of "12ab    " is 12, one of "  12" is 0.
size_t leadingDigitsValue(const uint8_t* text, size_t length) {
    size_t value = 0;
    for (size_t i = 0; i < length && std::isdigit(text[i]); ++i) {
        value = value * 10 + static_cast<size_t>(text[i] - '0');
    }
    return value;
}

std::string withoutTrailingWhiteSpace(std::string text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
        text.pop_back();
    }
    return text;
}

}  // namespace

bool readBundle(const ByteArray& bundle, BundleEntries& entries) {
    std::string whyNot;
    return readBundle(bundle, entries, whyNot);
}

bool readBundleInOrder(const ByteArray& bundle, BundleEntryList& entries, std::string& whyNot) {
    entries.clear();
    whyNot.clear();
    const size_t total = bundle.size();
    if (total == 0) {
        whyNot = "The bundle is empty.";
        return false;
    }
    size_t position = 0;
    // Each pass advances by at least the eight length digits, so even an entry of length 0 (empty
    // name, no data) cannot stall the loop.
    for (size_t entry = 1; position < total; ++entry) {
        if (total - position < kBundleLengthDigits) {
            whyNot = "The bundle ends inside the length of entry " + std::to_string(entry) + ".";
            return false;
        }
        const size_t length = leadingDigitsValue(bundle.data() + position, kBundleLengthDigits);
        position += kBundleLengthDigits;
        // Written as a subtraction from the bytes left, which cannot wrap because position is at
        // most total here.
        if (length > total - position) {
            // Checked before anything is copied: the length is the sender's word only.
            whyNot = "The bundle ends inside entry " + std::to_string(entry) + ": " + std::to_string(length) +
                     " bytes announced, " + std::to_string(total - position) + " left.";
            return false;
        }
        // Example: a length field of "00000140" gives a 40-byte name and 100 data bytes;
        // "00000012" gives a 12-byte name and no data.
        const size_t nameLength = length < kBundleNameBytes ? length : kBundleNameBytes;
        std::string name(bundle.begin() + static_cast<std::ptrdiff_t>(position),
                         bundle.begin() + static_cast<std::ptrdiff_t>(position + nameLength));
        ByteArray data(bundle.begin() + static_cast<std::ptrdiff_t>(position + nameLength),
                       bundle.begin() + static_cast<std::ptrdiff_t>(position + length));
        position += length;
        // The name keeps its leading spaces; only the right-hand padding is trimmed.
        entries.emplace_back(withoutTrailingWhiteSpace(std::move(name)), std::move(data));
    }
    if (entries.empty()) whyNot = "The bundle holds no entry.";
    return !entries.empty();
}

bool readBundle(const ByteArray& bundle, BundleEntries& entries, std::string& whyNot) {
    entries.clear();
    BundleEntryList stored;
    if (!readBundleInOrder(bundle, stored, whyNot)) return false;
    // insert_or_assign lets a repeated name take the later entry's data, where insert would keep
    // the first.
    for (auto& [name, data] : stored) entries.insert_or_assign(std::move(name), std::move(data));
    return true;
}

bool appendBundleEntry(ByteArray& bundle, const std::string& name, const ByteArray& data) {
    // The stored length is the data size plus 40 and must fit in eight digits, hence the 99999999
    // - 40 limit on the data.
    if (name.size() > kBundleNameBytes || data.size() > 99999999 - kBundleNameBytes) {
        return false;
    }
    char length[kBundleLengthDigits + 1];
    // Zero-padded: a 100-byte data block writes "00000140", then the name, spaces up to 40 bytes,
    // then the data.
    std::snprintf(length, sizeof length, "%08zu", data.size() + kBundleNameBytes);
    bundle.insert(bundle.end(), length, length + kBundleLengthDigits);
    bundle.insert(bundle.end(), name.begin(), name.end());
    bundle.insert(bundle.end(), kBundleNameBytes - name.size(), ' ');
    bundle.insert(bundle.end(), data.begin(), data.end());
    return true;
}

bool readJobBundle(const LoadJob* job, BundleEntries& entries, std::string& whyNot) {
    entries.clear();
    // A null job and a job without a configImage both fail with the same reason.
    if (job == nullptr || job->configImage == nullptr) {
        whyNot = "No bundle to unpack.";
        return false;
    }
    return readBundle(*job->configImage, entries, whyNot);
}

}  // namespace korvane
