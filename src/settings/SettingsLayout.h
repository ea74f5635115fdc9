#pragma once

#include "modIniFile.h"

#include <QHash>
#include <QString>
#include <QStringList>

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
// The lines the patrol passes over on each page ("この変化を無視する"): one key
// per page, named by its address, its rules apart by tabs (IgnoredLinesOf).
// Keyed by address rather than by row number, which deletes renumber.
inline const QString kIgnoredLinesSection = QStringLiteral("IgnoredLines");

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

// Text as a settings key or value holds it exactly whatever the code page
// holds: "%", tabs, controls and characters the code page cannot hold become
// "%XX" escapes of their UTF-8 bytes; as a key also "=", ";", "[", "]", blanks,
// quotes and capital ASCII letters (keys match without case). ASCII text the
// code page holds reads as it is. FromProfileText reverses it.
QString ToProfileText(const QString& text, bool asKey);
QString FromProfileText(const QString& text);

// Every page's ignored lines, by address; pages without any are missing.
QHash<QString, QStringList> IgnoredLinesOf(const modIniFile& ini);
// The page's ignored lines become these; none removes its key. False when
// the file was not written.
bool WriteIgnoredLines(const modIniFile& ini, const QString& address, const QStringList& rules);
// Removes the ignored lines of every page not at one of the addresses; inside
// the caller's write batch, so that the file is replaced once.
void KeepIgnoredLinesOf(const modIniFile& ini, const QStringList& addresses);

}  // namespace settings
