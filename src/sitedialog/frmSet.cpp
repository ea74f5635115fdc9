#include "frmSet.h"

#include "browsers/BrowserSessions.h"
#include "patrol/PageTexts.h"
#include "patrol/TransferWords.h"
#include "settings/SettingsLayout.h"
#include "sitedialog/TitleCapture.h"
#include "widgets/Appearance.h"
#include "widgets/Twips.h"

#include <QUrl>

using namespace Qt::StringLiterals;
using widgets::NewButton;
using widgets::NewCheckBox;
using widgets::NewLabel;
using widgets::ValueField;

namespace {

const QString kModeTip = u"ページサイズ取得時の取得モード(左下のオプションボタンで変更可能です)"_s;

// An address as the register's rows are compared with it: what a browser
// takes for the same page (the scheme's and the host's capitals, a default
// port, an empty path) compares equal.
QString ComparableAddress(const QString& text) {
    const QString address = text.trimmed();
    QUrl url(address, QUrl::StrictMode);
    const QString scheme = url.scheme();
    if (!url.isValid() || (scheme != u"http" && scheme != u"https")) return address;
    if (url.port() == (scheme == u"http" ? 80 : 443)) url.setPort(-1);
    if (url.path().isEmpty()) url.setPath(u"/"_s);
    return url.toString(QUrl::FullyEncoded);
}

}  // namespace

frmSet::frmSet(const platform::Services& services, const settings::modIniFile& ini,
               const sitedialog::DetailsPanel& panel, QWidget* parent)
    : QDialog(parent),
      services_(services),
      ini_(ini),
      panel_(panel),
      probes_(services.http, services.folder) {
    // A sizable frame with a minimize button and no maximize button.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setWindowTitle(u"URL設定"_s);
    setModal(true);
    // The designed client area, and below it the notices' two lines.
    resize(widgets::TwipsSize(7200, 1800));
    const QFont large = widgets::DesignFont(11.25);

    Label4 = NewLabel(*this, "Label4", u"No."_s, {120, 120, 375, 255});
    Label4->setFont(large);
    Label1 = ValueField(NewLabel(*this, "Label1", {}, {600, 120, 375, 255}, true, u"IndexNo."_s),
                        Label4);
    Label1->setFont(large);
    Label9 = NewLabel(*this, "Label9", u"名称"_s, {1080, 120, 375, 255});
    Text2 = new QLineEdit(this);
    Text2->setObjectName(u"Text2"_s);
    Text2->setGeometry(widgets::TwipsRect(1560, 120, 3255, 270));
    widgets::Describe(*Text2, Label9->text(), u"ページの名称で変更可能です"_s);
    Label9->setBuddy(Text2);
    Label6 = NewLabel(*this, "Label6", u"Size"_s, {4920, 120, 360, 255});
    Label2 = ValueField(
        NewLabel(*this, "Label2", {}, {5280, 120, 855, 255}, true, u"ページのサイズ"_s), Label6);
    Label2->setFont(widgets::DesignFont(9.75));
    Label7 = NewLabel(*this, "Label7", u"Mode"_s, {6240, 120, 480, 255});
    Label3 =
        ValueField(NewLabel(*this, "Label3", {}, {6720, 120, 375, 255}, true, kModeTip), Label7);
    Label3->setFont(large);
    Label8 = NewLabel(*this, "Label8", u"URL"_s, {120, 480, 375, 255});
    // The user may type, paste or drop an address, as well as take one.
    Text1 = new sitedialog::AddressBox(this);
    Text1->setObjectName(u"Text1"_s);
    Text1->setGeometry(widgets::TwipsRect(600, 480, 6495, 255));
    Text1->setAccessibleName(Label8->text());
    Label8->setBuddy(Text1);

    // The tooltips say what this program does: which browsers "取得" reads,
    // and what "Content" measures.
    Command1 = NewButton(
        *this, "Command1", u"取得"_s, {4440, 840, 615, 375},
        browsers::SessionBrowserNames().join(u"・"_s) +
            u"で最後に見ていたページのURLを取得します（URLは入力や貼り付けもできます）"_s);
    Command2 = NewButton(*this, "Command2", u"テスト"_s, {5160, 840, 735, 375},
                         u"URLアドレス取得後、サイズ取得可能かどうか調べます"_s);
    Command3 = NewButton(*this, "Command3", u"設定保存"_s, {6000, 840, 1095, 375},
                         u"サイズ取得可能であれば保存します"_s);
    Option1[0] = new QRadioButton(u"HDD"_s, this);
    Option1[1] = new QRadioButton(u"String"_s, this);
    Option1[2] = new QRadioButton(u"Content"_s, this);
    const std::array<widgets::Placement, 3> optionPlaces{
        {{120, 960, 735, 255}, {960, 960, 855, 255}, {1920, 960, 975, 255}}};
    const std::array<QString, 3> optionTips{u"一旦ファイルとして取り込みサイズを取得します"_s,
                                            u"文字数としてサイズを取得します"_s,
                                            u"サーバーが示すContent-lengthの値をサイズとします"_s};
    options_ = new QButtonGroup(this);
    for (int i = 0; i < 3; ++i) {
        QRadioButton* option = Option1[i];
        option->setObjectName(u"Option1_%1"_s.arg(i));
        const widgets::Placement& place = optionPlaces[i];
        option->setGeometry(widgets::TwipsRect(place.left, place.top, place.width, place.height));
        widgets::Describe(*option, option->text(), optionTips[i]);
        options_->addButton(option, i);
        connect(option, &QRadioButton::toggled, this, [this, i](bool checked) {
            if (checked) Option1_Click(i);
        });
    }
    Check1 = NewCheckBox(*this, "Check1", u"チェックの対象"_s, {3000, 960, 1440, 255},
                         u"チェック対象の切り替えをします"_s);
    NoticeLine = NewLabel(*this, "NoticeLine", {}, {120, 1260, 6975, 480});

    // Lowest first: the focus lands on the get button.
    setTabOrder(Command1, Option1[0]);
    setTabOrder(Option1[0], Option1[1]);
    setTabOrder(Option1[1], Option1[2]);
    setTabOrder(Option1[2], Command2);
    setTabOrder(Command2, Command3);
    setTabOrder(Command3, Text1);
    setTabOrder(Text1, Check1);
    setTabOrder(Check1, Text2);
    widgets::TabEntersAtSelected(*options_);
    for (QPushButton* button : {Command1, Command2, Command3})
        button->setAutoDefault(false);

    connect(Check1, &QCheckBox::stateChanged, this, &frmSet::Check1_Click);
    connect(Text1, &widgets::TextBox::Edited, this, &frmSet::Text1_Change);
    connect(Command1, &QPushButton::clicked, this, &frmSet::Command1_Click);
    connect(Command2, &QPushButton::clicked, this, &frmSet::Command2_Click);
    connect(Command3, &QPushButton::clicked, this, &frmSet::Command3_Click);
    Form_Load();
}

