#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <functional>

namespace doruvura {

// What became of the video recording one RTSP channel made of one passage: the compressed stream
// from clipPreSeconds before the recognition to clipPostSeconds after it, written without
// re-encoding. Reported once per channel and passage, from the recorder's own thread, after the
// file is closed (or when no file could be made).
struct PassageRecording {
    QString tag;     // what the caller named the passage with (opaque to the video side)
    int channel = 0; // 1..4
    QString path;    // relative to the program folder; empty when nothing was written
    QDateTime start; // time of the first frame in the file
    qint64 durationMs = 0;
    qint64 bytes = 0;
    QByteArray sha256; // lower-case hex of the closed file; empty when nothing was written
    QString failure;   // empty when the file covers the whole span; else why it is short or missing
};

using PassageRecordingSink = std::function<void(const PassageRecording&)>;

} // namespace doruvura
