// The props a state makes its visitors wear, chosen in the room editor through the prop list it
// opens: a double click adds a prop or takes it away again, an owned prop is refused, the remove
// button drops the selected one, and the strip's scroll range follows the count.

#include "admin/re_editor.h"

#include "chat/cw_connect.h"
#include "chat/cw_served_room.h"
#include "platform/control/control.h"
#include "platform/memory/memory.h"
#include "props/pl_list.h"
#include "props/pm_record.h"
#include "props/pm_store.h"
#include "support/demo_props.h"
#include "support/demo_rooms.h"

#include <cstring>
#include <vector>

using namespace testsupport;

namespace {

char const* const kRoom = "<roomdesc background=bg.png>\r"
                          "<spot id=3 poly=100,100:200,100:200,160:100,160>\r<state id=0>\r</state>\r</spot>\r"
                          "</roomdesc>\r";

PmPropID IdOf(DemoPropRec const& p)
{
    PmPropID id;
    std::memcpy(id.creator, p.creator, sizeof id.creator);
    id.created = p.created;
    return id;
}

}

class RePropsTest : public CwServedRoomFixture {
protected:
    void SetUp() override
    {
        CwServedRoomFixture::SetUp();
        maPrefs->settings.propListPos = Point { 60, 700 };
        maPrefs->settings.propListSize = Point { 399, 358 };
        ASSERT_EQ(PmInit(), noErr);
        m_http.ServeFile("/media/rm7.rmd", kRoom, 1700000000);
        m_http.ServeFile("/media/bg.png", DemoGradientPNG(512, 384, 0x204080, 0x4080C0), 1700000000);
        m_world.ServeRooms({ WorldRoomRec { 7, 512, 384, "Hall", "rm7.rmd", 0 } });
        ASSERT_EQ(CwOpenConnection(m_window, ("brelm://" + m_world.Address() + "/").c_str()), noErr);
        ASSERT_TRUE(Run([&] { return (*m_record)->ownID != 0 && (*Room())->spots && (*Room())->backgroundDrawn; }));
        gCwActiveWin = m_window;
        CwEditRoom(m_window);
        m_info = ReGetInfo((*m_record)->roomEditorWindow);
        ASSERT_NE(m_info, nullptr);
        ASSERT_NE(m_info->selectedState, nullptr); // Spot 3's state 0.
    }

    void TearDown() override
    {
        CwServedRoomFixture::TearDown();
        PmTerminate();
    }

    PmPropID Store(DemoPropRec const& p)
    {
        std::vector<uint8_t> bytes = DemoPropRecord(p);
        Handle h = NewHandle(Size(bytes.size()));
        std::memcpy(*h, bytes.data(), bytes.size());
        EXPECT_EQ(PmPropToHost(h), noErr);
        EXPECT_EQ(PmNewProp(h, false), noErr);
        DisposeHandle(h);
        return IdOf(p);
    }

    // The local index of the prop, -1 when the store lacks it.
    static int IndexOf(PmPropID const& id)
    {
        for (int i = 0; i < PmNumFaves(); ++i) {
            Handle h = nullptr;
            PmPropRec prop {};
            bool const found = PmGetIdxProp(i, &h) == noErr && PmPropToHost(h) == noErr && PmReadHeader(h, &prop)
                && prop.id == id;
            if (h)
                DisposeHandle(h);
            if (found)
                return i;
        }
        return -1;
    }

    // A double click on the prop's cell of the list, through the list's own handler.
    void DoubleClick(WindowRef list, PmPropID const& id)
    {
        int const index = IndexOf(id);
        ASSERT_GE(index, 0);
        props::PlInfoHdl r = props::PlRecordOf(list);
        int const columns = (*r)->columns;
        Point local { int16_t((index / columns - (*r)->scrollValue) * 57 + 28), int16_t(index % columns * 57 + 28) };
        {
            platform::PortSaver saver;
            SetPortWindowPort(list);
            LocalToGlobal(&local);
        }
        auto* funcs = reinterpret_cast<WinFuncRec*>(*gWinTracking->GetWindowFuncs(list));
        for (UInt32 when : { m_when, m_when + 1 }) {
            EventRecord e {};
            e.what = mouseDown;
            e.when = when;
            e.where = local;
            Boolean handled = false;
            (void)funcs->evMouseDown(list, inContent, &e, &handled);
        }
        m_when += 1000; // The next click starts a new double click.
    }

    std::vector<PmPropID> Worn() const
    {
        CwStateRec const* s = m_info->selectedState;
        return std::vector<PmPropID>(s->props, s->props + s->propCount);
    }
    int16_t ScrollMax() const { return GetControlMaximum(m_info->controls[kRePropScroll]); }
    int16_t ScrollValue() const { return GetControlValue(m_info->controls[kRePropScroll]); }