void frmSet::Form_Load() {
    services_.topmost.KeepAboveOthers(*this);
    const settings::WindowPlace place = settings::ReadWindowPlace(ini_, settings::kPosSection);
    move(widgets::TwipsToPixels(place.left), widgets::TwipsToPixels(place.top));
    panel_.Label1.clear();
    panel_.Label2.clear();
    panel_.Label3.clear();
    panel_.Label8.clear();
    panel_.Text1.SetText(QString());
    Command2->setEnabled(false);
    Command3->setEnabled(false);
}

void frmSet::Form_Activate() {
    // A mode outside 1 to 3 (a hand-edited file) has no option to select.
    if (const std::optional<patrol::SizeMode> mode = patrol::ModeNamed(Label3->text()))
        Option1[static_cast<std::size_t>(*mode - 1)]->setChecked(true);
}

void frmSet::Option1_Click(int) {
    for (int i = 0; i < 3; ++i) {
        if (Option1[i]->isChecked()) selectedMode_ = static_cast<std::int16_t>(i + 1);
    }
    Label3->setText(QString::number(selectedMode_));
    ClearTestFailure();
}

void frmSet::Check1_Click() {
    const bool target = widgets::CheckValue(*Check1) != 0;
    // A page that is patrolled is saved with an edited address only once it is tested.
    Command3->setEnabled(!target || !addressUntested_);
    Command1->setEnabled(target);
    Command2->setEnabled(target);
    ShowNotices();
}

