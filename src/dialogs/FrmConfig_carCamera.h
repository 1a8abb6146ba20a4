#pragma once

#include "dialogs/PrinterList.h"
#include "dialogs/SettingsSaver.h"
#include "foundation/Settings.h"

#include <QDialog>

#include <array>
#include <memory>

class QComboBox;
class QLabel;
class QLineEdit;
class QTcpSocket;

namespace Ui {
class TFrmConfig_carCamera;
}

namespace doruvura {

class TPLC_XinJe;

// "系统设置": the lanes, their plate and video cameras, the light-barrier inputs and the ticket
// printers. The opener fills it with loadSettings and gives it a saver, which takes the values
// with storeSettings and writes them; the dialog closes Confirmed() only when that worked.
class TFrmConfig_carCamera : public QDialog {
    Q_OBJECT
public:
    explicit TFrmConfig_carCamera(QWidget* parent = nullptr);
    ~TFrmConfig_carCamera() override;

    bool Confirmed() const { return confirmed_; }

    // Copies the settings into the fields: list choices by item index, input names by their text.
    void loadSettings(const MainSettings& settings);
    // Copies the fields back: header, light-barrier address and input names trimmed, other texts
    // as typed, the light-barrier interval as an integer (0 when not a number), list choices as
    // their index in decimal.
    void storeSettings(MainSettings& settings) const;
    // The RTSP addresses of video channels 1..4 (HDCamera.ini). Shown with their passwords masked;
    // rtspUrls() gives them back with a password still masked replaced by the stored one.
    void setRtspUrls(const std::array<QString, 4>& urls);
    std::array<QString, 4> rtspUrls() const;

    // The temporary spreadsheet-export switch: a flag of the window for the run, not stored.
    void setPrintExcel(bool on);
    bool printExcel() const;
    // The platform's logo address, kept for the ticket templates.
    void setLogoUrl(const QString& url) { logoUrl_ = url; }
    const QString& logoUrl() const { return logoUrl_; }

    void setSaver(SettingsSaver saver) { saver_ = std::move(saver); }
    void setPrinterSource(PrinterSource source) { printerSource_ = std::move(source); }
    // The dialog's own light-barrier reader (port 502; a test points it at a local peer).
    TPLC_XinJe& plcReader() { return *plc_; }
    // What the last light-barrier test gave: the bits, the error, or the unreachable address.
    QString rasterTestText() const;

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct CameraRow {
        QLineEdit* ip;
        QComboBox* screen;
        QComboBox* use; // recognition mode of a plate camera, upload choice of a video camera
        QComboBox* refresh;
        bool video;
        QLineEdit* rtsp = nullptr; // a video camera's RTSP address, which stands in for its address
        QLabel* rtspLabel = nullptr;
    };

    void fillLists();
    void confirm();
    bool checkAndCorrect();
    void restoreDefaults();
    void testVoice();
    void testLightBarriers();
    void pickPrinter(QLineEdit* field);

    std::unique_ptr<Ui::TFrmConfig_carCamera> ui_;
    std::array<CameraRow, kCameraSlotCount> cameras_{};
    std::array<QComboBox*, 4> inputLists_{};
    std::array<QLineEdit*, 4> rtspFields_{};
    std::array<QString, 4> storedRtspUrls_;
    TPLC_XinJe* plc_ = nullptr;
    QTcpSocket* IdTCPClient1 = nullptr;
    PrinterSource printerSource_ = installedPrinterNames;
    QString logoUrl_;
    SettingsSaver saver_;
    bool confirmed_ = false;
};

} // namespace doruvura
