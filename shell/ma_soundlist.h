#pragma once
// The list of local sound files found at start-up (the ".wav" files of the music folder). Start-up
// builds it; a chat window's sounds table is made from it at each log-on.

#include "platform/files/files.h"

// One file of the sound list (gSounds): the name is the file name without ".wav", cut to 33
// bytes. New nodes go to the head, so the list runs in reverse order of discovery.
struct MaSndFileRec {
    MaSndFileRec* next;
    FSSpec spec;
    char name[34];
};

extern MaSndFileRec* gSounds;