void frmSet::Text1_Change() {
    tested_.reset();
    addressUntested_ = true;
    if (widgets::CheckValue(*Check1) != 0) {
        Command2->setEnabled(!Address().isEmpty());
        Command3->setEnabled(false);
    }
    ShowNotices();
}

void frmSet::SetRegisteredAddresses(const QStringList& addresses, int ownNumber) {
    registered_.clear();
    registered_.reserve(static_cast<std::size_t>(addresses.size()));
    for (const QString& address : addresses)
        registered_.push_back(ComparableAddress(address));
    ownNumber_ = ownNumber;
    ShowNotices();
}

QString frmSet::Address() const {
    return Text1->Text().trimmed();
}

void frmSet::ShowTestFailure(const QString& reason) {
    failure_ = reason;
    Label3->setText(u"×"_s);
    // The reason first: a screen reader says it before the label's own words.
    const QString tip = reason + u'\n' + kModeTip;
    Label3->setToolTip(widgets::PlainToolTip(tip));
    Label3->setAccessibleDescription(tip);
    ShowNotices();
}

void frmSet::ClearTestFailure() {
    if (failure_.isEmpty()) return;
    failure_.clear();
    Label3->setToolTip(widgets::PlainToolTip(kModeTip));
    Label3->setAccessibleDescription(kModeTip);
    ShowNotices();
}

void frmSet::ShowNotices() {
    QStringList notices;
    if (addressUntested_ && widgets::CheckValue(*Check1) != 0) {
        notices << u"「テスト」でこのURLを確かめてから「設定保存」できます"_s;
    } else if (!failure_.isEmpty()) {
        notices << u"サイズを取得できませんでした：%1"_s.arg(failure_);
    }
    const QString address = ComparableAddress(Address());
    if (!address.isEmpty()) {
        for (std::size_t i = 0; i < registered_.size(); ++i) {
            const int number = static_cast<int>(i) + 1;
            if (number != ownNumber_ && registered_[i] == address) {
                notices << u"このページは No. %1 に登録済みです"_s.arg(number);
                break;
            }
        }
    }
    const QString text = notices.join(u'\n');
    if (text == NoticeLine->text()) return;
    NoticeLine->setText(text);
    NoticeLine->setToolTip(widgets::PlainToolTip(text));
}

void frmSet::Command1_Click() {
    // The browsers' files are read off the window's thread; meanwhile the
    // dialog shows that it is busy and takes no other command, but it can be
    // closed (it outlives the read: its opener owns it).
    const bool couldTest = Command2->isEnabled();
    const bool couldSave = Command3->isEnabled();
    const std::array<QWidget*, 4> commands{Command1, Command2, Command3, Check1};
    for (QWidget* command : commands)
        command->setEnabled(false);
    Text1->setReadOnly(true);
    setCursor(Qt::BusyCursor);
    const std::vector<platform::BrowserWindow> windows =
        platform::ListWhileEventsRun(services_.browsers);
    unsetCursor();
    Text1->setReadOnly(false);
    Command1->setEnabled(true);
    Check1->setEnabled(true);
    if (unloaded_) return;  // closed meanwhile: nothing to show
    QString found;
    for (const platform::BrowserWindow& window : windows) {
        if (window.url.startsWith(QLatin1String("http"))) found = window.url;
    }
    if (found.isEmpty()) {
        // The box keeps what it held: an address the user typed is not lost.
        Command2->setEnabled(couldTest);
        Command3->setEnabled(couldSave);
        services_.messages.Ok(u"開いているブラウザのページが見つかりません"_s);
        Command1->setFocus();
        return;
    }
    Text1->SetText(found);
    tested_.reset();
    addressUntested_ = false;
    ShowNotices();
    Command2->setEnabled(true);
    Command3->setEnabled(true);
    Command2->setFocus();
}

