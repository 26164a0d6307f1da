// A catalogue benchmark's world: a temporary home with the task manager's tree store behind it,
// the bundle's resource path, and the framework up on the host loop.
#pragma once

#include <cstdlib>
#include <string>

#include "bench_delegate.h"
#include "host/core/host_loop.h"
#include "support/temp_dir.h"
#include "support/tree_task_manager.h"
#include "ui/resource/resource_path.h"

namespace bench_ui {

struct CatalogueHome {
  CatalogueHome() : home_(home_dir_.path() + "/"), tmp_(home_ + "tmp/") {
    init_resource_path();
    g_home_path = home_.data();
    g_tmp_path = tmp_.data();
    if (system(("mkdir -p " + tmp_).c_str()) != 0) abort();
    if (lumeo_test::start_tree_task_manager(home_) != 0) abort();
    host_loop_init();
    delegate = new BenchDelegate();
    if (!delegate->didFinishLaunchingWithOptions(nullptr)) abort();
  }
  lumeo_test::TempDir home_dir_;
  std::string home_, tmp_;
  BenchDelegate *delegate = nullptr;
};

}  // namespace bench_ui
