// Fixture of the layers test: the settings file with a widget.
#pragma once

#include "platform/Services.h"
#include "platform/files/StagedFile.h"

#include <QString>
#include <QWidget>
