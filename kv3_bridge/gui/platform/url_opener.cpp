/*
 * Sends each address through one replaceable opener: the installed one if the pointer is set,
 * otherwise a desktop opener created on first use.
 */
#include "gui/platform/url_opener.h"

#include <QDesktopServices>

namespace kv3 {
namespace {

class DesktopUrlOpener final : public UrlOpener {
 public:
  bool open(const QUrl& url) override { return QDesktopServices::openUrl(url); }
};

UrlOpener* installed = nullptr;

}  // namespace

UrlOpener& url_opener() {
  static DesktopUrlOpener desktop;
  return installed ? *installed : desktop;
}

void set_url_opener(UrlOpener* opener) { installed = opener; }

bool open_url(const QUrl& url) { return url_opener().open(url); }

}  // namespace kv3
