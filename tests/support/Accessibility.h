#pragma once

// What a screen reader gets from a control, through Qt's accessibility.

#include <QAccessible>
#include <QString>
#include <QWidget>

namespace testing {

inline QString AccessibleName(QWidget* control) {
    QAccessibleInterface* interface = QAccessible::queryAccessibleInterface(control);
    return interface ? interface->text(QAccessible::Name) : QString();
}

// Whether caption is the control's label, seen from both sides.
inline bool LabelledBy(QWidget* control, QWidget* caption) {
    const auto relates = [](QWidget* from, QAccessible::Relation relation, QWidget* to) {
        QAccessibleInterface* interface = QAccessible::queryAccessibleInterface(from);
        if (interface == nullptr) return false;
        for (const auto& [other, kind] : interface->relations(relation)) {
            if (kind == relation && other->object() == to) return true;
        }
        return false;
    };
    return relates(control, QAccessible::Label, caption) &&
           relates(caption, QAccessible::Labelled, control);
}

}  // namespace testing
