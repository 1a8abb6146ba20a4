#pragma once

#include "ledger/EvidenceCheck.h"

#include <QDialog>

#include <memory>

class QMediaPlayer;

namespace Ui {
class TFrmClipPlayer;
}

namespace doruvura {

// One clip of a record as the player lists it: playable when `path` is there, else why not
// ("录像缺失", "已过保留期").
struct ListedClip {
    int channel = 0;
    QString path; // absolute; empty when the file is not there
    QString stateText;
};

// The clips of a record, channel by channel, with the state of each.
QList<ListedClip> listedClips(const LedgerRecord& record, const QString& root);

// "播放录像": plays a record's clips one after the other (play, pause, seek, next clip); a clip
// that is not there is listed with why. Qt Multimedia draws into the window.
class TFrmClipPlayer : public QDialog {
    Q_OBJECT
public:
    TFrmClipPlayer(const LedgerRecord& record, const QString& root, QWidget* parent = nullptr);
    ~TFrmClipPlayer() override;

    void play();
    void pause();
    void seek(qint64 ms);
    // The next playable clip, from the first again after the last; false when none is playable.
    bool nextClip();
    int currentClip() const { return current_; }
    const QList<ListedClip>& clips() const { return clips_; }
    QMediaPlayer& player() { return *player_; }

private:
    void open(int index);
    void showTime();

    std::unique_ptr<Ui::TFrmClipPlayer> ui_;
    QList<ListedClip> clips_;
    std::unique_ptr<QMediaPlayer> player_;
    int current_ = -1;
};

} // namespace doruvura
