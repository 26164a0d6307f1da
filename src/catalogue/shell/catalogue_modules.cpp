// The save dialogs' resources are loaded and released.
#include "catalogue/shell/catalogue_modules.h"

#include "catalogue/shell/catalogue_paint.h"
#include "platform/sd_errcode.h"

int32 save_init(void) { return catalogue_load_resource_file("save_wnd_res.xml"); }
int32 save_uninit(void) { return catalogue_release_resource_group("save_wnd"); }

