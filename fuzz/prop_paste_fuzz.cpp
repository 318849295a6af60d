// Pictures pasted into the prop editor: arbitrary bytes as the clipboard's picture, decoded by the
// picture classes, scaled into a floating selection and merged into the canvas. The editor stays
// open for the whole run; each input starts from a cleared canvas. Nothing may crash, read out
// of bounds or leak, and a pasted selection must lie within the prop.

#include "fuzz/fuzz_home.h"
#include "platform/backend/backend.h"
#include "platform/qd/qd.h"
#include "props/pe_editor.h"
#include "resources/app_resources.h"
#include "shell/dvf_offscreen.h"
#include "shell/ma_prefs.h"
#include "shell/win_tracking.h"

#include <cstdlib>

namespace {

WindowRef g_editor = nullptr;

bool Setup()
{
    (void)fuzzsupport::MakeFuzzHome("brelm-fuzz-prop-paste");
    if (platform::InitPlatform(platform::BackendKind::Headless, { { 1024, 768 } }) != noErr)
        return false;
    if (platform::LoadAppResources() != noErr)
        return false;
    gGryClrTbl = GetCTable(128);
    gWinTracking = new WinTrackingCls();
    maPrefs = new PrefsCls();
    g_editor = props::PeOpen(nullptr, true);
    return g_editor != nullptr;
}

}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    static bool const ready = Setup();
    if (!ready)
        return 0;
    props::PeInfoHdl record = props::PeRecordOf(g_editor);
    props::peErase(record);
    if (props::PePastePicture(g_editor, data, size) == noErr) {
        Rect const box = (**(*record)->selection).rgnBBox;
        if (box.left < 0 || box.top < 0 || box.right > props::kPeSize || box.bottom > props::kPeSize)
            std::abort();
        props::PeSetTool(record, props::kPePencil);
    }
    return 0;
}
