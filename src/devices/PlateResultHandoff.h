#pragma once

#include "devices/PlateResult.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace doruvura {

// A recognition as the library hands it to the callback (its memory, valid during the call).
struct IncomingRecognition {
    const char* cameraAddress = nullptr;
    const char* plate = nullptr;
    const char* colour = nullptr;
    const char* picture = nullptr;
    int pictureLength = 0;
    const char* closeUp = nullptr;
    int closeUpLength = 0;
};

// Hands recognitions from the library's thread to the user-interface thread through a fixed set
// of preallocated result slots: the library's thread copies into a free slot (never allocating),
// the user-interface thread takes the oldest complete one. A slot is never read while written nor
// written while read, and each recognition is taken once. When every slot holds an unhandled
// result, the oldest is dropped, counted and logged.
class PlateResultHandoff {
public:
    static constexpr int kDefaultCapacity = 8;

    explicit PlateResultHandoff(int capacity = kDefaultCapacity);

    // Library thread: copies the recognition (texts cut at a character boundary to their fields,
    // a picture over kPictureCapacity bytes left out with a log line). The position only labels
    // log lines. False when the recognition itself could not be kept.
    bool put(const IncomingRecognition& in, int position);

    // User-interface thread: moves the oldest unhandled recognition into out; false when none.
    bool take(TPlateResult& out);

    // A recognition that was dropped (the oldest when the handoff was full, or one that found no
    // slot at all): its camera address and plate as GBK bytes, NUL-terminated.
    struct DroppedRecognition {
        char cameraIp[kCameraIpCapacity];
        char plate[kPlateNumberCapacity];

        QString cameraAddress() const;
        QString plateNumber() const;
    };
    // User-interface thread: the oldest dropped recognition not yet taken; false when none. The
    // last kDroppedKept are kept; older ones are only counted and logged.
    bool takeDropped(DroppedRecognition& out);
    static constexpr int kDroppedKept = 32;

    int capacity() const { return static_cast<int>(states_.size()); }
    quint64 droppedCount() const { return dropped_.load(); }

private:
    enum class SlotState { Free, Writing, Ready, Reading };
    int reserveSlot(DroppedRecognition& dropped, bool& droppedOne);
    void keepDropped(const DroppedRecognition& dropped); // under mutex_
    void finishSlot(int slot, SlotState state);

    std::mutex mutex_;
    std::vector<SlotState> states_;
    std::vector<quint64> sequences_;
    std::unique_ptr<TPlateResult[]> results_; // pages are touched only when a slot is used
    quint64 nextSequence_ = 0;
    std::atomic<quint64> dropped_{0};
    std::vector<DroppedRecognition> droppedKept_; // ring, preallocated
    std::size_t droppedFirst_ = 0;
    std::size_t droppedHeld_ = 0;
};

} // namespace doruvura
