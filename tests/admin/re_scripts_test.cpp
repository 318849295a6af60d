// The room editor's spot scripts: the script button opens the script editor on the selected
// spot's script, its Save keeps the text on the spot and prepares it in the scripting plugin (here
// the scripting probe, which logs every call), and the editors close with their spot and with the
// room editor.

#include "admin/re_editor.h"

#include "chat/cw_connect.h"
#include "chat/cw_scripts.h"
#include "chat/cw_served_room.h"
#include "chat/cw_spots.h"
#include "platform/control/control.h"
#include "plugins/pl_fixture.h"
#include "plugins/se_editor.h"
#include "support/demo_rooms.h"

#include <algorithm>

using namespace testsupport;

namespace {

// Spot 3 without a script, spot 5 and 6 sharing the global script "G1".
char const* const kScripted = "<roomdesc background=bg.png>\r"
                              "<spot id=3 poly=100,100:200,100:200,160:100,160>\r<state id=0>\r</state>\r</spot>\r"
                              "<spot id=5 poly=300,100:400,100:400,160><script lang=Python title=G1>g=1</script>\r</spot>\r"
                              "<spot id=6 poly=300,200:400,200:400,260><script lang=Python title=G1>g=1</script>\r</spot>\r"
                              "</roomdesc>\r";

}

class ReScriptTest : public PlFixtureOf<CwServedRoomFixture> {
protected:
    void SetUp() override
    {
        PlFixtureOf<CwServedRoomFixture>::SetUp();
        maPrefs->settings.scriptEditorPos = Point { 60, 50 };
        maPrefs->settings.scriptEditorSize = Point { 300, 400 };
        plugins::SeInstall(true);
        Install("script", "probe_script");
        ASSERT_EQ(plugins::PlInit(), noErr);
        CwSetPluginRefs(m_window);
        m_http.ServeFile("/media/rm7.rmd", kScripted, 1700000000);
        m_http.ServeFile("/media/bg.png", DemoGradientPNG(512, 384, 0x204080, 0x4080C0), 1700000000);
        m_world.ServeRooms({ WorldRoomRec { 7, 512, 384, "Hall", "rm7.rmd", 0 } });
        ASSERT_EQ(CwOpenConnection(m_window, ("brelm://" + m_world.Address() + "/").c_str()), noErr);
        ASSERT_TRUE(Run([&] { return (*m_record)->ownID != 0 && (*Room())->spots && (*Room())->backgroundDrawn; }));
        gCwActiveWin = m_window;
        CwEditRoom(m_window);
        m_info = ReGetInfo((*m_record)->roomEditorWindow);
        ASSERT_NE(m_info, nullptr);
        ClearProbeLog();
    }

    void TearDown() override
    {
        PlFixtureOf<CwServedRoomFixture>::TearDown();
        plugins::SeInstall(false);
    }

    void Pass()
    {
        EventRecord e;
        for (int k = 0; k < 200 && GetNextEvent(everyEvent, &e); ++k) {
            Boolean handled = false;
            (void)gWinTracking->ProcessEvent(&e, &handled);
        }
    }

    // Selects the spot of that id and opens its script: the new script editor (front of the list).
    WindowRef OpenScript(int16_t id)
    {
        int16_t row = 0;
        for (CwSpotRec* s = (*Room())->spots; s && s->id != id; s = s->next)
            ++row;
        reSelectSpot(m_info, row);
        EXPECT_TRUE(IsControlActive(m_info->controls[kReSpotScript]));
        reControlHit(m_info, kReSpotScript);
        Pass();
        return m_info->scriptEditors ? m_info->scriptEditors->window : nullptr;
    }

    // Replaces the editor's text by typing and clicks its Save button.
    void TypeAndSave(WindowRef editor, std::string const& text)
    {
        plugins::SeTextOf(editor)->SetText("");
        Pass();
        if (!text.empty())
            m_screen->Text(text.c_str());
        Pass();
        Point save {};
        ControlRef button = nullptr;
        ASSERT_TRUE(platform::FindButtonByTitle("Save", &save, &button));
        ASSERT_EQ(GetControlOwner(button), editor);
        m_screen->Click(save);
        Pass();
    }

    std::vector<std::string> Scripts() { return ProbeLines("S "); }
    int CompileLines() { return int(std::ranges::count(LogLines(m_window), std::string("Script compile successful"))); }
    int GlobalScripts(char const* title)
    {
        int n = 0;
        for (PlScriptRec* g = (*m_record)->globalScripts; g; g = g->next)
            n += std::string(g->name) == title;
        return n;
    }
    CwSpotRec* Spot(int16_t id) { return chat::FindSpot(m_record, id); }

    ReInfoRec* m_info = nullptr;
};

