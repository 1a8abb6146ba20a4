#include "ledger/SheetWriter.h"

#include "foundation/OnDemandLibrary.h"
#include "foundation/ProgramFolder.h"

#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QSaveFile>

#include <xlsxwriter.h>

#include <algorithm>
#include <set>

namespace doruvura {
namespace {
constexpr qsizetype kXlsxMaxCell = 32767; // characters a spreadsheet cell holds
// A picture cell: 160 x 120 pixels (a column width of 22 characters, a row of 90 points).
constexpr int kPictureWidthPx = 160;
constexpr int kPictureHeightPx = 120;
constexpr double kPictureColumnWidth = 22;
constexpr double kPictureRowHeight = 90;

class CsvWriter final : public SheetWriter {
public:
    explicit CsvWriter(const QString& path) : file_(path) { ok_ = file_.open(QIODevice::WriteOnly); }
    ~CsvWriter() override
    {
        if (file_.isOpen())
            file_.cancelWriting();
    }
    bool opened(QString* error) const
    {
        if (!ok_)
            *error = file_.errorString();
        return ok_;
    }
    bool writeRow(const QStringList& cells, QString* error) override
    {
        QByteArray line;
        if (first_)
            line = "\xEF\xBB\xBF"; // byte-order mark: spreadsheets read the file as UTF-8
        first_ = false;
        for (qsizetype i = 0; i < cells.size(); ++i) {
            if (i > 0)
                line += ',';
            line += quoted(cells.at(i)).toUtf8();
        }
        line += "\r\n";
        if (file_.write(line) == line.size())
            return true;
        *error = QStringLiteral("cannot write %1: %2").arg(file_.fileName(), file_.errorString());
        return false;
    }
    bool insertPicture(int, const QString&, QString*) override { return true; }
    bool startSheet(const QString&, QString*) override { return true; }
    bool finish(QString* error) override
    {
        if (file_.commit())
            return true;
        *error = QStringLiteral("cannot write %1: %2").arg(file_.fileName(), file_.errorString());
        return false;
    }

private:
    static QString quoted(QString cell)
    {
        // A cell a spreadsheet would run as a formula is kept as text.
        if (!cell.isEmpty() && QStringLiteral("=+-@\t\r").contains(cell.front()))
            cell.prepend(QLatin1Char('\''));
        if (!cell.contains(QLatin1Char(',')) && !cell.contains(QLatin1Char('"')) && !cell.contains(QLatin1Char('\n')) &&
            !cell.contains(QLatin1Char('\r')))
            return cell;
        cell.replace(QLatin1Char('"'), QStringLiteral("\"\""));
        return QLatin1Char('"') + cell + QLatin1Char('"');
    }

