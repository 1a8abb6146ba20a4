// What a video camera sends on a running stream: the stream header (two stream descriptors that
// the player reads whole) and stream data, any bytes of any length, through the library's data
// callback into a controller whose channel plays, and the header reader on its own.
#include "FuzzSupport.h"

#include "devices/HDCameraControl.h"
#include "devices/VideoStreamHeader.h"

#include <cstring>
#include <memory>

namespace {
constexpr qint32 kLogin = 7;
constexpr qint32 kPlay = 9;

// The libraries as far as one channel's login and stream need them; the player reads every byte
// it is given, so that reading beyond what the camera sent shows.
class ReadingVideoLibraries final : public doruvura::VideoNetLibrary, public doruvura::VideoPlayerLibrary {
public:
    doruvura::StatusEventCallBackFn statusCallback = nullptr;
    void* statusContext = nullptr;

    qint32 IP_NET_DVR_Init() override { return 0; }
    qint32 IP_NET_DVR_SetStatusEventCallBack(doruvura::StatusEventCallBackFn callback, void* context) override
    {
        statusCallback = callback;
        statusContext = context;
        return 0;
    }
    qint32 IP_NET_DVR_SetRealDataCallBack(doruvura::RealDataCallBackFn, void*) override { return 0; }
    qint32 IP_NET_DVR_Login(const QString&, qint32, const QString&, const QString&, void*) override { return kLogin; }
    qint32 IP_NET_DVR_StopRealPlay(qint32) override { return 0; }
    qint32 IP_NET_DVR_RealPlayEx(qint32, const QString&, const QString&, const QString&, doruvura::RealDataCallBackFn,
                                 doruvura::TRealPlayParams*, void*) override
    {
        return kPlay;
    }
    qint32 IP_NET_DVR_Logout(qint32) override { return 0; }
    qint32 IP_NET_DVR_LogoutAll() override { return 0; }

    qint32 IP_TPS_InputVideoData(qint32, const uchar* data, qint32 length, quint32, quint32) override
    {
        readAll(data, length);
        return 0;
    }
    qint32 IP_TPS_OpenStream(qint32, const uchar* descriptor, qint32 descriptorSize, qint32, qint32) override
    {
        readAll(descriptor, descriptorSize);
        return 0;
    }
    qint32 IP_TPS_PlayByArea(qint32, doruvura::PanelHandle, qint32, qint32, qint32, qint32) override { return 0; }
    qint32 IP_TPS_CatchPicByFileName(qint32, const QString&, qint32) override { return -1; }
    qint32 IP_TPS_Stop(qint32) override { return 0; }
    qint32 IP_TPS_ReleaseAll() override { return 0; }

private:
    static void readAll(const uchar* data, qint32 length)
    {
        volatile uchar sum = 0;
        for (qint32 i = 0; i < length; ++i)
            sum = static_cast<uchar>(sum + data[i]);
    }
};

struct PlayingChannel {
    ReadingVideoLibraries libraries;
    doruvura::THDCamerasData settings;
    std::unique_ptr<doruvura::THDCameraControl> control;

    PlayingChannel()
    {
        settings.IP = QStringLiteral("camera");
        control = std::make_unique<doruvura::THDCameraControl>(libraries, libraries, &settings);
        control->setVideoPanel(1, {5, 0, 0, 640, 480});
        control->InitHDCameraChannels(1);
        libraries.statusCallback(kLogin, doruvura::video::kEventLoggedIn, nullptr, libraries.statusContext);
        if (control->PlayHandle(1) != kPlay)
            std::abort();
    }
};
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::setUpProgramFolder();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static PlayingChannel channel;
    fuzz::InputReader input(data, size);
    const uint8_t choice = input.byte();
    // Mostly a header, sometimes stream data or another type, on the playing stream or another.
    const qint32 dataType = (choice & 3) == 0   ? doruvura::video::kDataStream
                            : (choice & 3) == 3 ? static_cast<qint32>(choice >> 2)
                                                : doruvura::video::kDataHeader;
    const qint32 playHandle = (choice & 0x80) ? kPlay + 1 : kPlay;
    const quint32 values[2] = {input.byte(), input.byte()};
    const QByteArray body = input.rest();
    // The camera's buffer holds exactly what it sent: a copy of its own, so that the sanitizer
    // sees a read past its end.
    const auto bytes = std::make_unique<uchar[]>(static_cast<size_t>(body.size()));
    std::memcpy(bytes.get(), body.constData(), static_cast<size_t>(body.size()));
    // A length the library reports wrongly as negative must not be read either.
    const auto length = (choice & 0x20) ? -static_cast<qint32>(body.size()) - 1 : static_cast<qint32>(body.size());

    QString error;
    doruvura::VideoStreamHeader::read(bytes.get(), length, &error);
    doruvura::THDCameraControl::RealDataCallBack(playHandle, dataType, body.isEmpty() ? nullptr : bytes.get(), length,
                                                 (choice & 0x40) ? nullptr : values);
    return 0;
}
