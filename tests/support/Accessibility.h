#pragma once

// What a screen reader gets from a control, through Qt's accessibility.

#include <QAccessible>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <initializer_list>
#include <utility>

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

// The names of fields beside their captions, each followed by a remark where
// its caption is not its label.
inline QStringList LabelledFieldNames(std::initializer_list<std::pair<QWidget*, QWidget*>> fields) {
    QStringList names;
    for (const auto& [field, caption] : fields) {
        names << AccessibleName(field);
        if (!LabelledBy(field, caption))
            names << QStringLiteral("(not labelled by %1)").arg(caption->objectName());
    }
    return names;
}

}  // namespace testing
