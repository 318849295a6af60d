// The widget pictures are found beside this test program, as beside the program itself.
#include "support/widget_pictures_check.h"
