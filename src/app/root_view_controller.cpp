// The root controller and how the portable code finds it.
#include "app/root_view_controller.h"

#include "app/app_delegate.h"
#include "app/file_list_view_controller.h"

// Makes the controller with its videos list, and finds it again through the running app delegate,
// with null when there is no delegate of that class.
RootViewController::RootViewController() : fileListViewController_(std::make_unique<FileListViewController>()) {}

// Defined here because unique_ptr needs the complete FileListViewController to delete it.
RootViewController::~RootViewController() = default;

RootViewController *root_view_controller(void) {
  auto *delegate = dynamic_cast<iDulMarHDAppDelegate *>(corvane_app_delegate());
  return delegate != nullptr ? static_cast<RootViewController *>(delegate->rootViewController()) : nullptr;
}

// Deleting needs the real type, or the list would not be destroyed.
void root_view_controller_destroy(void *controller) { delete static_cast<RootViewController *>(controller); }
