// The texts of a recognition as the console turns them into announcements and plate numbers:
// the plate's GBK bytes into the voice clip list and the camera's announcement, and the decoded
// plate and colour into the normalised plate.
#include "FuzzSupport.h"

#include "devices/PlateVoiceClips.h"
#include "foundation/PlateText.h"
#include "foundation/TextCodec.h"

#include <cstring>

namespace {
// A clip list holds only indexes, blanks for unknown characters and the commas between them.
void checkClipList(const QByteArray& list)
{
    for (const char ch : list) {
        if (!(ch >= '0' && ch <= '9') && ch != ',' && ch != ' ')
            std::abort();
    }
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::setUpProgramFolder();
    doruvura::PrepareVoiceClipTable();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::InputReader input(data, size);
    static constexpr int kPositions[] = {0, 1, 2, 3, 11, 12, 13};
    const int position = kPositions[input.byte() % std::size(kPositions)];
    const QByteArray plate = input.text();
    const QByteArray colour = input.rest();

    checkClipList(doruvura::PlateToClipList(plate).toLatin1());

    doruvura::PlateAnnouncement announcement;
    doruvura::ComposeAnnouncement(plate.constData(), plate.size(), position, announcement);
    const auto clipsLength = strnlen(announcement.clips, doruvura::PlateAnnouncement::kClipsCapacity);
    if (clipsLength == doruvura::PlateAnnouncement::kClipsCapacity ||
        announcement.serialLength >= doruvura::PlateAnnouncement::kSerialCapacity)
        std::abort();
    checkClipList(QByteArray(announcement.clips, static_cast<qsizetype>(clipsLength)));

    const QString normalised = doruvura::NormalisePlate(doruvura::fromGbk(plate), doruvura::fromGbk(colour));
    doruvura::ClipIndexOf(normalised);
    return 0;
}
