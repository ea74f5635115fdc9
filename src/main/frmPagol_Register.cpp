// The register of pages: the rows of the main window's list, loaded from and
// saved to the settings file.
#include "frmPagol.h"

#include "patrol/Probes.h"
#include "platform/DisplayPlatform.h"
#include "settings/SettingsLayout.h"
#include "siteregister/RegisterRows.h"
#include "widgets/Twips.h"

using namespace Qt::StringLiterals;

namespace {

using settings::kCheck2Key;
using settings::kCheck3Key;
using settings::kCheck4Key;
using settings::kCountKey;
using settings::kLabel10Key;
using settings::kListSection;
using settings::kPastSection;

// The stored state of an option box; one the box cannot take gives its default, cleared.
std::int16_t OptionState(std::int32_t stored) {
    return stored == 1 ? 1 : 0;
}

// An address beyond ASCII as the register keeps it.
siteregister::SiteEntry AsRegistered(siteregister::SiteEntry entry) {
    entry.url = patrol::RegisteredAddress(entry.url);
    return entry;
}

}  // namespace

void frmPagol::AddSiteRow(const siteregister::SiteEntry& entry) {
    // The file's count could not say more, and the whole register would be lost at the next start.
    if (ListView1->Count() >= kMaxRows) return;
    Rows().Add(AsRegistered(entry));
}

void frmPagol::UpdateSelectedRow(const siteregister::SiteEntry& entry) {
    const int row = ListView1->SelectedIndex();
    if (row == 0) return;
    Rows().Replace(row, AsRegistered(entry));
    ListView1->SetDescription(row, QString());  // its last measurement was of the entry before
}

siteregister::SiteEntry frmPagol::HandedBackEntry() const {
    return {Label8->text(), Text1->Text(), widgets::CheckValue(*Check1), Label3->text(),
            siteregister::SizeShown(Label2->text())};
}

void frmPagol::LoadSettings() {
    // One consistent copy of the file for the whole register, checked once.
    const auto snapshot = ini_.BeginReadSnapshot();
    // Pos is read a second time at start, on purpose: the load steps placed the
    // window before the list was built, and the register's load places it again
    // from its own whole reading of the file (the snapshot above).
    const settings::WindowPlace place = settings::ReadWindowPlace(ini_, settings::kPosSection);
    MoveToTwips(place.left, place.top);
    const std::int16_t count = settings::FitInt16(ini_.IniReadInt(kListSection, kCountKey, 0), 0);
    widgets::SetCheckValue(*Check2, OptionState(ini_.IniReadInt(kPastSection, kCheck2Key, 0)));
    widgets::SetCheckValue(*Check3, OptionState(ini_.IniReadInt(kPastSection, kCheck3Key, 0)));
    widgets::SetCheckValue(*Check4, OptionState(ini_.IniReadInt(kPastSection, kCheck4Key, 0)));
    Label10->setText(ini_.IniReadString(kPastSection, kLabel10Key, QString()));
    SetPatrolInterval(settings::ReadPatrolInterval(ini_));
    intervalStored_ =
        !ini_.IniReadString(kPastSection, settings::kIntervalKey, QString()).isEmpty();
    if (count == 0) return;

    for (int n = 1; n <= count; ++n) {
        const settings::RowKeys keys = settings::RowKeysOf(n);
        const QString name = ini_.IniReadString(kListSection, keys.name, QString());
        const QString url = ini_.IniReadString(kListSection, keys.url, QString());
        const std::int16_t flag =
            settings::FitInt16(ini_.IniReadInt(kListSection, keys.check, 0), 0);
        const QString mode = QString::number(ini_.IniReadInt(kListSection, keys.mode, 0));
        const std::int32_t size = ini_.IniReadInt(kListSection, keys.size, 0);
        AddSiteRow({name, url, flag, mode, size});
    }
    Rows().NumberAsStored();
}

bool frmPagol::SaveSettings() {
    // One replacement of the file for the whole register, not one per key.
    auto batch = ini_.BeginWriteBatch();
    WriteSettings();
    // The ignored lines of pages no longer registered go with them.
    settings::KeepIgnoredLinesOf(ini_, RegisteredAddresses());
    if (!batch.Commit()) return false;
    Rows().NumberAsStored();
    return true;
}

