// The bridge between the portable shell and the native screens: the root view shown and hidden,
// the user settings the portable code reads, and playing a file. Settings and media information
// live in the Caches folder's property lists.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "host/ui/views/host_bars.h"
#include "platform/net/media_source.h"
#include "platform/sd_types.h"

// What keeps the root controller (as a HostScreenController) for the process: the application
// delegate, which the native screens reach only through this.
class RootViewHolder {
 public:
  virtual ~RootViewHolder() = default;
  virtual void *rootViewController() const = 0;
  virtual void setRootViewController(void *controller) = 0;
};

// The running delegate's holder, or NULL when the delegate keeps no root controller.
RootViewHolder *root_view_holder(void);

// Landscape, the root view taken off the window and the media-information worker stopped
// (show_root_view undoes it).
int32 hide_root_view(void);

// Writes every missing user setting with its default.
int32 init_setting_default_value(void);
// -1 when the file or the key is missing.
int32 get_int_value(const char *key, const char *file);
// 1 when stored, else 0.
int32 set_int_value(int32 value, const char *key, const char *file);

extern const char ORVEL_SETTING_FILE[];

class OrvelUtility {
 public:
  // The bundle's "Resource/<subDir>/<file>" ("Resource/<file>" for an empty subDir).
  static std::string getImagePath(const char *file, const char *subDir);
  // An image view of the bundle picture (read from the file each time), scaled to fill.
  static std::unique_ptr<HostImageView> getScaleImageView(const char *file, const char *subDir, const HOST_RECTF &frame);
  // A button of two bundle pictures in subDir, normal and held down; the action runs on
  // touch-up-inside.
  static std::unique_ptr<HostButton> getImageButton(const HOST_RECTF &frame, const char *normal, const char *down,
                                                    const char *subDir, std::function<void()> action);
  // The skinned back button (55 x 29) as a bar item; the action runs on touch-up-inside.
  static std::unique_ptr<HostBarButtonItem> getUniversalBackBarButtonItem(std::function<void()> action);
  // A 320 x 44 toolbar holding the bar picture.
  static std::unique_ptr<HostToolbar> getUniversalToolBar();
  // Adds to the controller's view a universal toolbar with only the back button and the title
  // over it (system 20, white, centred); the caller keeps the toolbar.
  static std::unique_ptr<HostToolbar> addUniversalToolBarAndBackBarButtonItem(HostScreenController *controller,
                                                                             std::function<void()> action,
                                                                             const char *title);
  // Switches the scheduler to the player with {3, 0, path, name} and the file's record (made
  // where the path entered; null: the path's own, whatever its name looks like), then hides the
  // root view.
  static int32 playFile(const char *path, const char *filename, const MEDIA_SOURCE *source = nullptr);
  // The same road for an address: flag 1 (buffer bar, cellular warning), no name, with the
  // record decided where the address entered (null: a typed address, decided here).
  static int32 playURL(const char *url, const MEDIA_SOURCE *source = nullptr);
};
