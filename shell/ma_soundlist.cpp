// The list of local sound files.

#include "shell/ma_soundlist.h"

MaSndFileRec* gSounds = nullptr;
