// Paths from the host settings and the disk-space queries of the Documents folder.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cmath>
#include <string>

#include "host/core/host_settings.h"
#include "support/temp_dir.h"
#include "ui/resource/resource_path.h"

namespace {

// Adds up one folder level only. A subfolder counts with the size of its own directory entry, not
// with its contents, and a folder that cannot be opened counts as 0.
int64 sum_of_sizes(const std::string &folder) {
  int64 total = 0;
  DIR *dir = opendir(folder.c_str());
  if (dir == nullptr) return 0;
  while (struct dirent *e = readdir(dir)) {
    std::string name = e->d_name;
    // Without this the folder itself and its parent would be added to the sum.
    if (name == "." || name == "..") continue;
    struct stat st;
    if (stat((folder + "/" + name).c_str(), &st) == 0) total += st.st_size;
  }
  closedir(dir);
  return total;
}

TEST(ResourcePath, FoldersFollowTheHostSettings) {
  lumeo_test::TempDir docs;
  host_set_documents_path(docs.path().c_str());
  host_set_bundle_path("/bundle");
  struct Case {
    int32 w, h;
    const char *resource;
  };
  // The first two rows are one screen in both orientations and must pick the same folder.
  const Case cases[] = {{640, 960, "/bundle/Resource/640/"}, {960, 640, "/bundle/Resource/640/"},
                        {320, 480, "/bundle/Resource/"}};
  for (const Case &c : cases) {
    host_set_screen_pixels(c.w, c.h);
    // Paths are worked out at init, so it has to run again after each settings change.
    ASSERT_EQ(init_resource_path(), 0);
    EXPECT_STREQ(get_resource_path(), c.resource);
    EXPECT_EQ(std::string(get_home_path()), docs.path() + "/.config/");
    struct stat st;
    EXPECT_EQ(stat(get_temporary_path(), &st), 0);
    EXPECT_STREQ(get_os_version(), "5.1");
  }
  host_set_system_version(nullptr, 0);
  ASSERT_EQ(init_resource_path(), 0);
  EXPECT_EQ(get_os_version(), nullptr);
  host_set_system_version(nullptr, 1);
  uninit_resource_path();
  EXPECT_EQ(get_resource_path(), nullptr);
  // The host settings outlive this test, so they are put back for the ones that follow.
  host_set_screen_pixels(640, 960);
  host_set_bundle_path(nullptr);
  host_set_documents_path(nullptr);
}

TEST(ResourcePath, DiskSpace) {
  lumeo_test::TempDir docs;
  host_set_documents_path(docs.path().c_str());
  docs.write("a.bin", std::string(1000, 'a'));
  docs.write("b.bin", std::string(12345, 'b'));
  mkdir(docs.file(".config").c_str(), 0755);
  mkdir(docs.file(".config/sub").c_str(), 0755);
  docs.write(".config/sub/c.bin", std::string(777, 'c'));
  EXPECT_EQ(getUsedSpace(nullptr), sum_of_sizes(docs.path()));
  // The two files make 1000 + 12345 = 13345 bytes; the .config directory entry pushes the sum
  // above that.
  EXPECT_GT(getUsedSpace(nullptr), 13345);
  // A given folder name is resolved below .config, not directly below Documents.
  EXPECT_EQ(getUsedSpace("sub/"), 777);
  EXPECT_EQ(getUsedSpace("missing/"), 0);

  struct statvfs fs;
  ASSERT_EQ(statvfs(docs.path().c_str(), &fs), 0);
  // Blocks are counted in units of f_frsize; multiplying as doubles avoids integer overflow on
  // large disks.
  const double total = double(fs.f_blocks) * double(fs.f_frsize);
  EXPECT_NEAR(double(getTotalDiskSpace()), total, total * 1e-6);
  EXPECT_GT(getFreeDiskSpace(), 0);
  host_set_documents_path("/nonexistent-lumeo-docs");
  EXPECT_EQ(getTotalDiskSpace(), 0);
  EXPECT_EQ(getUsedSpace(nullptr), 0);
  host_set_documents_path(nullptr);
}

}  // namespace