void frmSet::Command2_Click() {
    if (probes_.Measuring()) return;  // one test at a time
    const QString url = Address();
    if (url.isEmpty()) {
        services_.messages.Ok(u"URLアドレスを取得してからテストして下さい"_s);
        Command1->setFocus();
        return;
    }
    Command1->setEnabled(false);
    Command2->setEnabled(false);
    Command3->setEnabled(false);
    // What is tested is what the box shows.
    if (Text1->Text() != url) Text1->SetText(url);
    // The mode chosen when the test began; the options cannot change meanwhile.
    const int option = options_->checkedId();
    const auto mode = static_cast<patrol::SizeMode>(option + 1);
    ShowTesting(true);
    const patrol::Measurement measured =
        option < 0 ? patrol::Measurement{} : MeasureAndTakeTitle(mode, url);
    const std::int32_t size = measured.size;
    ShowTesting(false);
    // Closed meanwhile: the transfers were cancelled and there is nothing left to show.
    if (unloaded_) return;
    Command1->setEnabled(true);
    Command2->setEnabled(true);
    Command3->setEnabled(true);
    addressUntested_ = false;  // tested: what it gave is what the dialog says now
    if (size != 0) {
        Label2->setText(QString::number(size));
        // The mode that measured it, so that "×" can never be saved after a success.
        Label3->setText(QString::number(selectedMode_));
        ClearTestFailure();
        ShowNotices();
        Command3->setFocus();
    } else {
        tested_.reset();
        ShowTestFailure(option < 0 ? u"モードが選択されていません"_s
                                   : patrol::WhyNotMeasured(mode, measured.transfer));
        Command3->setEnabled(false);
        Command2->setFocus();
    }
}

void frmSet::Command3_Click() {
    if (Text2->text().isEmpty()) {
        services_.messages.Ok(u"名称を入力してください"_s);
        Text2->setFocus();
        return;
    }
    panel_.Label8.setText(Text2->text());
    panel_.Label1.setText(Label1->text());
    panel_.Text1.SetText(Address());
    panel_.Label2.setText(Label2->text());
    panel_.Label3.setText(Label3->text());
    widgets::SetCheckValue(panel_.Check1, widgets::CheckValue(*Check1));
    // The tested page's text is the one its user accepted with its size.
    std::optional<changes::TextCache> texts = patrol::PageTextsOf(services_);
    if (texts && tested_ && tested_->first == Address())
        texts->Accept(tested_->first, tested_->second);
    close();
}

void frmSet::Form_Unload() {
    patrol::DeleteDownloadFile(services_.files, services_.folder);
}

patrol::Measurement frmSet::MeasureAndTakeTitle(patrol::SizeMode mode, const QString& url) {
    tested_.reset();
    if (mode == patrol::kByText) {
        patrol::Measurement measured = MeasureTextAndTitle(url, true);
        KeepTestedText(url, measured);
        return measured;
    }
    // The page's text comes from the transfer that measures it.
    patrol::Measurement measured = probes_.MeasureInMode(mode, url, 0, true);
    KeepTestedText(url, measured);
    // The title comes from a transfer of its own, unless the dialog closed meanwhile.
    if (!unloaded_) MeasureByTextAndTitle(url);
    return measured;
}

void frmSet::KeepTestedText(const QString& url, patrol::Measurement& measured) {
    if (measured.size != 0 && measured.pageText)
        tested_.emplace(url, std::move(*measured.pageText));
}

std::int32_t frmSet::MeasureByTextAndTitle(const QString& url) {
    return MeasureTextAndTitle(url, false).size;
}

patrol::Measurement frmSet::MeasureTextAndTitle(const QString& url, bool keepPageText) {
    patrol::Measurement measured =
        probes_.MeasureInMode(patrol::kByText, url, sitedialog::kTitleTextKept, keepPageText);
    // An incomplete transfer keeps no text: the name box keeps its own.
    if (const std::optional<QString> title = sitedialog::CapturedTitle(measured.text)) {
        Text2->setText(*title);
    }
    return measured;
}

void frmSet::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!std::exchange(activated_, true)) {
        Form_Activate();
        Command1->setFocus();
    }
}

// While a test waits for its transfers the dialog stays live: it shows that
// it is busy and takes no other command, but it can be closed.
void frmSet::ShowTesting(bool testing) {
    Check1->setEnabled(!testing);
    Text1->setReadOnly(testing);
    for (QRadioButton* option : Option1)
        option->setEnabled(!testing);
    if (testing) {
        setCursor(Qt::BusyCursor);
    } else {
        unsetCursor();
    }
}

// Every way the dialog closes (the save, the close box, Escape, the main
// window's close) ends here. A test under way ends at once, before the
// download file goes, so that it cannot leave one behind.
void frmSet::done(int result) {
    probes_.Cancel();
    if (!std::exchange(unloaded_, true)) Form_Unload();
    QDialog::done(result);
}
