// Picture buttons.

#include "shell/grp_button.h"

#include "platform/event/event.h"
#include "platform/qd/qd.h"
#include "platform/thread/thread.h"

namespace {

// Loads up to three consecutive icon resources for a button and picks one at draw time from the
// state and enabled fields, which callers may also set directly. The first icon fixes the size at
// construction; afterwards the rectangle only moves, so drawing and hit testing agree. Track takes
// no position, so the caller tests the click with InButton first.
constexpr int16_t kGrpMissingSide = 34;

}

GrpButtonCls::GrpButtonCls(int16_t h, int16_t v, int16_t iconId, uint8_t initialState, uint16_t behaviour)
    : state(initialState)
    , flags(behaviour)
    , m_iconId(iconId)
{
    m_icons[0] = GetCIcon(iconId);
    if (!m_icons[0]) {
        m_bounds = Rect { v, h, int16_t(v + kGrpMissingSide), int16_t(h + kGrpMissingSide) };
        return;
    }
    Rect size = (**(**m_icons[0]).iconPMap).bounds;
    m_bounds = Rect { v, h, int16_t(v + size.bottom - size.top), int16_t(h + size.right - size.left) };
    m_icons[1] = GetCIcon(int16_t(iconId + 1));
    m_icons[2] = GetCIcon(int16_t(iconId + 2));
}

GrpButtonCls::~GrpButtonCls()
{
    // The icons are the button's own.
    for (CIconHandle& icon : m_icons) {
        DisposeCIcon(icon);
        icon = nullptr;
    }
}

void GrpButtonCls::GetBounds(Rect* bounds) const
{
    if (bounds)
        *bounds = m_bounds;
}

void GrpButtonCls::Draw()
{
    // A state above 2 falls back to the up icon; state 2 shows the disabled icon even on an
    // enabled button.
    CIconHandle icon = enabled ? m_icons[state < 3 ? state : 0] : m_icons[2];
    if (icon) {
        PlotCIcon(&m_bounds, icon);
        return;
    }
    PenNormal();
    FrameRect(&m_bounds);
}

Boolean GrpButtonCls::InButton(Point pt, bool evenIfState2) const
{
    return PtInRect(pt, &m_bounds) && (state != 2 || evenIfState2);
}

void GrpButtonCls::SetPos(Point pt, bool relative)
{
    if (relative)
        OffsetRect(&m_bounds, pt.h, pt.v);
    else
        OffsetRect(&m_bounds, int16_t(pt.h - m_bounds.left), int16_t(pt.v - m_bounds.top));
}

Boolean GrpButtonCls::Track()
{
    if (!enabled)
        return false;
    // The toggle bit wins when both bits are set, and any state other than 1 flips to down.
    if (flags & kGrpToggle)
        state = state == 1 ? 0 : 1;
    else
        state = 1;
    Draw();
    while (WaitMouseUp()) {
        (void)YieldToAnyThread(); // Ignored: always noErr.
        if (platform::QuitSignalled())
            break;
    }
    if (!(flags & (kGrpToggle | kGrpSticky)))
        state = 0;
    Draw();
    return true;
}
