// Fixture of the layers test: a patrol file that reaches up into the windows,
// and into the settings file that only the windows keep.
#pragma once

#include "main/frmPagol.h"
#include "patrol/Probes.h"
#include "results/frmResult.h"
#include "settings/modIniFile.h"
#include "text/TextDecoder.h"
