#pragma once

#include <QLibrary>
#include <QString>
#include <QStringList>

#include <atomic>
#include <initializer_list>
#include <mutex>
#include <vector>

namespace doruvura {

// One of the camera makers' closed libraries, loaded at run time. It is looked for where an
// installer puts it, in this order:
//   1. the full path a setting names, when one is given (and nowhere else);
//   2. the executable's folder;
//   3. <program folder>/lib;
//   4. where the system looks for libraries (LD_LIBRARY_PATH, the loader's cache, /usr/lib ...).
// A file of the library's name in one of the program's own folders is the one used, even when it
// cannot be loaded: the reason is then reported instead of silently taking another copy.
// Every symbol is resolved or none; the reason of a failure is kept for the memo and the logs.
// The search and the loading wait for the first question about the library (isLoaded, ready,
// errorText, fileName), not for its binding's construction: the console's first lines do not
// wait for them. The first question from any thread loads it; the others wait for that.
class VendorLibrary {
public:
    struct Symbol {
        const char* name;
        void** target; // receives the address; all set, or all left null
    };

    // `name` without prefix or suffix ("ice_ipcsdk"); `configuredPath` from the settings, or empty.
    explicit VendorLibrary(QString name, QString configuredPath = {});
    VendorLibrary(const VendorLibrary&) = delete;
    VendorLibrary& operator=(const VendorLibrary&) = delete;

    // The symbols to resolve when the library is loaded; a failure to load writes one ErrorLog line.
    void bind(std::initializer_list<Symbol> symbols) { symbols_.assign(symbols); }
    bool isLoaded() const
    {
        loadOnce();
        return loaded_;
    }
    const QString& name() const { return name_; }
    // Why the library is not used (empty while it is).
    const QString& errorText() const
    {
        loadOnce();
        return error_;
    }
    // The file that was loaded, or tried last.
    QString fileName() const
    {
        loadOnce();
        return library_.fileName();
    }
    // True when loaded; otherwise the call fails, and the first such call calls `report` once.
    template <typename Report> bool ready(Report report)
    {
        if (isLoaded())
            return true;
        if (!reported_.exchange(true))
            report(error_);
        return false;
    }

    // The program's own folders searched before the system: the executable's folder, then
    // <program folder>/lib.
    static QStringList ownFolders();
    // The file names the library may have in a folder on this platform.
    static QStringList fileNames(const QString& name);

private:
    void loadOnce() const;
    void load();
    bool open();

    QString name_;
    QString configuredPath_;
    std::vector<Symbol> symbols_;
    mutable std::once_flag loading_;
    QLibrary library_;
    QString error_;
    bool loaded_ = false;
    std::atomic<bool> reported_{false};
};

} // namespace doruvura
