// The register of pages: the rows of the main window's list, loaded from and
// saved to the settings file.
#include "frmPagol.h"

#include "patrol/RegisterColumns.h"
#include "widgets/Twips.h"

using namespace Qt::StringLiterals;

namespace {

const QString kPos = u"Pos"_s;
const QString kList = u"List"_s;
const QString kPast = u"Past"_s;

QString RowKey(const char* prefix, int number) {
    return QString::fromLatin1(prefix) + QString::number(number);
}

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
    ListView1->SetTag(row, QVariant());  // the file holds another entry under its number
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
    MoveToTwips(ini_.IniReadInt(kPos, u"left"_s, 4000),
                settings::FitInt16(ini_.IniReadInt(kPos, u"top"_s, 2200), 2200));
    const std::int16_t count = settings::FitInt16(ini_.IniReadInt(kList, u"count"_s, 0), 0);
    platform::SetCheckValue(*Check2, OptionState(ini_.IniReadInt(kPast, u"check2"_s, 0)));
    platform::SetCheckValue(*Check3, OptionState(ini_.IniReadInt(kPast, u"check3"_s, 0)));
    platform::SetCheckValue(*Check4, OptionState(ini_.IniReadInt(kPast, u"check4"_s, 0)));
    Label10->setText(ini_.IniReadString(kPast, u"label10"_s, QString()));
    if (count == 0) return;

    for (int n = 1; n <= count; ++n) {
        const QString name = ini_.IniReadString(kList, RowKey("name_", n), QString());
        const QString url = ini_.IniReadString(kList, RowKey("url_", n), QString());
        const std::int16_t flag =
            settings::FitInt16(ini_.IniReadInt(kList, RowKey("check_", n), 0), 0);
        const QString mode = QString::number(ini_.IniReadInt(kList, RowKey("mode_", n), 0));
        const QString size = QString::number(ini_.IniReadInt(kList, RowKey("size_", n), 0));
        AddSiteRow(name, url, flag, mode, size);
    }
    NumberRowsAsStored();
}

void frmPagol::SaveSettings() {
    // One replacement of the file for the whole register, not one per key.
    auto batch = ini_.BeginWriteBatch();
    ini_.IniWriteString(kPos, u"left"_s, QString::number(platform::PixelsToTwips(x())));
    ini_.IniWriteString(kPos, u"top"_s, QString::number(platform::PixelsToTwips(y())));
    ini_.IniWriteString(kList, u"count"_s, QString::number(ListView1->Count()));
    ini_.IniWriteString(kPast, u"check2"_s, QString::number(platform::CheckValue(*Check2)));
    ini_.IniWriteString(kPast, u"check3"_s, QString::number(platform::CheckValue(*Check3)));
    ini_.IniWriteString(kPast, u"check4"_s, QString::number(platform::CheckValue(*Check4)));
    ini_.IniWriteString(kPast, u"label10"_s, Label12->text());
    SaveRows();
    if (batch.Commit()) NumberRowsAsStored();
}

void frmPagol::SaveRows() {
    const int rows = ListView1->Count();
    for (int n = 1; n <= rows; ++n) {
        ini_.IniWriteString(kList, RowKey("name_", n), ListView1->Text(n));
        ini_.IniWriteString(kList, RowKey("url_", n), ListView1->SubItem(n, kUrlColumn));
        ini_.IniWriteString(kList, RowKey("check_", n), ListView1->SubItem(n, kFlagColumn));
        ini_.IniWriteString(kList, RowKey("mode_", n), ListView1->SubItem(n, kModeColumn));
        ini_.IniWriteString(kList, RowKey("size_", n), ListView1->SubItem(n, kSizeColumn));
    }
}

void frmPagol::SaveRegister() {
    auto batch = ini_.BeginWriteBatch();
    ini_.IniWriteString(kList, u"count"_s, QString::number(ListView1->Count()));
    SaveRows();
    if (batch.Commit()) NumberRowsAsStored();
}

void frmPagol::NumberRowsAsStored() {
    for (int n = 1; n <= ListView1->Count(); ++n)
        ListView1->SetTag(n, n);
}

// The size a double-click accepted: into the row, and at once into the file,
// on the entry of that page in the file as it stands. Rows deleted, added or
// changed since the last save number the file otherwise than the list; where
// the file holds the page under no number of its own, the whole register is
// written, as the close writes it.
void frmPagol::StoreSize(int number, const QString& size) {
    ListView1->SetSubItem(number, kSizeColumn, size);
    const int stored = ListView1->Tag(number).toInt();
    if (stored == 0) {
        SaveRegister();
        return;
    }
    ini_.IniWriteString(kList, RowKey("size_", stored), size);
}
