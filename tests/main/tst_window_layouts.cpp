// Every window of both programs as its user first sees it: no control covers
// a part of another (a caption losing its bottom row to the list's header).
#include "main/frmPagol.h"
#include "patrol/frmDisp.h"
#include "stoptool/frmPagolStop.h"
#include "support/MainWindowTest.h"
#include "support/TestServices.h"

#include <QApplication>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {

// The controls of the design: named widgets, not the parts Qt builds them of.
bool IsControl(const QWidget& widget) {
    const QString name = widget.objectName();
    return !name.isEmpty() && !name.startsWith(u"qt_"_s) && !widget.isWindow();
}

// Each pair of controls side by side in one parent that share a pixel.
QStringList Overlaps(const QWidget& window) {
    QStringList found;
    QList<const QWidget*> parents{&window};
    for (QWidget* child : window.findChildren<QWidget*>())
        parents << child;
    for (const QWidget* parent : parents) {
        QList<const QWidget*> controls;
        for (QWidget* child : parent->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (IsControl(*child) && child->isVisibleTo(&window)) controls << child;
        }
        for (qsizetype i = 0; i < controls.size(); ++i) {
            for (qsizetype j = i + 1; j < controls.size(); ++j) {
                if (controls[i]->geometry().intersects(controls[j]->geometry())) {
                    found << controls[i]->objectName() + u" / "_s + controls[j]->objectName();
                }
            }
        }
    }
    return found;
}

}  // namespace

class TestWindowLayouts : public QObject, private testing::MainWindowTest {
    Q_OBJECT

private slots:
    void init() { MakeServices(); }
    void cleanup() { ClearServices(); }

    void the_main_window_and_its_results_window() {
        frmPagol& form = Start();
        QVERIFY(form.isVisible());
        QVERIFY2(Overlaps(form).isEmpty(), qPrintable(Overlaps(form).join(u", "_s)));
        frmResult* results = form.ResultsWindow();
        QVERIFY(results != nullptr);
        results->ShowWindow();
        QVERIFY2(Overlaps(*results).isEmpty(), qPrintable(Overlaps(*results).join(u", "_s)));
    }

    void the_site_dialog() {
        frmPagol& form = Start();
        QStringList overlaps{u"no dialog"_s};
        QTimer::singleShot(0, [&] {
            QWidget* dialog = QApplication::activeModalWidget();
            if (dialog == nullptr) return;
            overlaps = Overlaps(*dialog);
            dialog->close();
        });
        form.Command1->click();
        QVERIFY2(overlaps.isEmpty(), qPrintable(overlaps.join(u", "_s)));
    }

    void the_progress_window() {
        frmDisp progress(services_->messages);
        progress.ShowWindow();
        QVERIFY2(Overlaps(progress).isEmpty(), qPrintable(Overlaps(progress).join(u", "_s)));
    }

    void the_window_of_pagolstop() {
        frmPagolStop stop(*ini_, services_->messages);
        stop.show();
        QVERIFY2(Overlaps(stop).isEmpty(), qPrintable(Overlaps(stop).join(u", "_s)));
    }
};

QTEST_MAIN(TestWindowLayouts)
#include "tst_window_layouts.moc"