    // Sets the state's props flag with its box and opens the prop list with the props button.
    WindowRef OpenList()
    {
        EXPECT_FALSE(IsControlActive(m_info->controls[kReProps]));
        reToggleBox(m_info, 19);
        EXPECT_NE(m_info->selectedState->flags & kCwStateSetProps, 0u);
        EXPECT_TRUE(IsControlActive(m_info->controls[kReProps]));
        reControlHit(m_info, kReProps);
        EXPECT_FALSE(IsControlActive(m_info->controls[kReProps])); // One list at a time.
        return m_info->propListWindow;
    }

    ReInfoRec* m_info = nullptr;
    UInt32 m_when = 5000;
};

TEST_F(RePropsTest, DoubleClicksInThePropListAddAndRemoveAndOwnedPropsAreRefused)
{
    PmPropID const plain = Store(DemoSolidProp(31, 0, 0, 40, 40, 0xFF00FF00));
    DemoPropRec owned = DemoSolidProp(32, 0, 0, 40, 40, 0xFFFF0000, 4);
    owned.ownerHash = 0x12345678;
    PmPropID const ownedID = Store(owned);
    // Owner-bound, but no owner set yet: anyone's to wear.
    PmPropID const unowned = Store(DemoSolidProp(33, 0, 0, 40, 40, 0xFF0000FF, 4));
    WindowRef list = OpenList();
    ASSERT_NE(list, nullptr);

    DoubleClick(list, plain);
    EXPECT_EQ(Worn(), std::vector<PmPropID> { plain });
    DoubleClick(list, plain); // Worn already: taken away.
    EXPECT_EQ(Worn(), std::vector<PmPropID> {});
    DoubleClick(list, plain); // And back, at the end.
    DoubleClick(list, unowned);
    EXPECT_EQ(Worn(), (std::vector<PmPropID> { plain, unowned }));
    EXPECT_FALSE(LogHas("adding prop to state"));
    DoubleClick(list, ownedID);
    EXPECT_EQ(Worn(), (std::vector<PmPropID> { plain, unowned }));
    EXPECT_TRUE(LogHas("adding prop to state"));
    EXPECT_TRUE(LogHas("-54"));

    // The list closing gives the props button back.
    props::PlClose(list);
    EXPECT_EQ(m_info->propListWindow, nullptr);
    EXPECT_TRUE(IsControlActive(m_info->controls[kReProps]));
}

TEST_F(RePropsTest, TheRemoveButtonDropsTheSelectedPropAndTheScrollRangeFollows)
{
    std::vector<PmPropID> ids;
    for (uint32_t k = 0; k < 6; ++k)
        ids.push_back(Store(DemoSolidProp(40 + k, 0, 0, 30, 30, 0xFF000000 | (k * 0x202020))));
    WindowRef list = OpenList();
    ASSERT_NE(list, nullptr);
    for (int k = 0; k < 4; ++k)
        DoubleClick(list, ids[size_t(k)]);
    EXPECT_EQ(ScrollMax(), 0); // One row of four.
    DoubleClick(list, ids[4]);
    DoubleClick(list, ids[5]);
    EXPECT_EQ(Worn(), ids);
    EXPECT_EQ(ScrollMax(), 1); // A second row, shown.
    EXPECT_EQ(ScrollValue(), 1);

    // The last prop selected and removed: the one before it becomes the selection.
    m_info->selectedProp = 5;
    reControlHit(m_info, kReRemoveProp);
    EXPECT_EQ(Worn(), (std::vector<PmPropID> { ids[0], ids[1], ids[2], ids[3], ids[4] }));
    EXPECT_EQ(m_info->selectedProp, 4);
    // One from the middle: the rest keep their order; the range shrinks with the count.
    m_info->selectedProp = 1;
    reControlHit(m_info, kReRemoveProp);
    EXPECT_EQ(Worn(), (std::vector<PmPropID> { ids[0], ids[2], ids[3], ids[4] }));
    EXPECT_EQ(m_info->selectedProp, 1);
    EXPECT_EQ(ScrollMax(), 0);
    EXPECT_EQ(ScrollValue(), 0);
    // Down to none: the selection goes back to 0 and the button then does nothing.
    for (int k = 0; k < 4; ++k)
        reControlHit(m_info, kReRemoveProp);
    EXPECT_TRUE(Worn().empty());
    EXPECT_EQ(m_info->selectedProp, 0);
    reControlHit(m_info, kReRemoveProp);
    EXPECT_TRUE(Worn().empty());
}
