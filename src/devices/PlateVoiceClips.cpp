/*
 * Turns a plate into the clip numbers and the serial text that a camera is sent. A name's place in
 * VoiceClipTable is its clip number; gbkTexts converts the names to GBK once, and lookups compare
 * raw GBK bytes with that shared copy through clipIndex. writeClipList splits a plate into
 * characters and writes one number or blank for each; PlateToClipList gives it a buffer sized per
 * call, ComposeAnnouncement the caller's fixed one. PrepareVoiceClipTable has to run before a
 * thread that must not allocate composes its first announcement, because whichever call comes
 * first builds the shared texts.
 */
#include "devices/PlateVoiceClips.h"

#include "foundation/TextCodec.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace doruvura {

const std::array<const char*, kVoiceClipCount> VoiceClipTable = {"0",
                                                                 "1",
                                                                 "2",
                                                                 "3",
                                                                 "4",
                                                                 "5",
                                                                 "6",
                                                                 "7",
                                                                 "8",
                                                                 "9",
                                                                 "十",
                                                                 "百",
                                                                 "千",
                                                                 "年",
                                                                 "月",
                                                                 "日",
                                                                 "小时",
                                                                 "分钟",
                                                                 "秒",
                                                                 "元",
                                                                 "有卡请刷卡, 无卡请取卡",
                                                                 "请刷卡",
                                                                 "请刷卡，临时卡请交卡",
                                                                 "有效期到",
                                                                 "您的卡快到期，请及时充值",
                                                                 "您的卡已过期，请充值",
                                                                 "您的卡被当作临时卡使用",
                                                                 "卡未开通",
                                                                 "重新读卡",
                                                                 "无效卡",
                                                                 "挂失卡",
                                                                 "此卡已过期",
                                                                 "已进场",
                                                                 "已出场",
                                                                 "停车",
                                                                 "消费",
                                                                 "call in",
                                                                 "call out",
                                                                 "对方忙",
                                                                 "对方无应答",
                                                                 "系统时间错误",
                                                                 "未出子区",
                                                                 "未进主区",
                                                                 "未出主区",
                                                                 "网络通讯失败",
                                                                 "欢迎光临",
                                                                 "一路顺风",
                                                                 "余额不足，卡上余额只有",
                                                                 "本机禁止读卡",
                                                                 "本机处于禁止状态",
                                                                 "请插卡",
                                                                 "补交收费",
                                                                 "带卡进场",
                                                                 "带卡出场",
                                                                 "卡上余额",
                                                                 "收费",
                                                                 "读卡成功",
                                                                 "摩托车",
                                                                 "小型车",
                                                                 "中型车",
                                                                 "大型车",
                                                                 "超大车",
                                                                 "预留车",
                                                                 "无授权",
                                                                 "值班员请确认放行",
                                                                 "操作卡",
                                                                 "值班员请选择车型",
                                                                 "天",
                                                                 "临时卡请交卡",
                                                                 "请刷卡入场",
                                                                 "未注册用户卡",
                                                                 "当前时间段未授权",
                                                                 "请取票入场",
                                                                 "车位已满",
                                                                 "非工作时间段",
                                                                 "小型车，请交费",
                                                                 "A",
                                                                 "B",
                                                                 "C",
                                                                 "D",
                                                                 "E",
                                                                 "F",
                                                                 "G",
                                                                 "H",
                                                                 "J",
                                                                 "K",
                                                                 "L",
                                                                 "M",
                                                                 "N",
                                                                 "O",
                                                                 "P",
                                                                 "Q",
                                                                 "R",
                                                                 "S",
                                                                 "T",
                                                                 "U",
                                                                 "V",
                                                                 "W",
                                                                 "X",
                                                                 "Y",
                                                                 "Z",
                                                                 "澳",
                                                                 "川",
                                                                 "鄂",
                                                                 "甘",
                                                                 "赣",
                                                                 "港",
                                                                 "挂",
                                                                 "贵",
                                                                 "黑",
                                                                 "沪",
                                                                 "吉",
                                                                 "冀",
                                                                 "津",
                                                                 "晋",
                                                                 "京",
                                                                 "警",
                                                                 "辽",
                                                                 "领",
                                                                 "鲁",
                                                                 "蒙",
                                                                 "闽",
                                                                 "宁",
                                                                 "青",
                                                                 "琼",
                                                                 "陕",
                                                                 "使",
                                                                 "苏",
                                                                 "皖",
                                                                 "湘",
                                                                 "新",
                                                                 "学",
                                                                 "渝",
                                                                 "豫",
                                                                 "粤",
                                                                 "云",
                                                                 "藏",
                                                                 "浙",
                                                                 "月租车",
                                                                 "免费车",
                                                                 "临时车",
                                                                 "储值车",
                                                                 "角",
                                                                 "请缴费",
                                                                 "请尽快延期",
                                                                 "此卡可用日期"};

