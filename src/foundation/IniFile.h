#pragma once

#include <QString>

#include <memory>

namespace doruvura {

// A Windows-style INI file as the old console wrote it: raw key=value lines, case-insensitive
// section and key names, other sections and comments kept. Read as UTF-8, or as GBK when the file
// is not valid UTF-8 (an older console's file); always written as UTF-8.
class IniFile {
public:
    explicit IniFile(QString path);
    ~IniFile();
    IniFile(const IniFile&) = delete;
    IniFile& operator=(const IniFile&) = delete;

    // Loads the file; a missing file is an empty file (true). False when it exists but cannot be read.
    bool load();
    // Writes the whole file, creating its folder; false when it cannot be written.
    bool save();

    bool contains(const QString& section, const QString& key) const;
    QString value(const QString& section, const QString& key, const QString& fallback = {}) const;
    void setValue(const QString& section, const QString& key, const QString& value);
    void removeSection(const QString& section);

    const QString& path() const { return path_; }

private:
    struct Data;
    QString path_;
    std::unique_ptr<Data> data_;
};

} // namespace doruvura
