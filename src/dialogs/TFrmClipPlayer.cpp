/*
 * Lists a record's clips and plays those whose files are there. The constructor fills the list,
 * wires buttons, slider and player together and opens the first playable clip without starting it.
 * Later changes of clip, by button or by a click in the list, go through open, which keeps
 * current_, the selected row and the player's source in step. The player's signals in turn move
 * the slider and refresh the time text.
 */
#include "dialogs/TFrmClipPlayer.h"

#include "ui_TFrmClipPlayer.h"

#include <QMediaPlayer>
#include <QUrl>

namespace doruvura {
namespace {
QString minutesText(qint64 ms)
{
    // Rounded down to whole seconds: 125999 ms is 125 s, shown as 2:05.
    const qint64 seconds = ms / 1000;
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}
} // namespace

QList<ListedClip> listedClips(const LedgerRecord& record, const QString& root)
{
    QList<ListedClip> clips;
    for (const EvidenceItem& item : EvidenceCheck(root).check(record, false)) {
        if (item.role != QLatin1String("clip"))
            continue;
        // Every state but these three leaves a path, so the clip can be played while its state
        // text still tells what the check found.
        const bool there = item.state != EvidenceState::Missing && item.state != EvidenceState::Removed &&
                           item.state != EvidenceState::NotWritten;
        // A clip never written is as missing to the viewer as one that went.
        const EvidenceState shown = item.state == EvidenceState::NotWritten ? EvidenceState::Missing : item.state;
        clips.append({item.channel, there ? root + QLatin1Char('/') + item.path : QString(),
                      evidenceStateText(shown, item.role)});
    }
    return clips;
}

TFrmClipPlayer::TFrmClipPlayer(const LedgerRecord& record, const QString& root, QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::TFrmClipPlayer>()), clips_(listedClips(record, root)),
      player_(std::make_unique<QMediaPlayer>())
{
    ui_->setupUi(this);
    setWindowTitle(QStringLiteral("播放录像 ") + record.plate);
    player_->setVideoOutput(ui_->video);
    for (const ListedClip& clip : clips_)
        ui_->list_clips->addItem(QStringLiteral("通道%1  %2").arg(clip.channel).arg(clip.stateText));
    connect(ui_->BtnPlay, &QPushButton::clicked, this, &TFrmClipPlayer::play);
    connect(ui_->BtnPause, &QPushButton::clicked, this, &TFrmClipPlayer::pause);
    connect(ui_->BtnNextClip, &QPushButton::clicked, this, [this] {
        if (nextClip())
            play();
    });
    connect(ui_->BtnClose, &QPushButton::clicked, this, &QDialog::reject);
    // sliderMoved comes only from dragging, so the setValue calls that follow playback do not
    // seek.
    connect(ui_->slider_position, &QSlider::sliderMoved, this, [this](int ms) { seek(ms); });
    // open sets current_ before it selects the row, so the change it causes here does not open the
    // clip twice. Choosing a row without a file leaves the loaded clip in place.
    connect(ui_->list_clips, &QListWidget::currentRowChanged, this, [this](int row) {
        if (row != current_ && !clips_.value(row).path.isEmpty())
            open(row);
    });
    connect(player_.get(), &QMediaPlayer::durationChanged, this, [this](qint64 ms) {
        ui_->slider_position->setRange(0, int(ms));
        showTime();
    });
    connect(player_.get(), &QMediaPlayer::positionChanged, this, [this](qint64 ms) {
        // While the handle is held down, playback must not pull it away.
        if (!ui_->slider_position->isSliderDown())
            ui_->slider_position->setValue(int(ms));
        showTime();
    });
    connect(player_.get(), &QMediaPlayer::errorOccurred, this, [this](QMediaPlayer::Error, const QString& text) {
        ui_->lbl_state->setText(QStringLiteral("无法播放: ") + text);
    });
    if (!nextClip())
        ui_->lbl_state->setText(clips_.isEmpty() ? QStringLiteral("此记录没有录像") : QStringLiteral("录像缺失"));
    ui_->BtnPlay->setEnabled(current_ >= 0);
    ui_->BtnPause->setEnabled(current_ >= 0);
    ui_->BtnNextClip->setEnabled(current_ >= 0);
}

TFrmClipPlayer::~TFrmClipPlayer()
{
    // Stopped while ui_ still exists, because the player's signals write to its widgets.
    player_->stop();
}

void TFrmClipPlayer::open(int index)
{
    current_ = index;
    ui_->list_clips->setCurrentRow(index);
    player_->setSource(QUrl::fromLocalFile(clips_.at(index).path));
    ui_->lbl_state->setText(QStringLiteral("通道%1").arg(clips_.at(index).channel));
}

void TFrmClipPlayer::play()
{
    player_->play();
}

void TFrmClipPlayer::pause()
{
    player_->pause();
}

void TFrmClipPlayer::seek(qint64 ms)
{
    player_->setPosition(ms);
}

bool TFrmClipPlayer::nextClip()
{
    // Tries each clip once, the current one last. At the start current_ is -1, so step 1 gives
    // index 0; with three clips and current_ at 2, (2 + 1) % 3 is 0 again. An empty list skips the
    // loop and so the division by its size.
    for (int step = 1; step <= clips_.size(); ++step) {
        const int index = (current_ + step) % int(clips_.size());
        if (!clips_.at(index).path.isEmpty()) {
            open(index);
            return true;
        }
    }
    return false;
}

void TFrmClipPlayer::showTime()
{
    ui_->lbl_time->setText(minutesText(player_->position()) + QStringLiteral(" / ") + minutesText(player_->duration()));
}

} // namespace doruvura
