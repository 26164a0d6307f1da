// Records made as the list makes them, in a temporary sandbox's Documents folder.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/data/file_item_info.h"
#include "caches_sandbox.h"

namespace lumeo_test {

// Builds a list record for one path: name, type, path and size go in first, then the thumbnail
// path and the subtitles are worked out from the filled record and the given listing. The fixture
// puts real files in the sandbox's Documents for such records.
inline std::shared_ptr<FileItemInfo> make_item(const std::string &path, int32 type,
                                               const std::vector<std::string> &listing) {
  auto item = std::make_shared<FileItemInfo>();
  item->setFileName(std::filesystem::path(path).filename().string());
  item->fileType = type;
  item->fileFullPath = path;
  std::error_code absent;
  // With the error_code this does not throw, so a path without a file gives size 0.
  const auto size = std::filesystem::file_size(path, absent);
  item->fileSize = absent ? 0 : size;
  item->initThumbNailFileFullPath();
  item->findSRTFile(listing);
  return item;
}

class FileItemInfoTest : public lumeo_test::CachesSandbox {
 protected:
  std::string docs() const { return home.path() + "/Documents"; }
  std::string put(const std::string &name, const std::string &bytes = "x") const {
    return home.write("Documents/" + name, bytes);
  }
};

}  // namespace lumeo_test
