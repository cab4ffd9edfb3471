#pragma once
// Opening a web address in the operator's default browser goes through here, so that
// tests see the address instead of a browser starting. GUI thread only.

#include <QUrl>

namespace kv3 {

class UrlOpener {
 public:
  virtual ~UrlOpener() = default;
  // False when no browser could be asked to open it.
  virtual bool open(const QUrl& url) = 0;
};

// The opener in use: QDesktopServices::openUrl unless a test installed its own.
UrlOpener& url_opener();
// Test seam: nullptr puts the real opener back. The caller keeps ownership.
void set_url_opener(UrlOpener* opener);

bool open_url(const QUrl& url);

}  // namespace kv3
