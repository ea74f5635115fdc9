#pragma once

#include "platform/MessageBoxes.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QWidget>

// The small window shown while a patrol runs, with its abort button.
class frmDisp : public QWidget {
    Q_OBJECT

public:
    explicit frmDisp(platform::MessageBoxes& messages);

    // Shows the window; its load steps run first.
    void ShowWindow();
    // Whether the patrol waits for the network before it measures.
    void ShowWaitingForNetwork(bool waiting);
    // Pages done out of the pages to measure.
    void SetProgress(int done, int total);
    // Closes the window at the end of the patrol; a closed window stays closed.
    void Finish();

    QLabel* Label1;
    QPushButton* Command1;
    QProgressBar* Progress;

signals:
    // The user stops the patrol, with the button or the close box.
    void AbortRequested();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void Form_Load();
    void Command1_Click();

    platform::MessageBoxes& messages_;
    bool finishing_ = false;
};
