#pragma once

#include "backoffice/EmissionClient.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <array>
#include <optional>

namespace doruvura {

enum class Lane { None, A, B };

// One recognised vehicle on its way through its lane: what the camera reported, what the console
// asked and decided, and what the barriers answered. It is filled on the window thread, travels
// with the emission check through the lane's queue and comes back for the steps after the verdict.
struct GateVehicle {
    enum class Decision {
        Pending,    // waiting for the emission check
        NotChecked, // no check for this vehicle (no plate, exit lane, session not enabled): no barrier
        Admitted,   // passed: prompts, then both barriers of the lane
        Refused,    // not passed: the driver is told why; the barriers stay down
    };

    int position = 0; // of the camera that recognised it
    Lane lane = Lane::None;
    QString direction; // "in", "out" or empty: from the camera's mode and position
    QString cameraAddress;
    QString plate;        // as recognised, trimmed
    QString colour;       // trimmed
    QString queriedPlate; // the normalised plate the vehicle service is asked about
    QString closeUpPath;  // relative to the program folder; empty when none was written
    QString scenePath;
    QStringList snapshotPaths;   // the video cameras' scene snapshots, relative to the program folder
    QDateTime takenAt;           // when the console took the recognition from the camera
    QString passageTag;          // names the passage in the results of its clips (one per RTSP channel of the lane)
    QList<int> snapshotChannels; // the video channels asked for a snapshot
    QList<int> clipChannels;     // the RTSP channels asked to record the passage

    Decision decision = Decision::Pending;
    std::optional<EmissionVerdict> verdict; // nothing when no check was made
    qint64 checkMs = -1;                    // how long the check took (on the lane's worker)
    std::array<bool, 2> gatesOpened{};      // OpenGate of the lane's left and right camera
    bool recorded = false;                  // its vehicle-ledger record has been handed over
};

} // namespace doruvura
