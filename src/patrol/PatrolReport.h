#pragma once

#include "changes/ChangeJudgement.h"
#include "platform/Http.h"

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace patrol {

// One page as a measurement found it; a row of the results when it changed or failed.
struct ResultEntry {
    QString name;
    QString url;
    std::int16_t flag = 0;
    QString mode;
    std::int32_t size = 0;          // the size just measured
    int number = 0;                 // "No": the page's register number at the time of the patrol
    std::uint64_t registerRow = 0;  // the register row's id, which outlives renumbering
    // Why it is listed: the size stored before it was measured, and how its
    // transfer ended (none for an address that is not measured).
    std::int32_t storedSize = 0;
    std::optional<platform::HttpOutcome> transfer{};
    // Its server asked for time (429 or 503 with Retry-After): the timed
    // patrols leave its host alone until then (UTC). Invalid: no such request.
    QDateTime retryNotBefore{};
    // What changed in its text: up to five changed lines, each marked added or
    // removed and cut at 80 characters, or that the change is unknown
    // (changes::ChangeSummary). Plain text, page text among it.
    QString change{};
    // What the patrol judged of it (changes::JudgeChange).
    changes::Verdict verdict = changes::Verdict::Changed;
    // How many lines its user taught the patrol to pass over on it.
    int ignoredLines = 0;

    bool Failed() const { return verdict == changes::Verdict::Failed; }
};

// What a patrol found and how it ended; its host carries the ending out.
struct PatrolReport {
    enum class Ending {
        None,     // nothing was patrolled: an empty register, or the program is closing
        Results,  // pages changed, or failed: show them
        Stopped,  // the user stopped it: no automatic end, no message
        EndProgram,  // nothing changed (pages that failed aside) and "更新が無ければ終了" is set
        NothingNew,  // nothing changed and nothing failed, which the patrol has said
    };
    Ending ending = Ending::None;
    // Every target measured and nothing stopped it: the time of the last patrol moves on.
    bool completed = false;
    // How far it got: the target pages, and how many of them were checked.
    int targets = 0;
    int checked = 0;
    // The pages to list: the changed ones in register order, then those that
    // failed, in register order.
    std::vector<ResultEntry> entries;
    // How many of the entries changed: those before the failed ones.
    int Changed() const {
        int changed = 0;
        for (const ResultEntry& entry : entries)
            changed += entry.Failed() ? 0 : 1;
        return changed;
    }
    // Every target measured, changed or not, in register order: the register's
    // rows show their last measurement.
    std::vector<ResultEntry> measured;
};

}  // namespace patrol
