#pragma once

#include "ledger/LedgerCheckpoint.h"

#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>

namespace doruvura {

// Decisions of a ledger record.
namespace decision {
inline constexpr auto kAdmitted = "admitted";
inline constexpr auto kRefused = "refused";
inline constexpr auto kUnchecked = "unchecked";
inline constexpr auto kDropped = "dropped";
inline constexpr auto kManual = "manual";
} // namespace decision

// Which way a vehicle passed the camera that recognised it.
namespace direction {
inline constexpr auto kIn = "in";
inline constexpr auto kOut = "out";
} // namespace direction

// The direction of a recognition from its camera's mode (the item index of the camera settings:
// 0 不识别, 1 双向口, 2 入口, 3 出口, 4 出口向内) and position: a two-way camera follows its
// position as its voice does (1 and 2 announce "已进场", 11 and 12 "已出场"). Empty when neither.
QString passageDirection(int cameraMode, int position);

// Reasons that go with a decision (unchecked, dropped, refused).
namespace reason {
inline constexpr auto kNoPlate = "no-plate";
inline constexpr auto kExitLane = "exit-lane";
inline constexpr auto kServiceOff = "service-off";
inline constexpr auto kNoLane = "no-lane";
inline constexpr auto kCameraOffline = "camera-offline";
inline constexpr auto kHandoffFull = "handoff-full";
inline constexpr auto kNotCompliant = "not-compliant";
inline constexpr auto kUnknownVehicle = "unknown-vehicle";
inline constexpr auto kServiceError = "service-error";
} // namespace reason

// One barrier command and whether the camera accepted it.
struct GateResult {
    QString address;
    bool ok = false;

    bool operator==(const GateResult&) const = default;
};

// Paths relative to the program folder; empty where there is no picture. The SHA-256 of each file
// (lower-case hex) as it was when the record was made, and what the lane's cameras should have
// given: a snapshot from each of `snapshotChannels`, a clip from each of `clips` (the RTSP
// channels asked to record the passage; their results follow as evidence amendments). Records
// older than these fields have them empty.
struct LedgerPictures {
    QString scene;
    QString closeUp;
    QStringList snapshots;
    QString sceneSha256{};
    QString closeUpSha256{};
    QStringList snapshotSha256{}; // in the order of snapshots
    QList<int> snapshotChannels{};
    QList<int> clips{};

    bool operator==(const LedgerPictures&) const = default;
};

// What one channel's clip of a passage became: the file (relative to the program folder), its
// first frame's time, length, size and SHA-256; `failure` says why it is short or missing.
struct ClipResult {
    int channel = 0;
    QString path;
    QString start;
    qint64 durationMs = 0;
    qint64 bytes = 0;
    QString sha256;
    QString failure;

    bool operator==(const ClipResult&) const = default;
};

// A file sealed after its record was written (a snapshot that arrived late).
struct SealedFile {
    QString path;
    QString sha256;

    bool operator==(const SealedFile&) const = default;
};

// One recognition taken from a camera (or a manual decision about a vehicle), as the ledger keeps
// it. id, n, seq, prevHash and hash are given by the ledger when the record is written.
struct LedgerRecord {
    QString id;           // UUID, lower case, without braces
    qint64 n = 0;         // position in the chain (records and amendments together)
    qint64 seq = 0;       // record number: 1, 2, 3 ... without gaps
    QString cameraTime;   // the camera's stamp, empty when it gives none
    QString consoleTime;  // the console's clock when the recognition was taken
    QString device;       // device number of the console
    QString lane;         // "A", "B" or empty
    int position = 0;     // camera position 1, 2, 3, 11, 12, 13
    QString address;      // camera address
    QString plate;        // as reported
    QString queriedPlate; // as sent to the vehicle service (normalised); empty when not sent
    QString colour;
    QString decision;
    QString reason;
    QString message;       // the service's message or the transport's error text
    qint64 serviceMs = -1; // duration of the emission check; -1 when none was made
    QList<GateResult> gates;
    LedgerPictures pictures;
    QString linkedId;  // a manual record: the id of the record it concerns; empty otherwise
    QString direction; // "in", "out" or empty, from the camera's mode (empty in older records)
    // The vehicle's archive fields when it was decided about ({"status": "未备案"} when its plate
    // was not in the archive; empty in older records).
    QJsonObject vehicle;
    QString prevHash;
    QString hash;
    // Folded in from evidence amendments when read; never part of the stored record.
    QList<ClipResult> clipResults;