void frmPagol::CheckEditCanBeKept() {
    bool fits = false;
    {
        auto batch = ini_.BeginWriteBatch();
        WriteSettings();
        fits = batch.Rehearse();
    }
    if (!fits) {
        services_.messages.Ok(
            settings::CouldNotWrite(u"この変更は、書き込めるようになるまで保存されません。"_s));
    }
}

void frmPagol::WriteSettings() {
    // Where the platform tells no window its place, the stored one is kept.
    if (platform::WindowPlacesKnown()) {
        settings::WriteWindowPlace(ini_, settings::kPosSection, widgets::PixelsToTwips(x()),
                                   widgets::PixelsToTwips(y()));
    }
    ini_.IniWriteString(kListSection, kCountKey, QString::number(ListView1->Count()));
    ini_.IniWriteString(kPastSection, kCheck2Key, QString::number(widgets::CheckValue(*Check2)));
    ini_.IniWriteString(kPastSection, kCheck3Key, QString::number(widgets::CheckValue(*Check3)));
    ini_.IniWriteString(kPastSection, kCheck4Key, QString::number(widgets::CheckValue(*Check4)));
    ini_.IniWriteString(kPastSection, kLabel10Key, Label12->text());
    // A file that never held an interval gets none while there is none.
    if (intervalStored_ || PatrolInterval() != 0) {
        ini_.IniWriteString(kPastSection, settings::kIntervalKey,
                            QString::number(PatrolInterval()));
    }
    SaveRows();
}

void frmPagol::SaveRows() {
    const siteregister::RegisterRows rows = Rows();
    for (int n = 1; n <= rows.Count(); ++n) {
        const settings::RowKeys keys = settings::RowKeysOf(n);
        const siteregister::SiteEntry entry = rows.Entry(n);
        ini_.IniWriteString(kListSection, keys.name, entry.name);
        ini_.IniWriteString(kListSection, keys.url, entry.url);
        ini_.IniWriteString(kListSection, keys.check, QString::number(entry.flag));
        ini_.IniWriteString(kListSection, keys.mode, entry.mode);
        settings::WriteRowSize(ini_, n, entry.size);
    }
}

bool frmPagol::SaveRegister() {
    auto batch = ini_.BeginWriteBatch();
    ini_.IniWriteString(kListSection, kCountKey, QString::number(ListView1->Count()));
    SaveRows();
    if (!batch.Commit()) return false;
    Rows().NumberAsStored();
    return true;
}

void frmPagol::StoreSize(int number, std::int32_t size) {
    StoreSizes({{number, size}});
}

// The sizes a double-click or "すべて確認済みにする" accepted: into the rows,
// and at once into the file in one write, on the entries of those pages in the
// file as it stands. Rows deleted, added or changed since the last save number
// the file otherwise than the list; where the file holds a page under no
// number of its own, the whole register is written, as the close writes it.
void frmPagol::StoreSizes(const std::vector<std::pair<int, std::int32_t>>& sizes) {
    // The rows keep the sizes all the same; the close tries again.
    if (!WriteSizes(sizes)) {
        services_.messages.Ok(settings::CouldNotWrite(
            u"確認したサイズは、書き込めるようになるまで保存されません。"_s));
    }
}

bool frmPagol::WriteSizes(const std::vector<std::pair<int, std::int32_t>>& sizes) {
    siteregister::RegisterRows rows = Rows();
    bool whole = false;
    for (const auto& [number, size] : sizes) {
        rows.SetSize(number, size);
        whole = whole || rows.StoredNumber(number) == 0;
    }
    if (whole) return SaveRegister();
    auto batch = ini_.BeginWriteBatch();
    for (const auto& [number, size] : sizes)
        settings::WriteRowSize(ini_, rows.StoredNumber(number), size);
    return batch.Commit();
}

QStringList frmPagol::RegisteredAddresses() const {
    const siteregister::RegisterRows rows = Rows();
    QStringList addresses;
    for (int n = 1; n <= rows.Count(); ++n)
        addresses << rows.Url(n);
    return addresses;
}
