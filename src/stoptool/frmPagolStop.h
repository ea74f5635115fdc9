#pragma once

#include "platform/MessageBoxes.h"
#include "settings/modIniFile.h"

#include <QLabel>
#include <QPushButton>
#include <QWidget>

// The window of PagolStop, which switches Pagolin's automatic end off again.
// Its load steps do the work and close it before it is ever seen.
class frmPagolStop : public QWidget {
    Q_OBJECT

public:
    frmPagolStop(const settings::modIniFile& ini, platform::MessageBoxes& messages);

    void Form_Load();
    void ClearAutoExit();
    // Whether the last attempt wrote the option off; the program's exit status says it.
    bool Changed() const { return changed_; }

    QLabel* Label1;
    QPushButton* Command1;

private:
    const settings::modIniFile& ini_;
    platform::MessageBoxes& messages_;
    bool changed_ = false;
};
