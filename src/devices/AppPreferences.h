#pragma once

// The preferences object lives in the common library, where the preview service reads it too.
#include "common/AppPreferences.h"
