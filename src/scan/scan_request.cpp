/*
 * Turns a front end's choices into the settings the file tests take, and converts decode paths to
 * and from their names through one shared table.
 */
#include "scan/scan_request.h"

#include <utility>

#include "formats/decode_budget.h"

namespace velbrin::scan {

FileTestSettings SettingsFor(const TestChoices& choices) {
    FileTestSettings settings;
    settings.rules = choices.rules;
    settings.loadOnly = choices.loadOnly;
    settings.strict = choices.strict;
    // The same maxMemory also sizes the budget below, so one picture's cap and the scan's total
    // move together.
    settings.limits.maxMemoryToUse = choices.maxMemory;
    settings.limits.maxScans = kDefaultMaxScans;
    settings.limits.path = choices.decode;
    settings.limitNames = choices.limitNames;
    settings.formats.enabled = choices.formats;
    settings.formats.maxPixels = choices.maxPixels;
    settings.formats.budget = MakeScanBudget(choices.maxMemory);
    return settings;
}

namespace {
// A path left out of this table is named "auto", which reads back as kAuto.
constexpr std::pair<DecodePath, const char*> kDecodePathNames[] = {
    {DecodePath::kAuto, "auto"},
    {DecodePath::kLibjpeg, "libjpeg"},
    {DecodePath::kReference, "reference"},
};
}  // namespace

// The match is exact: "libjpeg" gives kLibjpeg, "Libjpeg" nothing.
std::optional<DecodePath> DecodePathNamed(const std::string& name) {
    for (const auto& [path, own] : kDecodePathNames) {
        if (name == own) return path;
    }
    return std::nullopt;
}

const char* DecodePathName(DecodePath path) {
    for (const auto& [own, name] : kDecodePathNames) {
        if (path == own) return name;
    }
    return "auto";  // kLean, which no name asks for, is kAuto with the lean pass at any size
}

}  // namespace velbrin::scan