namespace {
// Written out by hand, not looked up: "十" is 10 after the ten digits, and counting on from there
// gives 32 here and 33 for the exit clip. Both must follow if an entry is added or removed above
// them in the table.
constexpr int kEntryClip = 32; // "已进场"
constexpr int kExitClip = 33;  // "已出场"
// The leading blank keeps the words apart from the plate. In GBK each suffix takes 7 bytes, one
// for the blank and two for each of the three characters, which counts towards the room needed in
// PlateAnnouncement::serial.
constexpr char kEntrySerialSuffix[] = " 已入场";
constexpr char kExitSerialSuffix[] = " 已出场";

// The clip names and serial suffixes in the camera's code page, built once.
struct GbkTexts {
    // Same order and size as VoiceClipTable, so an index found here is a clip number.
    std::vector<QByteArray> clips;
    QByteArray entrySuffix;
    QByteArray exitSuffix;
};

// The static local is initialised exactly once even if several threads arrive together. Afterwards
// it is only read, so the library's callback thread and the user-interface thread can share it
// without a lock.
const GbkTexts& gbkTexts()
{
    static const GbkTexts texts = [] {
        GbkTexts gbk;
        gbk.clips.reserve(VoiceClipTable.size());
        for (const char* name : VoiceClipTable)
            gbk.clips.push_back(toGbk(QString::fromUtf8(name)));
        gbk.entrySuffix = toGbk(QString::fromUtf8(kEntrySerialSuffix));
        gbk.exitSuffix = toGbk(QString::fromUtf8(kExitSerialSuffix));
        return gbk;
    }();
    return texts;
}

// Leaves bytes outside a to z as they are, including the halves of double-byte characters, and
// does not depend on the locale.
char foldAscii(char byte)
{
    return (byte >= 'a' && byte <= 'z') ? static_cast<char>(byte - 'a' + 'A') : byte;
}

// Equality ignoring the case of ASCII letters; the second byte of a double-byte character is
// compared as it is.
bool equalIgnoringCase(const char* word, qsizetype length, const QByteArray& clip)
{
    // Lengths are compared first, so the loop can index both texts with the same i. It also means
    // that only whole names match: "小型车" does not find "小型车，请交费".
    if (length != clip.size())
        return false;
    for (qsizetype i = 0; i < length; ++i) {
        // The second byte of a GBK character can have the value of an ASCII letter: with the same
        // first byte, 0x41 and 0x61 end two different characters, and folding them would make
        // these equal. The cast is needed because plain char may be signed, and then no byte would
        // ever reach 0x81. A first byte without a successor falls through to the single-byte
        // comparison.
        if (static_cast<unsigned char>(word[i]) >= 0x81 && i + 1 < length) {
            if (word[i] != clip[i] || word[i + 1] != clip[i + 1])
                return false;
            // Steps over the second byte, which would otherwise be examined as the start of
            // another character.
            ++i;
        } else if (foldAscii(word[i]) != foldAscii(clip[i])) {
            return false;
        }
    }
    return true;
}

// Searches from the front and returns the place of the first match, or -1, which appendIndex and
// ClipIndexOf turn into a blank. The word need not be NUL-terminated, so a caller can point into
// the middle of a plate. An empty word matches nothing, as no name in the table is empty.
int clipIndex(const char* word, qsizetype length)
{
    const auto& table = gbkTexts().clips;
    for (std::size_t i = 0; i < table.size(); ++i) {
        if (equalIgnoringCase(word, length, table[i]))
            return static_cast<int>(i);
    }
    return -1;
}

// Appends the index (or a blank for -1) to out at pos; the caller guarantees 4 bytes of room.
qsizetype appendIndex(char* out, qsizetype pos, int index)
{
    if (index < 0) {
        out[pos++] = ' ';
        return pos;
    }
    // Digits go out from the highest, without leading zeros: 115 gives 1, then 115 / 10 % 10 = 1,
    // then 5, while 7 gives just "7". Three digits are enough for indexes up to 145; a table of
    // 1000 entries or more would break this first division.
    if (index >= 100)
        out[pos++] = static_cast<char>('0' + index / 100);
    if (index >= 10)
        out[pos++] = static_cast<char>('0' + index / 10 % 10);
    out[pos++] = static_cast<char>('0' + index % 10);
    return pos;
}

// Writes the clip list of the plate bytes into out (room for 4 bytes per plate byte + NUL).
qsizetype writeClipList(const char* plate, qsizetype length, char* out)
{
    qsizetype pos = 0;
    for (qsizetype i = 0; i < length;) {
        // The check on i + 1 stops a first byte at the very end of the plate from pulling in a
        // byte beyond length. Such a lone byte is looked up by itself, matches no clip and gives a
        // blank.
        const qsizetype width = (static_cast<unsigned char>(plate[i]) >= 0xA0 && i + 1 < length) ? 2 : 1;
        if (i > 0)
            out[pos++] = ',';
        // One round adds at most a comma and three digits, whether it used up one byte or two,
        // which is where the 4 bytes per plate byte come from. For "京A12345" in GBK, 8 bytes, the
        // result is "115,76,1,2,3,4,5".
        pos = appendIndex(out, pos, clipIndex(plate + i, width));
        i += width;
    }
    // The NUL is not counted in the returned length, so a caller can go on writing at that place,
    // as ComposeAnnouncement does.
    out[pos] = '\0';
    return pos;
}
} // namespace

