#pragma once

#include <QString>

#include <memory>

namespace doruvura {

// A Windows-style INI file as the old console wrote it: raw key=value lines, case-insensitive
// section and key names, other sections and comments kept. Read as UTF-8, GBK (an older console's
// file) or UTF-16 with a byte-order mark, as far as it can be read (decodeFileText); always
// written as UTF-8.
class IniFile {
public:
    explicit IniFile(QString path);
    ~IniFile();
    IniFile(const IniFile&) = delete;
    IniFile& operator=(const IniFile&) = delete;

    // Loads the file; a missing file is an empty file (true). False when it exists but cannot be
    // read, with the reason in *error.
    bool load(QString* error = nullptr);
    // Writes the whole file at once, creating its folder: the new text is written beside it and
    // renamed into place, so the file is either the old one or the new one. False when it cannot
    // be written, with the reason in *error.
    bool save(QString* error = nullptr);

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
