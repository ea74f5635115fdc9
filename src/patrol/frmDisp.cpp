#include "frmDisp.h"

#include "widgets/Appearance.h"
#include "widgets/Controls.h"
#include "widgets/Twips.h"

#include <QCloseEvent>

using namespace Qt::StringLiterals;

frmDisp::frmDisp(platform::MessageBoxes& messages) : messages_(messages) {
    // No maximize button, and an empty title bar.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    widgets::EmptyTitleBar(*this);
    // It only passes: its boxes ("更新は無いようです") stand over the main window.
    platform::LendBoxes(*this);
    resize(widgets::TwipsSize(1560, 945));

    Label1 = widgets::NewLabel(*this, "Label1", {}, {0, 0, 1575, 375}, true,
                               u"調査中です。応答の遅いサイトでは時間がかかることがあります。"_s);
    Command1 = widgets::NewButton(*this, "Command1", u"調査中止"_s, {240, 480, 1095, 375});
    // A thin bar along the bottom edge, below the button.
    Progress = new QProgressBar(this);
    Progress->setObjectName(u"Progress"_s);
    Progress->setTextVisible(false);
    Progress->setGeometry(0, height() - 4, width(), 4);
    Progress->setAccessibleName(u"調査中"_s);

    connect(Command1, &QPushButton::clicked, this, &frmDisp::Command1_Click);
}

void frmDisp::ShowWindow() {
    Form_Load();
    show();
}

void frmDisp::Form_Load() {
    ShowWaitingForNetwork(false);
    move(0, 0);
}

void frmDisp::ShowWaitingForNetwork(bool waiting) {
    Label1->setText(waiting ? u"Pagol\nネットワーク待ち"_s : u"Pagol\n調査中"_s);
    Label1->setAccessibleName(Label1->text());
}

void frmDisp::SetProgress(int done, int total) {
    total = std::max(total, 1);
    // Moved by whole hundredths (and to its end): a page each would repaint the
    // bar and tell a screen reader of a new value a thousand times a patrol.
    const auto hundredths = [total](int n) { return static_cast<long long>(n) * 100 / total; };
    if (Progress->maximum() == total && done != total && done >= Progress->value() &&
        hundredths(done) == hundredths(Progress->value())) {
        return;
    }
    Progress->setRange(0, total);
    Progress->setValue(done);
}

void frmDisp::Finish() {
    // Set before close(), or closeEvent would ignore the event and run the abort again.
    finishing_ = true;
    close();
}

void frmDisp::Command1_Click() {
    emit AbortRequested();
    messages_.Ok(u"調査を中止しました"_s);
    Finish();
}

void frmDisp::closeEvent(QCloseEvent* event) {
    if (finishing_) {
        event->accept();
        return;
    }
    // The close box stops the patrol as the button does.
    event->ignore();
    Command1_Click();
}
