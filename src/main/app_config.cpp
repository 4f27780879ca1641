/*
 * Fills the application context once at startup: product and window settings, the embedded
 * interface files, the default grant, and a window icon drawn pixel by pixel in code.
 * VANTREL_IDENTIFIER can be set at build time; it falls back to the default below.
 */
#include "app_config.hpp"

#include <cmath>
#include <stdexcept>

#include "generated/asset_index.hpp"

#ifndef VANTREL_IDENTIFIER
#define VANTREL_IDENTIFIER "space.vantrel.desktop"
#endif

namespace vantrel::app {

namespace {
// The window icon: a rounded violet square with a light "V", drawn once.
std::vector<unsigned char> make_icon() {
  // 32 by 32 pixels, four bytes each (RGBA), all zero, so every pixel left untouched stays fully
  // transparent.
  std::vector<unsigned char> px(32 * 32 * 4, 0);
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      unsigned char* p = &px[(y * 32 + x) * 4];
      // dx and dy measure how far a pixel lies outside the inner square 4..27; beyond a radius of
      // 4 it stays transparent. For example, (1,1) gives 3²+3²=18, which is cut off, while (2,1)
      // gives 13, which is filled.
      int dx = x < 4 ? 4 - x : (x > 27 ? x - 27 : 0);
      int dy = y < 4 ? 4 - y : (y > 27 ? y - 27 : 0);
      if (dx * dx + dy * dy > 16) continue;
      p[0] = 0x7c; p[1] = 0x3a; p[2] = 0xed; p[3] = 0xff;
      // The "V": two strokes meeting at the bottom centre.
      double t = (y - 7) / 18.0;
      if (t >= 0 && t <= 1) {
        double left = 8 + t * 8, right = 24 - t * 8;
        if (std::abs(x - left) < 1.8 || std::abs(x - right) < 1.8) { p[0] = p[1] = p[2] = 0xfa; }
      }
    }
  }
  return px;
}
}  // namespace

std::shared_ptr<platform::AppContext> build_app_context() {
  auto ctx = std::make_shared<platform::AppContext>();
  auto& c = ctx->config;
  c.product_name = "Vantrel Space";
  c.version = "0.99.16";
  c.identifier = VANTREL_IDENTIFIER;
  c.frontend_dist = "../dist";
  c.deep_link_schemes = {"vantrel"};
  c.csp = false;
  platform::WindowConfig w;
  w.label = "main";
  w.title = "Vantrel Space";
  w.url = "index.html";
  c.windows.push_back(w);

  ctx->product = {"Vantrel Space", "0.99.16", "Vantrel",
                  "Vantrel Space \xE2\x80\x94 agentic developmental environment, desktop shell", "vantrel-desktop"};
  ctx->assets = generated::asset_table();
  // The main window's url is "index.html", so startup fails here rather than opening an empty
  // window.
  if (!ctx->assets.find("/index.html")) throw std::runtime_error("embedded interface has no /index.html");
  ctx->grant = platform::default_grant();
  ctx->icon_rgba = make_icon();
  return ctx;
}

}  // namespace vantrel::app
