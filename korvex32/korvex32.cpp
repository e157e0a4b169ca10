// Folders, registry strings, file test and user-agent clean-up.
#include "korvex32/korvex32.h"
