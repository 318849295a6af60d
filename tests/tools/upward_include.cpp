// Compiled with the platform folder's include path only: the platform may not see the chat window.
#include "platform/mac_types.h"
#ifdef BRELM_UPWARD
#include "chat/cw_window.h"
#endif
int main() { return 0; }
