#include "radios/wsproxy/uriParts.h"

namespace vc {

uriParts parseUri(std::string_view u) {
  uriParts parts;
  const std::size_t q = std::min(u.find('?'), u.size());
  std::size_t hostStart = 0;
  const std::size_t colon = u.find(':');
  if (colon != std::string_view::npos && u.size() - colon >= 4 && u.substr(colon, 3) == "://") {
    parts.protocol = u.substr(0, colon);
    hostStart = colon + 3;
  }
  // Only a '/' before the query starts the path: a '/' inside the query is no path, and the
  // host and port then end at the '?'.
  std::size_t slash = u.find('/', hostStart);
  if (slash != std::string_view::npos && slash > q) slash = std::string_view::npos;
  const std::size_t hostEnd = slash != std::string_view::npos ? slash : q;
  const std::string_view hostAndPort = hostStart <= hostEnd ? u.substr(hostStart, hostEnd - hostStart) : std::string_view();
  const std::size_t separator = hostAndPort.find(':');
  parts.host = hostAndPort.substr(0, separator);
  if (separator != std::string_view::npos) parts.port = hostAndPort.substr(separator + 1);
  if (slash != std::string_view::npos) parts.path = u.substr(slash, q - slash);
  if (q < u.size()) parts.query = u.substr(q);
  return parts;
}

}  // namespace vc