void PrepareVoiceClipTable()
{
    // The returned reference is not needed; the call is made for the initialisation it triggers.
    // Repeated calls change nothing.
    gbkTexts();
}

// Looks the word up as a whole, unlike PlateToClipList, which goes character by character: "CALL
// IN" gives "36", and "h" gives "83".
QString ClipIndexOf(const QString& word)
{
    const QByteArray gbk = toGbk(word);
    const int index = clipIndex(gbk.constData(), gbk.size());
    return index < 0 ? QStringLiteral(" ") : QString::number(index);
}

QString PlateToClipList(const QByteArray& gbkPlate)
{
    // Sized for the worst case plus the NUL, since writeClipList does not check its room. An empty
    // plate still gets one byte for the NUL and ends as an empty string.
    QByteArray list(gbkPlate.size() * 4 + 1, '\0');
    list.truncate(writeClipList(gbkPlate.constData(), gbkPlate.size(), list.data()));
    // The list holds only digits, commas and blanks, so the Latin-1 conversion is exact although
    // the plate was GBK.
    return QString::fromLatin1(list);
}

// Writes only into the caller's buffers. With a plate of n used bytes, clips needs up to 4 * n + 3
// bytes including the entry or exit clip and the NUL, and serial needs n + 8. Raising
// kPlateNumberCapacity or lengthening a suffix therefore means checking kClipsCapacity and
// kSerialCapacity, because nothing here tests them at run time.
void ComposeAnnouncement(const char* plate, qsizetype plateLength, int position, PlateAnnouncement& out)
{
    // Both texts are made from this one length, so the spoken and the written plate cover the same
    // characters.
    const qsizetype length = gbkCutLength(plate, plateLength, kPlateNumberCapacity - 1);
    qsizetype clipsLength = writeClipList(plate, length, out.clips);
    // Positions other than these four get neither the extra clip nor a suffix.
    const bool entry = position == 1 || position == 2;
    const bool exit = position == 11 || position == 12;
    if (entry || exit) {
        // Overwrites the NUL left by writeClipList, so a new one has to follow the index. For
        // "京A12345" at position 1 the list ends as "115,76,1,2,3,4,5,32".
        out.clips[clipsLength++] = ',';
        clipsLength = appendIndex(out.clips, clipsLength, entry ? kEntryClip : kExitClip);
        out.clips[clipsLength] = '\0';
    }

    std::memcpy(out.serial, plate, static_cast<std::size_t>(length));
    qsizetype serialLength = length;
    if (entry || exit) {
        // Bound by reference to the shared text, so nothing is converted or allocated here once
        // the table is prepared.
        const QByteArray& suffix = entry ? gbkTexts().entrySuffix : gbkTexts().exitSuffix;
        std::memcpy(out.serial + serialLength, suffix.constData(), static_cast<std::size_t>(suffix.size()));
        serialLength += suffix.size();
    }
    out.serial[serialLength] = '\0';
    // Length in GBK bytes without the NUL: "京A12345" with a suffix gives 8 + 7 = 15.
    out.serialLength = static_cast<int>(serialLength);
}

} // namespace doruvura
