// Resource files for tests: a temporary resource folder that get_resource_path answers, images
// made by ffmpeg's test source (BMP, PNG or JPEG by extension), and a resource manager started on
// the current module record (or on one of the fixture's own when none is up).
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "support/process.h"
#include "support/temp_dir.h"
#include "ui/base/eui_module.h"
#include "ui/resource/resource_manager.h"
#include "ui/resource/resource_path.h"

namespace lumeo_test {

class ResourceFolder {
 public:
  ResourceFolder() : saved_(g_ui_resource), path_(dir_.path()) { g_ui_resource = path_.data(); }
  ~ResourceFolder() { g_ui_resource = saved_; }
  ResourceFolder(const ResourceFolder &) = delete;
  ResourceFolder &operator=(const ResourceFolder &) = delete;

  const std::string &path() const { return path_; }
  // An image of ffmpeg's test pattern at path()/name; the format follows the extension.
  std::string image(const std::string &name, int w, int h) const {
    const std::string out = dir_.file(name);
    const bool bmp = name.size() > 4 && name.compare(name.size() - 4, 4, ".bmp") == 0;
    const std::string cmd = "mkdir -p \"$(dirname " + shell_quote(out) + ")\" && ffmpeg -v error -y -f lavfi -i testsrc=size=" +
                            std::to_string(w) + "x" + std::to_string(h) + " -frames:v 1 " +
                            (bmp ? "-pix_fmt bgr24 " : "") + shell_quote(out);
    EXPECT_EQ(run_command(cmd), 0) << cmd;
    return out;
  }
  std::string xml(const std::string &name, const std::string &text) const { return dir_.write(name, text); }

 private:
  TempDir dir_;
  char *saved_;
  std::string path_;
};

class ResourceManagerScope {
 public:
  explicit ResourceManagerScope(int32 limit = 0x100000) {
    if (_module == nullptr) {
      own_ = create_eui_module();
      init_eui_module(own_, nullptr, nullptr, nullptr, nullptr);
      _module = own_;
    }
    EXPECT_EQ(resourcemanager_init(limit), 0);
  }
  ~ResourceManagerScope() {
    resourcemanager_uninit();
    if (own_ != nullptr) {
      _module = nullptr;
      destroy_eui_module(own_);
    }
  }
  ResourceManagerScope(const ResourceManagerScope &) = delete;
  ResourceManagerScope &operator=(const ResourceManagerScope &) = delete;
  RESOURCE_MANAGER *manager() const { return static_cast<RESOURCE_MANAGER *>(get_module_resource_manager(_module)); }

 private:
  EUI_MODULE *own_ = nullptr;
};

}  // namespace lumeo_test