TEST_F(ReScriptTest, TheButtonFollowsTheSpotSelection)
{
    EXPECT_TRUE(IsControlActive(m_info->controls[kReSpotScript])); // Row 0 is selected on opening.
    reSelectSpot(m_info, -1);
    EXPECT_FALSE(IsControlActive(m_info->controls[kReSpotScript]));
    // Without a spot the command opens nothing.
    reControlHit(m_info, kReSpotScript);
    EXPECT_EQ(m_info->scriptEditors, nullptr);
    EXPECT_EQ(seNumWindows, 0);
}

TEST_F(ReScriptTest, ASavedUntitledScriptIsPreparedAsTheSpotsAndRunsInTheRoom)
{
    WindowRef editor = OpenScript(3);
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(plugins::SeTextOf(editor)->Text(), "");
    EXPECT_EQ(plugins::SeNameText(editor), ""); // An untitled spot's name stays out of the field.
    TypeAndSave(editor, "say=hi");
    CwSpotRec* spot = Spot(3);
    ASSERT_NE(spot->scriptText, nullptr);
    EXPECT_STREQ(spot->scriptText, "say=hi");
    EXPECT_STREQ(spot->scriptLang, "Python");
    EXPECT_STREQ(spot->scriptTitle, "");
    ASSERT_NE(spot->preparedScript, nullptr);
    EXPECT_EQ(Scripts(), std::vector<std::string> { "S Spot_3 Prep Spot_3 say=hi" });
    EXPECT_EQ(CompileLines(), 1);
    // The room runs it.
    ClearProbeLog();
    chat::ScriptsSpotHit(m_record, 3);
    EXPECT_EQ(ProbeLines("S Spot_3 SpotHit"), (std::vector<std::string> { "S Spot_3 SpotHit 3", "S Spot_3 SpotHitEx 3" }));

    // Saving again replaces the prepared script; an empty text removes the spot's script.
    ClearProbeLog();
    TypeAndSave(editor, "n=2");
    EXPECT_EQ(Scripts(), (std::vector<std::string> { "S Spot_3 Del", "S Spot_3 Prep Spot_3 n=2" }));
    ClearProbeLog();
    TypeAndSave(editor, "");
    EXPECT_EQ(Scripts(), std::vector<std::string> { "S Spot_3 Del" });
    EXPECT_EQ(spot->scriptText, nullptr);
    EXPECT_EQ(spot->preparedScript, nullptr);
}

TEST_F(ReScriptTest, ARefusedScriptKeepsItsTextWithoutAPreparedScript)
{
    WindowRef editor = OpenScript(3);
    ASSERT_NE(editor, nullptr);
    TypeAndSave(editor, "refuse=7");
    CwSpotRec* spot = Spot(3);
    ASSERT_NE(spot->scriptText, nullptr);
    EXPECT_STREQ(spot->scriptText, "refuse=7");
    EXPECT_EQ(spot->preparedScript, nullptr);
    EXPECT_EQ(CompileLines(), 0);
}

TEST_F(ReScriptTest, ATitledScriptIsPreparedAgainAsTheOneGlobalScriptOfItsTitle)
{
    ASSERT_EQ(GlobalScripts("G1"), 1);
    WindowRef editor = OpenScript(5);
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(plugins::SeTextOf(editor)->Text(), "g=1");
    EXPECT_EQ(plugins::SeNameText(editor), "G1");
    TypeAndSave(editor, "g=2");
    EXPECT_STREQ(Spot(5)->scriptText, "g=2");
    EXPECT_STREQ(Spot(5)->scriptTitle, "G1");
    EXPECT_EQ(Spot(5)->preparedScript, nullptr);
    EXPECT_EQ(Scripts(), (std::vector<std::string> { "S G1 Del", "S G1 Prep G1 g=2" }));
    EXPECT_EQ(GlobalScripts("G1"), 1);
    EXPECT_EQ(CompileLines(), 1);
}

TEST_F(ReScriptTest, ScriptEditorsCloseWithTheirSpotAndWithTheRoomEditor)
{
    WindowRef first = OpenScript(5);
    WindowRef second = OpenScript(3);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(seNumWindows, 2);
    // Spot 3 is selected: deleting it closes its editor alone.
    reControlHit(m_info, kReDeleteSpot);
    EXPECT_EQ(seNumWindows, 1);
    ASSERT_NE(m_info->scriptEditors, nullptr);
    EXPECT_EQ(m_info->scriptEditors->window, first);
    EXPECT_EQ(m_info->scriptEditors->next, nullptr);
    EXPECT_EQ(plugins::SeTextOf(second), nullptr);
    // Closing the room editor closes the rest.
    ReClose(m_info->window);
    m_info = nullptr;
    EXPECT_EQ(seNumWindows, 0);
    EXPECT_EQ(plugins::SeTextOf(first), nullptr);
    EXPECT_EQ((*m_record)->roomEditorWindow, nullptr);
}