    QSaveFile file_;
    bool ok_ = false;
    bool first_ = true;
};

// The libxlsxwriter functions the export uses, resolved at the first XLSX export (see
// OnDemandLibrary for why it is not linked).
struct XlsxFunctions {
    decltype(&workbook_new_opt) newWorkbook = nullptr;
    decltype(&workbook_add_worksheet) addWorksheet = nullptr;
    decltype(&workbook_close) closeWorkbook = nullptr;
    decltype(&worksheet_write_string) writeString = nullptr;
    decltype(&worksheet_insert_image_opt) insertImage = nullptr;
    decltype(&worksheet_set_row) setRow = nullptr;
    decltype(&worksheet_set_column) setColumn = nullptr;
    decltype(&lxw_strerror) errorText = nullptr;
    QString error; // why the library is unusable; empty when it is ready
};

const XlsxFunctions& libxlsxwriter()
{
    static const XlsxFunctions functions = [] {
        XlsxFunctions f;
        OnDemandLibrary library(QStringLiteral("xlsxwriter"), 4);
        if (!library.resolve(f.newWorkbook, "workbook_new_opt") ||
            !library.resolve(f.addWorksheet, "workbook_add_worksheet") ||
            !library.resolve(f.closeWorkbook, "workbook_close") ||
            !library.resolve(f.writeString, "worksheet_write_string") ||
            !library.resolve(f.insertImage, "worksheet_insert_image_opt") ||
            !library.resolve(f.setRow, "worksheet_set_row") || !library.resolve(f.setColumn, "worksheet_set_column") ||
            !library.resolve(f.errorText, "lxw_strerror"))
            f.error = QStringLiteral("libxlsxwriter cannot be loaded: ") + library.errorString();
        return f;
    }();
    return functions;
}

class XlsxWriter final : public SheetWriter {
public:
    XlsxWriter(const QString& path, const QString& sheetName, bool pictures)
        : xlsx_(libxlsxwriter()), path_(path), partial_(path + QStringLiteral(".part")), pictures_(pictures)
    {
        if (!xlsx_.error.isEmpty())
            return;
        const QByteArray name = QFile::encodeName(partial_);
        tmpdir_ = QFile::encodeName(QFileInfo(path).absolutePath());
        lxw_workbook_options options{};
        // Rows go to disk as they come (flat memory); a row's height must then be set before its
        // cells, so a sheet with pictures keeps its rows until it is closed.
        options.constant_memory = pictures ? LXW_FALSE : LXW_TRUE;
        options.tmpdir = tmpdir_.data();
        workbook_ = xlsx_.newWorkbook(name.constData(), &options);
        if (workbook_)
            startSheet(sheetName, nullptr);
    }
    ~XlsxWriter() override
    {
        if (workbook_) {
            xlsx_.closeWorkbook(workbook_);
            QFile::remove(partial_);
        }
    }
    bool opened(QString* error) const
    {
        if (!xlsx_.error.isEmpty())
            *error = xlsx_.error;
        else if (!sheet_)
            *error = QStringLiteral("cannot create %1").arg(path_);
        return sheet_ != nullptr;
    }
    bool startSheet(const QString& name, QString* error) override
    {
        sheet_ = xlsx_.addWorksheet(workbook_, name.toUtf8().constData());
        row_ = 0;
        if (!sheet_ && error)
            *error = QStringLiteral("cannot add sheet %1 to %2").arg(name, path_);
        return sheet_ != nullptr;
    }
    bool insertPicture(int column, const QString& path, QString* error) override
    {
        const QSize size = QImageReader(path).size();
        if (!size.isValid())
            return true; // a picture that is gone or unreadable leaves its cell's text alone
        if (widenedColumns_.insert(column).second)
            xlsx_.setColumn(sheet_, lxw_col_t(column), lxw_col_t(column), kPictureColumnWidth, nullptr);
        lxw_image_options options{};
        const double scale = std::min(double(kPictureWidthPx) / size.width(), double(kPictureHeightPx) / size.height());
        options.x_scale = scale;
        options.y_scale = scale;
        options.object_position = LXW_OBJECT_MOVE_AND_SIZE;
        const QByteArray name = QFile::encodeName(path);
        const lxw_error result =
            xlsx_.insertImage(sheet_, lxw_row_t(row_ - 1), lxw_col_t(column), name.constData(), &options);
        if (result == LXW_NO_ERROR)
            return true;
        *error =
            QStringLiteral("cannot insert %1 into %2: %3").arg(path, path_, QString::fromUtf8(xlsx_.errorText(result)));
        return false;
    }
    bool writeRow(const QStringList& cells, QString* error) override
    {
        if (pictures_ && row_ > 0)
            xlsx_.setRow(sheet_, lxw_row_t(row_), kPictureRowHeight, nullptr);
        for (qsizetype col = 0; col < cells.size(); ++col) {
            const QByteArray text = xlsxCell(cells.at(col)).toUtf8();
            const lxw_error result =
                xlsx_.writeString(sheet_, lxw_row_t(row_), lxw_col_t(col), text.constData(), nullptr);
            if (result != LXW_NO_ERROR) {
                *error = QStringLiteral("cannot write %1: %2").arg(path_, QString::fromUtf8(xlsx_.errorText(result)));
                return false;
            }
        }
        ++row_;
        return true;
    }
    bool finish(QString* error) override
    {
        const lxw_error result = xlsx_.closeWorkbook(workbook_);
        workbook_ = nullptr;
        if (result != LXW_NO_ERROR) {
            *error = QStringLiteral("cannot write %1: %2").arg(path_, QString::fromUtf8(xlsx_.errorText(result)));
            QFile::remove(partial_);
            return false;
        }
        QFile::remove(path_);
        if (QFile::rename(partial_, path_))
            return true;
        *error = QStringLiteral("cannot move %1 into place").arg(partial_);
        QFile::remove(partial_);
        return false;
    }

private:
    // A cell as the spreadsheet holds it. The library takes C text, so a NUL would end the cell
    // there: it is shown as the NUL symbol. A text over the cell limit would fail the whole file: it
    // is cut, visibly.
    static QString xlsxCell(QString text)
    {
        text.replace(QChar(u'\0'), QChar(u'\u2400'));
        if (text.size() <= kXlsxMaxCell)
            return text;
        const QString mark = QStringLiteral("…(已截断)");
        qsizetype keep = kXlsxMaxCell - mark.size();
        if (text.at(keep - 1).isHighSurrogate())
            --keep; // never half a character
        return text.left(keep) + mark;
    }

    const XlsxFunctions& xlsx_;
    QString path_;
    QString partial_;
    QByteArray tmpdir_;
    lxw_workbook* workbook_ = nullptr;
    lxw_worksheet* sheet_ = nullptr;
    qint64 row_ = 0;
    bool pictures_ = false;
    std::set<int> widenedColumns_;
};

} // namespace

std::unique_ptr<SheetWriter> openSheet(ExportFormat format, const QString& path, const QString& sheetName,
                                       QString* error, bool pictures)
{
    ensureFolder(QFileInfo(path).absolutePath());
    if (format == ExportFormat::Csv) {
        auto csv = std::make_unique<CsvWriter>(path);
        return csv->opened(error) ? std::move(csv) : nullptr;
    }
    auto xlsx = std::make_unique<XlsxWriter>(path, sheetName, pictures);
    return xlsx->opened(error) ? std::move(xlsx) : nullptr;
}

} // namespace doruvura
