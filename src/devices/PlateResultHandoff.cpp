/*
 * Passes recognitions from the camera library's thread to the user-interface thread through a
 * fixed set of result slots. A slot goes from Free to Writing and Ready in put, then to Reading
 * and back to Free in take; when none is Free, put evicts the oldest Ready one. The mutex guards
 * the states, the sequence numbers and the ring of dropped texts, while the large copies run
 * outside it, protected by the slot's state alone.
 */
#include "devices/PlateResultHandoff.h"

#include "foundation/LogFiles.h"
#include "foundation/TextCodec.h"

#include <cstring>

namespace doruvura {
namespace {
// Copies a NUL-terminated library text into a field, cut at a character boundary when longer;
// reads at most one byte past what the field can hold. True when the text was cut.
bool copyText(const char* text, char* field, int capacity)
{
    if (!text) {
        field[0] = '\0';
        return false;
    }
    const qsizetype length = static_cast<qsizetype>(strnlen(text, static_cast<std::size_t>(capacity)));
    // A length equal to capacity means the text does not fit with its NUL. In the 17-byte plate
    // field 16 bytes are kept whole; for 20 bytes strnlen reports 17 and at most 16 are kept, so
    // the cut is noticed.
    const qsizetype kept = gbkCutLength(text, length, capacity - 1);
    std::memcpy(field, text, static_cast<std::size_t>(kept));
    field[kept] = '\0';
    return kept < length;
}

// Copies a picture when it fits; a missing, negative or oversize one leaves the field empty.
// True when a picture was left out for its size.
bool copyPicture(const char* bytes, int length, char* field, qint32& fieldLength)
{
    const bool fits = bytes && length > 0 && length <= kPictureCapacity;
    fieldLength = fits ? length : 0;
    if (fits)
        std::memcpy(field, bytes, static_cast<std::size_t>(length));
    return bytes && length > kPictureCapacity;
}

template <std::size_t N> QString fieldText(const char (&field)[N])
{
    return fromGbk(QByteArray(field, static_cast<qsizetype>(strnlen(field, N))));
}

// Copies only the used picture bytes: the slots are allocated uninitialised, so what lies beyond a
// picture's length is indeterminate or left from an earlier recognition.
void copyResult(const TPlateResult& from, TPlateResult& to)
{
    std::memcpy(to.CameraIp, from.CameraIp, sizeof to.CameraIp);
    std::memcpy(to.PlateNumber, from.PlateNumber, sizeof to.PlateNumber);
    std::memcpy(to.PlateColor, from.PlateColor, sizeof to.PlateColor);
    to.PictureLength = from.PictureLength;
    std::memcpy(to.Picture, from.Picture, static_cast<std::size_t>(from.PictureLength));
    to.CloseUpLength = from.CloseUpLength;
    std::memcpy(to.CloseUp, from.CloseUp, static_cast<std::size_t>(from.CloseUpLength));
}
} // namespace

// At least two slots: while take holds one as Reading, a single writer still finds the other Free
// or Ready.
PlateResultHandoff::PlateResultHandoff(int capacity)
    : states_(static_cast<std::size_t>(std::max(capacity, 2)), SlotState::Free), sequences_(states_.size(), 0),
      results_(std::make_unique_for_overwrite<TPlateResult[]>(states_.size())), droppedKept_(kDroppedKept)
{}

QString PlateResultHandoff::DroppedRecognition::cameraAddress() const
{
    return fieldText(cameraIp);
}

QString PlateResultHandoff::DroppedRecognition::plateNumber() const
{
    return fieldText(plate);
}

// Called with mutex_ held. In a full ring the new entry lands on the oldest: with capacity 4,
// first 2 and held 4, (2 + 4) % 4 = 2 is overwritten and first moves to 3.
void PlateResultHandoff::keepDropped(const DroppedRecognition& dropped)
{
    const std::size_t capacity = droppedKept_.size();
    droppedKept_[(droppedFirst_ + droppedHeld_) % capacity] = dropped;
    if (droppedHeld_ < capacity)
        ++droppedHeld_;
    else
        droppedFirst_ = (droppedFirst_ + 1) % capacity; // the oldest kept one is overwritten
}

bool PlateResultHandoff::takeDropped(DroppedRecognition& out)
{
    std::lock_guard lock(mutex_);
    if (droppedHeld_ == 0)
        return false;
    out = droppedKept_[droppedFirst_];
    droppedFirst_ = (droppedFirst_ + 1) % droppedKept_.size();
    --droppedHeld_;
    return true;
}

// dropped works both ways: it brings the new recognition's texts, and after an eviction it returns
// the evicted one's, with droppedOne set. The result is -1 only when every slot is Writing or
// Reading.
int PlateResultHandoff::reserveSlot(DroppedRecognition& dropped, bool& droppedOne)
{
    std::lock_guard lock(mutex_);
    int oldestReady = -1;
    for (std::size_t i = 0; i < states_.size(); ++i) {
        if (states_[i] == SlotState::Free) {
            states_[i] = SlotState::Writing;
            return static_cast<int>(i);
        }
        // Slots are reused out of order, so age comes from the sequence: with Ready slots numbered
        // 7, 5 and 6, the second is the oldest.
        if (states_[i] == SlotState::Ready && (oldestReady < 0 || sequences_[i] < sequences_[oldestReady]))
            oldestReady = static_cast<int>(i);
    }
    if (oldestReady < 0) {
        keepDropped(dropped); // the caller filled in the recognition that finds no slot
        return -1;
    }
    // The old texts must be saved before the lock is released, because put then overwrites the
    // slot.
    const TPlateResult& old = results_[oldestReady];
    DroppedRecognition oldest;
    std::memcpy(oldest.cameraIp, old.CameraIp, sizeof oldest.cameraIp);
    std::memcpy(oldest.plate, old.PlateNumber, sizeof oldest.plate);
    keepDropped(oldest);
    dropped = oldest;
    droppedOne = true;
    dropped_.fetch_add(1);
    states_[oldestReady] = SlotState::Writing;
    return oldestReady;
}

void PlateResultHandoff::finishSlot(int slot, SlotState state)
{
    std::lock_guard lock(mutex_);
    states_[slot] = state;
    // Numbered on completion, so age follows the order in which slots became Ready, not that of
    // their reservation.
    if (state == SlotState::Ready)
        sequences_[slot] = ++nextSequence_;
}

bool PlateResultHandoff::put(const IncomingRecognition& in, int position)
{
    DroppedRecognition dropped;
    copyText(in.cameraAddress, dropped.cameraIp, kCameraIpCapacity);
    copyText(in.plate, dropped.plate, kPlateNumberCapacity);
    bool droppedOne = false;
    const int slot = reserveSlot(dropped, droppedOne);
    if (slot < 0) {
        // reserveSlot counts only evictions, so the loss of the new recognition is counted here.
        dropped_.fetch_add(1);
        WriteErrorLog(QStringLiteral("车牌识别结果丢弃(相机位置%1): 没有空闲的结果缓冲").arg(position));
        return false;
    }
    TPlateResult& result = results_[slot];
    // Every field is copied, whichever was cut.
    const bool addressCut = copyText(in.cameraAddress, result.CameraIp, kCameraIpCapacity);
    const bool plateCut = copyText(in.plate, result.PlateNumber, kPlateNumberCapacity);
    const bool colourCut = copyText(in.colour, result.PlateColor, kPlateColorCapacity);
    const bool cut = addressCut || plateCut || colourCut;
    const bool pictureTooLarge = copyPicture(in.picture, in.pictureLength, result.Picture, result.PictureLength);
    const bool closeUpTooLarge = copyPicture(in.closeUp, in.closeUpLength, result.CloseUp, result.CloseUpLength);
    // Once Ready, the slot can be taken or evicted by another thread, so the logging below reads
    // dropped and in, not result.
    finishSlot(slot, SlotState::Ready);

    // Logged only after the copy: these rare paths may allocate.
    if (droppedOne)
        WriteErrorLog(QStringLiteral("车牌识别结果丢弃(相机位置%1): 未处理的结果已满, 丢弃最早的 %2 %3")
                          .arg(position)
                          .arg(fieldText(dropped.cameraIp), fieldText(dropped.plate)));
    if (pictureTooLarge)
        WriteErrorLog(
            QStringLiteral("车牌识别场景图片过大(相机位置%1): %2 字节, 未保存").arg(position).arg(in.pictureLength));
    if (closeUpTooLarge)
        WriteErrorLog(
            QStringLiteral("车牌识别特写图片过大(相机位置%1): %2 字节, 未保存").arg(position).arg(in.closeUpLength));
    if (cut)
        WriteLog(QStringLiteral("车牌识别文字过长(相机位置%1), 已截断").arg(position));
    return true;
}

bool PlateResultHandoff::take(TPlateResult& out)
{
    int oldest = -1;
    {
        std::lock_guard lock(mutex_);
        for (std::size_t i = 0; i < states_.size(); ++i) {
            if (states_[i] == SlotState::Ready && (oldest < 0 || sequences_[i] < sequences_[oldest]))
                oldest = static_cast<int>(i);
        }
        if (oldest < 0)
            return false;
        states_[oldest] = SlotState::Reading;
    }
    copyResult(results_[oldest], out);
    // Freed only after the copy; earlier, put could overwrite bytes still being read.
    finishSlot(oldest, SlotState::Free);
    return true;
}

} // namespace doruvura
