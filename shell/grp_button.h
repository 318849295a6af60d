#pragma once
// A picture button made of three colour icons: up (iconId), down (iconId + 1) and disabled
// (iconId + 2). A toggle button flips between up and down with each click, a sticky one stays
// down after a click, a momentary one comes back up. State 2 is a state in which the button
// takes a click only when its caller asks for it.

#include "platform/mac_types.h"
#include "platform/qd/cicon.h"
#include "platform/qd/qd_types.h"

#include <cstdint>

enum : uint16_t {
    kGrpSticky = 1,
    kGrpToggle = 2,
};

class GrpButtonCls {
public:
    // At (h, v), the up icon's size; 34 x 34 when the up icon is missing (then no other icon is
    // loaded). Enabled.
    GrpButtonCls(int16_t h, int16_t v, int16_t iconId, uint8_t state, uint16_t flags);
    ~GrpButtonCls();
    GrpButtonCls(GrpButtonCls const&) = delete;
    GrpButtonCls& operator=(GrpButtonCls const&) = delete;

    void GetBounds(Rect* bounds) const;
    // The icon of the state when enabled, the disabled icon otherwise, into the current port;
    // the bounds framed when that icon is missing.
    void Draw();
    Boolean InButton(Point pt, bool evenIfState2) const;
    void SetPos(Point pt, bool relative);
    // Follows a click while the button is held (events are pumped, so injected input drives it):
    // false when disabled, else the state changes as the behaviour says and true. Releasing
    // outside the button does not cancel.
    Boolean Track();

    uint8_t state { 0 };
    uint8_t enabled { 1 };
    uint16_t flags { 0 };

private:
    Rect m_bounds {};
    int16_t m_iconId { 0 };
    CIconHandle m_icons[3] {};
};
