// Fixture of the layers test: includes the widget kit may make.
#pragma once

#include "platform/WebEngines.h"

#include <QWidget>
