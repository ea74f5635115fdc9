#pragma once

// The cells of a register row, as the main window's list holds them, the
// patrol reads them and the results list shows them. The name is the row's
// text; the others are its cells, numbered from 1.
enum RegisterColumn : int {
    kNameColumn = 0,
    kUrlColumn = 1,
    kFlagColumn = 2,  // "1": a target of the patrol
    kModeColumn = 3,  // how the size is measured (patrol::SizeMode)
    kSizeColumn = 4,  // the last known size
};

// The results list shows the register's columns and then the page's register number.
inline constexpr int kNumberColumn = kSizeColumn + 1;
