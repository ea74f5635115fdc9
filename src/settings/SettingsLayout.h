#pragma once

#include "modIniFile.h"

#include <QString>

#include <cstdint>

// Where the settings file keeps what: its sections and keys, spelled here alone.
namespace settings {

// The main window's place, which the site dialog takes too: left, top.
inline const QString kPosSection = QStringLiteral("Pos");
// The register: count, and each row's keys (RowKeys).
inline const QString kListSection = QStringLiteral("List");
// The options and the last patrol: check2 (startup), check3 (desktop), check4
// (end when nothing changed), label10.
inline const QString kPastSection = QStringLiteral("Past");
// The results window: left, top, check1 (the browser pane), windowstate, and
// split, the list's share of the window's height, in thousandths, while the pane shows.
inline const QString kResultSection = QStringLiteral("Result");

inline const QString kLeftKey = QStringLiteral("left");
inline const QString kTopKey = QStringLiteral("top");
inline const QString kCountKey = QStringLiteral("count");
inline const QString kCheck1Key = QStringLiteral("check1");
inline const QString kCheck2Key = QStringLiteral("check2");
inline const QString kCheck3Key = QStringLiteral("check3");
inline const QString kCheck4Key = QStringLiteral("check4");
inline const QString kLabel10Key = QStringLiteral("label10");
inline const QString kWindowStateKey = QStringLiteral("windowstate");
inline const QString kSplitKey = QStringLiteral("split");
// In section Past: the minutes between timed patrols.
inline const QString kIntervalKey = QStringLiteral("interval");

// The stored interval of the timed patrols: a whole number of minutes from 1
// to 10080 (a week) as it is; anything else is 0, none.
inline constexpr int kLongestPatrolInterval = 7 * 24 * 60;
int ReadPatrolInterval(const modIniFile& ini);

// A window's place in twips as a section keeps it; the top is a 16-bit number.
struct WindowPlace {
    std::int32_t left = 0;
    std::int32_t top = 0;
};
WindowPlace ReadWindowPlace(const modIniFile& ini, const QString& section);
void WriteWindowPlace(const modIniFile& ini, const QString& section, int left, int top);

// The keys of the register row with this number (from 1) in section List.
struct RowKeys {
    QString name;
    QString url;
    QString check;
    QString mode;
    QString size;
};
RowKeys RowKeysOf(int number);

// One row's size, written at once. False when the file was not written.
bool WriteRowSize(const modIniFile& ini, int number, std::int32_t size);

}  // namespace settings
