#pragma once

#include "devices/PlateResult.h"

#include <QByteArray>
#include <QString>

#include <array>

namespace doruvura {

// The camera's stored voice clips; a clip is addressed by its place in this list.
constexpr int kVoiceClipCount = 146;
extern const std::array<const char*, kVoiceClipCount> VoiceClipTable; // names, UTF-8

// Decimal index of the first clip equal to the word ignoring case, or a single blank.
QString ClipIndexOf(const QString& word);
// The plate's clips joined with "," (no spaces): a byte of $A0 or more starts a two-byte
// character looked up whole, any other byte is looked up alone; unknown ones give a blank.
QString PlateToClipList(const QByteArray& gbkPlate);

// What a camera announces for a recognition: the clip list (with ",32" for an entry camera,
// ",33" for an exit camera) and the serial text (the plate, then " 已入场" or " 已出场"; the
// third pair sends the plate alone). Fixed buffers: composing never allocates.
struct PlateAnnouncement {
    static constexpr int kClipsCapacity = 96;
    static constexpr int kSerialCapacity = 48;
    char clips[kClipsCapacity];
    char serial[kSerialCapacity];
    int serialLength;
};

// Composes the announcement of a plate (GBK, at most kPlateNumberCapacity - 1 bytes are used)
// for a camera position. Safe on any thread once the clip table was prepared.
void ComposeAnnouncement(const char* plate, qsizetype plateLength, int position, PlateAnnouncement& out);

// Builds the GBK form of the clip table; called before the first callback can come so that the
// callback itself never allocates.
void PrepareVoiceClipTable();

} // namespace doruvura
