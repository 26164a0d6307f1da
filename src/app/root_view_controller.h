// The native root view's controller: made by the first show_root_view and kept by the delegate
// for the process's life, it owns the local videos list, through which the portable code reaches
// the files. Main thread only.
#pragma once

#include <memory>

class FileListViewController;

class RootViewController {
 public:
  RootViewController();
  ~RootViewController();
  RootViewController(const RootViewController &) = delete;
  RootViewController &operator=(const RootViewController &) = delete;

  FileListViewController *fileListViewController() const { return fileListViewController_.get(); }

 private:
  std::unique_ptr<FileListViewController> fileListViewController_;
};

// The running delegate's controller, or NULL before the first show_root_view.
RootViewController *root_view_controller(void);
// The delegate's release of its controller.
void root_view_controller_destroy(void *controller);