    // The record as query and export show it: the names of the ledger's field table, serviceMs
    // null when no check was made ("clipResults" only when there are any).
    QJsonObject toJson() const;
    // The form the hash is taken over: every field but hash, plus "kind" and "n".
    QByteArray canonical() const;
    bool operator==(const LedgerRecord&) const = default;
};

// Kinds of amendment, as their canonical form names them. A kind is told by its text, so that
// later kinds join the chain without changing the ones before.
namespace amendment {
inline constexpr auto kGates = "amendment";       // barrier results (the first kind, named before there were others)
inline constexpr auto kEvidence = "evidence";     // clip results and late snapshots
inline constexpr auto kCheckpoint = "checkpoint"; // the device's signed statement of the chain so far
inline constexpr auto kArchive = "archive";       // a change of the vehicle archive; names no record
} // namespace amendment

// Something learnt about a record after it was written (the barrier moves only after its record is
// on disk; a clip ends seconds later), as a chain entry of its own that names the record.
struct LedgerAmendment {
    qint64 n = 0;
    QString kind = QString::fromLatin1(amendment::kGates);
    QString recordId;
    qint64 seq = 0; // of the amended record
    QString consoleTime;
    QList<GateResult> gates;  // kGates
    QList<ClipResult> clips;  // kEvidence
    QList<SealedFile> sealed; // kEvidence: snapshots written after the record
    // kCheckpoint: names the newest record before it; its time is consoleTime (checkpoint.time
    // stays empty, statement() fills it).
    LedgerCheckpoint checkpoint;
    QJsonObject change; // kArchive: action, plate, before, after, device, operator
    QString prevHash;
    QString hash;

    bool isGates() const { return kind == QLatin1String(amendment::kGates); }
    bool isCheckpoint() const { return kind == QLatin1String(amendment::kCheckpoint); }
    // The signed checkpoint it holds, with its time.
    LedgerCheckpoint statement() const;
    bool isArchive() const { return kind == QLatin1String(amendment::kArchive); }
    // What the amendment adds, as stored: the gates list of a gate amendment, else an object
    // holding its kind and its fields.
    QJsonValue body() const;
    static LedgerAmendment withBody(const QJsonValue& body);
    // Adds what it says to its record.
    void foldInto(LedgerRecord& record) const;

    QByteArray canonical() const;
    bool operator==(const LedgerAmendment&) const = default;
};

// One link of the chain: a record or an amendment, in chain order.
struct LedgerEntry {
    enum class Kind { Record, Amendment };
    Kind kind = Kind::Record;
    LedgerRecord record;        // Kind::Record
    LedgerAmendment amendment;  // Kind::Amendment
    qint64 storedConsoleMs = 0; // a record read from the file: its consoleMs column, which queries go by

    qint64 n() const { return kind == Kind::Record ? record.n : amendment.n; }
    qint64 seq() const { return kind == Kind::Record ? record.seq : amendment.seq; }
    QString prevHash() const { return kind == Kind::Record ? record.prevHash : amendment.prevHash; }
    QString hash() const { return kind == Kind::Record ? record.hash : amendment.hash; }
    QByteArray canonical() const { return kind == Kind::Record ? record.canonical() : amendment.canonical(); }
    QString consoleTime() const { return kind == Kind::Record ? record.consoleTime : amendment.consoleTime; }
    bool isCheckpoint() const { return kind == Kind::Amendment && amendment.isCheckpoint(); }

    // An entry handed to LedgerStore::append that asks for a checkpoint at that console time.
    static LedgerEntry checkpointRequest(const QString& consoleTime);
};

// A vehicle that may be let in by hand: refused or unchecked, on lane A or B.
bool admissibleByHand(const LedgerRecord& record);

// prevHash of the first entry of a chain.
QString genesisHash();
// Lower-case hex SHA-256 of the canonical form.
QString chainHash(const QByteArray& canonical);

// ISO 8601 with milliseconds and the UTC offset ("2026-03-07T14:05:09.120+08:00").
QString ledgerTimeText(const QDateTime& at);
// A new record id.
QString newLedgerId();

QJsonArray gatesToJson(const QList<GateResult>& gates);
QList<GateResult> gatesFromJson(const QJsonArray& array);
QJsonObject picturesToJson(const LedgerPictures& pictures);
QJsonArray clipsToJson(const QList<ClipResult>& clips);
QList<ClipResult> clipsFromJson(const QJsonArray& array);
LedgerPictures picturesFromJson(const QJsonObject& object);

} // namespace doruvura
