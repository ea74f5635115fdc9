// The register of pages: the rows of the main window's list, loaded from and
// saved to the settings file.
#include "frmPagol.h"

#include "patrol/RegisterColumns.h"
#include "platform/DisplayPlatform.h"
#include "settings/SettingsLayout.h"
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

}  // namespace

void frmPagol::AddSiteRow(const QString& name, const QString& url, std::int16_t flag,
                          const QString& mode, const QString& size) {
    // The file's count could not say more, and the whole register would be lost at the next start.
    if (ListView1->Count() >= kMaxRows) return;
    SetRowCells(ListView1->Add(name), url, flag, mode, size);
}

void frmPagol::UpdateSelectedRow(const QString& name, const QString& url, std::int16_t flag,
                                 const QString& mode, const QString& size) {
    const int row = ListView1->SelectedIndex();
    if (row == 0) return;
    ListView1->SetText(row, name);
    ListView1->SetTag(row, QVariant());         // the file holds another entry under its number
    ListView1->SetDescription(row, QString());  // its last measurement was of the entry before
    SetRowCells(row, url, flag, mode, size);
}

void frmPagol::SetRowCells(int row, const QString& url, std::int16_t flag, const QString& mode,
                           const QString& size) {
    ListView1->SetSubItem(row, kUrlColumn, url);
    ListView1->SetSubItem(row, kFlagColumn, QString::number(flag));
    ListView1->SetSubItem(row, kModeColumn, mode);
    ListView1->SetSubItem(row, kSizeColumn, size);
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
    if (count == 0) return;

    for (int n = 1; n <= count; ++n) {
        const settings::RowKeys keys = settings::RowKeysOf(n);
        const QString name = ini_.IniReadString(kListSection, keys.name, QString());
        const QString url = ini_.IniReadString(kListSection, keys.url, QString());
        const std::int16_t flag =
            settings::FitInt16(ini_.IniReadInt(kListSection, keys.check, 0), 0);
        const QString mode = QString::number(ini_.IniReadInt(kListSection, keys.mode, 0));
        const QString size = QString::number(ini_.IniReadInt(kListSection, keys.size, 0));
        AddSiteRow(name, url, flag, mode, size);
    }
    NumberRowsAsStored();
}

void frmPagol::SaveSettings() {
    // One replacement of the file for the whole register, not one per key.
    auto batch = ini_.BeginWriteBatch();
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
    SaveRows();
    // The ignored lines of pages no longer registered go with them.
    settings::KeepIgnoredLinesOf(ini_, RegisteredAddresses());
    if (batch.Commit()) NumberRowsAsStored();
}

void frmPagol::SaveRows() {
    const int rows = ListView1->Count();
    for (int n = 1; n <= rows; ++n) {
        const settings::RowKeys keys = settings::RowKeysOf(n);
        ini_.IniWriteString(kListSection, keys.name, ListView1->Text(n));
        ini_.IniWriteString(kListSection, keys.url, ListView1->SubItem(n, kUrlColumn));
        ini_.IniWriteString(kListSection, keys.check, ListView1->SubItem(n, kFlagColumn));
        ini_.IniWriteString(kListSection, keys.mode, ListView1->SubItem(n, kModeColumn));
        ini_.IniWriteString(kListSection, keys.size, ListView1->SubItem(n, kSizeColumn));
    }
}

void frmPagol::SaveRegister() {
    auto batch = ini_.BeginWriteBatch();
    ini_.IniWriteString(kListSection, kCountKey, QString::number(ListView1->Count()));
    SaveRows();
    if (batch.Commit()) NumberRowsAsStored();
}

void frmPagol::NumberRowsAsStored() {
    for (int n = 1; n <= ListView1->Count(); ++n)
        ListView1->SetTag(n, n);
}

void frmPagol::StoreSize(int number, const QString& size) {
    StoreSizes({{number, size}});
}

// The sizes a double-click or "すべて確認済みにする" accepted: into the rows,
// and at once into the file in one write, on the entries of those pages in the
// file as it stands. Rows deleted, added or changed since the last save number
// the file otherwise than the list; where the file holds a page under no
// number of its own, the whole register is written, as the close writes it.
void frmPagol::StoreSizes(const std::vector<std::pair<int, QString>>& sizes) {
    bool whole = false;
    for (const auto& [number, size] : sizes) {
        ListView1->SetSubItem(number, kSizeColumn, size);
        whole = whole || ListView1->Tag(number).toInt() == 0;
    }
    if (whole) {
        SaveRegister();
        return;
    }
    const auto batch = ini_.BeginWriteBatch();
    for (const auto& [number, size] : sizes)
        settings::WriteRowSize(ini_, ListView1->Tag(number).toInt(), size);
}

QStringList frmPagol::RegisteredAddresses() const {
    QStringList addresses;
    for (int n = 1; n <= ListView1->Count(); ++n)
        addresses << ListView1->SubItem(n, kUrlColumn);
    return addresses;
}
