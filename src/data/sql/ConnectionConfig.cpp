/*
 * Keeps connection parameters as "name=value" lines and reads configuration paths and ini values.
 * Setting a value rewrites the first line whose name matches (ASCII letters compared without case)
 * or appends a new line. A configuration path is the stored user setting when it is non-empty,
 * otherwise the store folder joined with the default name.
 */
#include "data/sql/ConnectionConfig.h"

#include "base/Text.h"
#include "platform/StoreFolder.h"
#include "platform/SettingsStore.h"

namespace tarnwick::sql {

// A line without "=" is all name: both "Port" and "Port=5" give "Port".
std::string_view TConnectionParams::LineName(std::string_view line) {
    const auto eq = line.find('=');
    return eq == std::string_view::npos ? line : line.substr(0, eq);
}

std::string TConnectionParams::Value(std::string_view name) const {
    return platform::EntryValue(lines_, name);
}

void TConnectionParams::SetValue(std::string_view name, std::string_view value) {
    Changed();
    std::string line = std::string(name) + "=" + std::string(value);
    for (auto& existing : lines_) {
        // Only lines that hold "=" can be replaced, so a bare "Port" line stays and "Port=5" is
        // appended after it.
        if (existing.find('=') != std::string::npos && SameTextAscii(LineName(existing), name)) {
            existing = std::move(line);
            return;
        }
    }
    lines_.push_back(std::move(line));
}

std::string ConfigFilePath(const std::string& settingName, const std::string& defaultName) {
    // The stored setting is taken as written: no variable expansion.
    const auto stored = platform::ReadUserSetting("SQLLink", settingName);
    if (stored && !stored->empty()) return *stored;
    return platform::StoreFolder() + defaultName;
}

std::vector<std::string> ReadConfigSection(const std::string& path, const std::string& section) {
    const auto file = platform::IniFile::Read(path);
    const auto* entries = file.Section(section);
    // A missing section gives an empty list, not an error.
    return entries == nullptr ? std::vector<std::string>{} : *entries;
}

std::string ReadConfigValue(const std::string& path, const std::string& section, std::string_view name) {
    return platform::IniFile::Read(path).Value(section, name);
}

}  // namespace tarnwick::sql
