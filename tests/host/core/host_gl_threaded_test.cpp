// GLES2 contexts on Mesa: drawing into a framebuffer object, and a context moving between two
// threads (EGL refuses it while the first thread holds it); the display opened ahead on a thread of its own.
#include <EGL/egl.h>
#include <GLES2/gl2.h>
#include <gtest/gtest.h>

#include <array>
#include <future>
#include <thread>

#include "host/core/host_gl.h"
#include "platform/sd_errcode.h"
#include "support/tsan_suppressions.h"

extern "C" const char *__tsan_default_suppressions() { return LUMEO_TSAN_MESA; }

namespace {

struct Rgba {
  uint8_t r, g, b, a;
};

// Clears a 4x4 RGBA8 framebuffer object to colour and reads it back; true when every pixel is
// colour (one step of rounding allowed).
bool clear_and_read_back(Rgba colour) {
  GLuint tex = 0, fbo = 0;
  glGenTextures(1, &tex);
  glBindTexture(GL_TEXTURE_2D, tex);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  glGenFramebuffers(1, &fbo);
  glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
  bool ok = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
  glViewport(0, 0, 4, 4);
  glClearColor(colour.r / 255.0f, colour.g / 255.0f, colour.b / 255.0f, colour.a / 255.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  std::array<Rgba, 16> pixels{};
  glReadPixels(0, 0, 4, 4, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  ok = ok && glGetError() == GL_NO_ERROR;
  auto near = [](int x, int y) { return x - y <= 1 && y - x <= 1; };
  for (const Rgba &p : pixels) {
    ok = ok && near(p.r, colour.r) && near(p.g, colour.g) && near(p.b, colour.b) &&
         near(p.a, colour.a);
  }
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDeleteFramebuffers(1, &fbo);
  glDeleteTextures(1, &tex);
  return ok;
}

// The display opened on a thread of its own while this one asks for a context at once: the
// context waits for the opening (or opens the display itself) and draws; once the display is open
// a warm-up has nothing to do. First in the file, so that the display is not open yet.
TEST(HostGlWarmUp, AContextAskedForDuringTheWarmUpDraws) {
  ASSERT_EQ(SUCCESS, host_gl_warm_up());
  ASSERT_EQ(SUCCESS, host_gl_warm_up());
  HOST_GL_CONTEXT *ctx = nullptr;
  const int32 created = host_gl_context_create(&ctx);
  host_gl_warm_up_end();
  if (created == HOST_GL_NO_DISPLAY) GTEST_SKIP() << "no EGL display on this machine";
  ASSERT_EQ(SUCCESS, created);
  ASSERT_EQ(SUCCESS, host_gl_context_make_current(ctx, nullptr));
  EXPECT_TRUE(clear_and_read_back({16, 200, 90, 255}));
  EXPECT_EQ(SUCCESS, host_gl_context_release(ctx));
  EXPECT_EQ(SUCCESS, host_gl_context_destroy(ctx));
  EXPECT_EQ(SUCCESS, host_gl_warm_up());
  host_gl_warm_up_end();
  host_gl_warm_up_end();
}

struct GlCase {
  const char *name;
  BOOL pbuffer_only;
};

class HostGl : public ::testing::TestWithParam<GlCase> {
 protected:
  void SetUp() override { host_gl_set_pbuffer_only(GetParam().pbuffer_only); }
  void TearDown() override { host_gl_set_pbuffer_only(FALSE); }
};

TEST_P(HostGl, DrawsOnOneThreadAndMovesToAnotherOnlyAfterRelease) {
  std::promise<HOST_GL_CONTEXT *> bound;
  std::promise<void> may_release;
  std::promise<int32> released;
  std::thread first([&] {
    HOST_GL_CONTEXT *ctx = nullptr;
    const int32 created = host_gl_context_create(&ctx);
    if (created != SUCCESS) {
      bound.set_value(nullptr);
      released.set_value(created);
      return;
    }
    int32 egl_error = 0;
    EXPECT_EQ(SUCCESS, host_gl_context_make_current(ctx, &egl_error));
    EXPECT_TRUE(host_gl_context_is_current(ctx));
    EXPECT_TRUE(clear_and_read_back({64, 128, 191, 255}));
    bound.set_value(ctx);
    may_release.get_future().wait();
    released.set_value(host_gl_context_release(ctx));
  });
  HOST_GL_CONTEXT *ctx = bound.get_future().get();
  auto released_status = released.get_future();
  if (ctx == nullptr) {
    first.join();
    const int32 status = released_status.get();
    if (status == HOST_GL_NO_DISPLAY) GTEST_SKIP() << "no EGL display on this machine";
    FAIL() << "context creation failed: " << status;
  }
  if (GetParam().pbuffer_only) {
    EXPECT_TRUE(host_gl_context_uses_pbuffer(ctx));
  }

  // The second thread (this one) is refused while the first holds the context.
  int32 egl_error = 0;
  EXPECT_EQ(HOST_GL_CURRENT_FAILED, host_gl_context_make_current(ctx, &egl_error));
  EXPECT_EQ(EGL_BAD_ACCESS, egl_error);
  EXPECT_FALSE(host_gl_context_is_current(ctx));
  EXPECT_EQ(HOST_GL_CONTEXT_BUSY, host_gl_context_destroy(ctx));

  may_release.set_value();
  EXPECT_EQ(SUCCESS, released_status.get());
  first.join();

  ASSERT_EQ(SUCCESS, host_gl_context_make_current(ctx, &egl_error));
  EXPECT_EQ(EGL_SUCCESS, egl_error);
  EXPECT_TRUE(clear_and_read_back({255, 0, 32, 128}));
  EXPECT_EQ(SUCCESS, host_gl_context_release(ctx));
  EXPECT_FALSE(host_gl_context_is_current(ctx));
  EXPECT_EQ(SUCCESS, host_gl_context_destroy(ctx));
}

INSTANTIATE_TEST_SUITE_P(Paths, HostGl,
                         ::testing::Values(GlCase{"surfaceless", FALSE}, GlCase{"pbuffer", TRUE}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(HostGlInput, NullContextsAreRefused) {
  int32 egl_error = -1;
  EXPECT_EQ(INVALID_ARGUMENT, host_gl_context_create(nullptr));
  EXPECT_EQ(INVALID_ARGUMENT, host_gl_context_make_current(nullptr, &egl_error));
  EXPECT_EQ(EGL_SUCCESS, egl_error);
  EXPECT_EQ(INVALID_ARGUMENT, host_gl_context_release(nullptr));
  EXPECT_EQ(INVALID_ARGUMENT, host_gl_context_destroy(nullptr));
  EXPECT_FALSE(host_gl_context_is_current(nullptr));
}

}  // namespace
