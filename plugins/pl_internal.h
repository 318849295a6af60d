#pragma once
// What the plugin manager's files share.

#include "platform/qd/qd.h"

#include <cstdint>

namespace plugins {

// Notes the thread that loads the plugins: the only one the service objects answer.
void NotePluginThread();
bool OnPluginThread();

// Counts the plugin tables made and released, the module lists made and dropped and the entry
// points disabled: what the dispatch looked up once stays good while the count is unchanged, so
// it need not look it up again for every plugin and event.
extern uint64_t gPlTableChanges;
inline uint64_t TableChanges()
{
    return gPlTableChanges;
}
inline void NoteTableChange()
{
    ++gPlTableChanges;
}

// Closes the windows plugins opened and left open: called when plugins end.
void PlCloseMadeWindows();

// Saves the port's colours and pen around a plugin's or a script's drawing, which may change them.
class DrawingStateSaver {
public:
    DrawingStateSaver()
    {
        GetPenState(&m_pen);
        GetForeColor(&m_fore);
        GetBackColor(&m_back);
    }
    ~DrawingStateSaver()
    {
        RGBForeColor(&m_fore);
        RGBBackColor(&m_back);
        SetPenState(&m_pen);
    }
    DrawingStateSaver(DrawingStateSaver const&) = delete;
    DrawingStateSaver& operator=(DrawingStateSaver const&) = delete;

private:
    PenState m_pen {};
    RGBColor m_fore {};
    RGBColor m_back {};
};

}
